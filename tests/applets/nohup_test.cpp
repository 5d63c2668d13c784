// nohup: the command outlives a hangup; output meant for a terminal goes
// to nohup.out.
#include <fstream>
#include <sstream>
#include "tests/applets/harness.h"

namespace {

TEST(Nohup, IgnoresHangup) {
  expect_case({{"nohup", "sh", "-c", "kill -HUP $$; echo alive; exit 3"}, "alive\n", "", 3});
  expect_case({{"nohup", "no-such-program"}, "", "nohup: can't execute 'no-such-program': No such file or directory\n", 127});
  run_result r = run_applet({"nohup"});
  EXPECT_EQ(r.status, 125);
}

TEST(Nohup, TerminalOutputGoesToFile) {
  if (run_command({"sh", "-c", "command -v script"}).status != 0) GTEST_SKIP() << "needs script(1) for a terminal";
  std::string d = make_temp_dir();
  run_options in_dir;
  in_dir.cwd = d;
  // script gives the command a pseudo-terminal for all three descriptors.
  run_result r = run_command({"script", "-q", "-e", "-c", applet_command("nohup") + " sh -c 'echo out; echo err >&2'", "/dev/null"},
                             in_dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("nohup: ignoring input and appending output to 'nohup.out'"), std::string::npos) << r.out;
  std::ifstream f(d + "/nohup.out");
  std::stringstream text;
  text << f.rdbuf();
  EXPECT_EQ(text.str(), "out\nerr\n");
}

}  // namespace
