// dmesg on the machine reads only: clearing the buffer (-c), setting the
// console level (-n) and writing a marker to the log are tested in the
// guest kernel's test (modules_guest_test.cpp).
#include "tests/applets/harness.h"

TEST(dmesg, reads_the_kernel_log) {
  if (!running_as_root()) GTEST_SKIP() << "reading the kernel log needs root";
  // -s below the least size still reads with a 16 KiB buffer.
  for (auto argv : std::vector<std::vector<std::string>>{{"dmesg"}, {"dmesg", "-s", "100"}}) {
    run_result r = run_applet(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(r.out[0], '<') << "records begin with their level";
    if (argv.size() > 1) {
      EXPECT_LE(r.out.size(), 16385u);
    }
  }
}

TEST(dmesg, bad_numbers) {
  for (auto argv : std::vector<std::vector<std::string>>{{"dmesg", "-s", "x"}, {"dmesg", "-n", "1k"}}) {
    run_result r = run_applet(argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("invalid number"), std::string::npos) << r.err;
  }
}
