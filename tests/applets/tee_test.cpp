// tee: copies to standard output and every file, truncating or appending;
// a file that cannot be opened is reported and the rest still get the data.
#include "tests/applets/files_fixture.h"
#include "tests/applets/text_fixture.h"

TEST(Tee, CopiesToEveryFile) {
  std::string dir = make_temp_dir();
  std::string data = std::string("x\0y\r\n", 5) + std::string(300000, 'z');
  std::ofstream(dir + "/b") << "old\n";
  run_result r = run_applet({"tee", dir + "/a", dir + "/b"}, with_input(data));
  EXPECT_EQ(r.out, data);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(slurp(dir + "/a"), data);
  EXPECT_EQ(slurp(dir + "/b"), data);
  r = run_applet({"tee", "-a", dir + "/b"}, with_input("more\n"));
  EXPECT_EQ(slurp(dir + "/b"), data + "more\n");
  r = run_applet({"tee", "-i", dir + "/nodir/x", dir + "/c"}, with_input("data\n"));
  EXPECT_EQ(r.out, "data\n");
  EXPECT_EQ(r.err, "tee: can't open '" + dir + "/nodir/x': No such file or directory\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(slurp(dir + "/c"), "data\n");
  expect_case({{"tee"}, "", "", 0}, with_input(""));
}

TEST(Tee, WriteFailures) {
  if (!have_program("bash")) GTEST_SKIP() << "no bash";
  run_result r = run_applet({"tee", "/dev/full"}, with_input("data\n"));
  EXPECT_EQ(r.out, "data\n");
  EXPECT_EQ(r.err, "tee: /dev/full: No space left on device\n");
  EXPECT_EQ(r.status, 1);
  r = run_applet({"tee", "-x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Usage: tee"), std::string::npos);
}
