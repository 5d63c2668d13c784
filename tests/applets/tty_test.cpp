// tty and logname: standard input that is no terminal, and a terminal.
#include "tests/applets/harness.h"

namespace {

TEST(Tty, NotATerminal) {
  expect_case({{"tty"}, "not a tty\n", "", 1});
  expect_case({{"tty", "-s"}, "", "", 1});
  expect_case({{"logname"}, "", "logname: no login name\n", 1});
}

TEST(Tty, Terminal) {
  if (run_command({"sh", "-c", "command -v script"}).status != 0) GTEST_SKIP() << "needs script(1) for a terminal";
  // The first tty prints the terminal's name. The second is silent under -s, so echo shows its
  // status.
  run_result r = run_command({"script", "-q", "-e", "-c", applet_command("tty") + "; " + applet_command("tty") + " -s; echo $?", "/dev/null"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("/dev/pts/"), std::string::npos) << r.out;
  // The newline that ends the name stands right before the 0 that echo prints for tty -s.
  EXPECT_NE(r.out.find("\n0"), std::string::npos) << r.out;
}

}  // namespace
