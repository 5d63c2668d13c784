// mknod: fifos and (as root) devices, modes, numbers out of range.
#include "tests/applets/files_fixture.h"

// The umask turns the default 666 into 644, while -m 660 is kept as given. For "-m bad" the
// expected result is status 0, no message and the default 644, unlike mkdir, which refuses an
// invalid mode. Making p0 again fails and leaves its mode alone.
TEST(Mknod, Fifos) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, R"SH(
umask 022
run mknod p0 p; echo "status $?"
run mknod -m 660 p1 p; echo "status $?"
run mknod -m bad p2 p; echo "status $?"
run mknod p0 p; echo "status $?"
stat -c '%F %a %n' p0 p1 p2
)SH");
  EXPECT_EQ(r.out, "status 0\nstatus 0\nstatus 0\nstatus 1\nfifo 644 p0\nfifo 660 p1\nfifo 644 p2\n");
  EXPECT_EQ(r.err, "mknod: p0: File exists\n");
}

TEST(Mknod, Devices) {
  if (!running_as_root()) GTEST_SKIP() << "devices are made by root";
  std::string d = make_temp_dir();
  // The largest minor number, under qemu-user, is refused with EINVAL on
  // its way to the host: there the largest major number is tried alone.
  bool emulated = !emulator_prefix().empty();
  // Both numbers in one string: $largest stands unquoted in the script so that the shell splits it
  // into major and minor.
  std::string largest = emulated ? "4095 255" : "4095 1048575";
  run_result r = script_in(d, "largest='" + largest + "'\n" + R"SH(
run mknod -m 600 c c 1 3 && run mknod b b 7 200 && run mknod u u $largest
stat -c '%F %a %t %T %n' c b u
run mknod n c 4096 0; echo "status $?"
run mknod n c 1 1048576; echo "status $?"
run mknod n c x 0; echo "status $?"
)SH");
  // stat prints %t and %T in hex: 200 is c8, 4095 is fff, 1048575 is fffff. The 644 of b and u
  // relies on a umask of 022, which this script does not set.
  EXPECT_EQ(r.out,
            "character special file 600 1 3 c\nblock special file 644 7 c8 b\n"
            "character special file 644 fff " + std::string(emulated ? "ff" : "fffff") +
                " u\nstatus 1\nstatus 1\nstatus 1\n");
  // 4096 and 1048576 are each one past the limit.
  EXPECT_EQ(r.err,
            "mknod: number 4096 is not in 0..4095 range\n"
            "mknod: number 1048576 is not in 0..1048575 range\n"
            "mknod: invalid number 'x'\n");
}

TEST(Mknod, Usage) {
  // A fifo takes no numbers, a device needs both, and an unknown or empty type is refused.
  for (auto argv : std::vector<std::vector<std::string>>{
           {"mknod"}, {"mknod", "n"}, {"mknod", "n", "p", "1", "2"}, {"mknod", "n", "c", "1"},
           {"mknod", "n", "x", "1", "2"}, {"mknod", "n", "", "1", "2"}}) {
    run_result r = run_applet(argv);
    EXPECT_EQ(r.status, 1) << join_words(argv);
    EXPECT_NE(r.err.find("Usage: mknod [-m MODE] NAME TYPE [MAJOR MINOR]"), std::string::npos) << join_words(argv);
  }
}
