// env: the environment changed, printed and given to a command, and the
// statuses of a command that cannot run.
#include "tests/applets/harness.h"

namespace {

TEST(Env, Cases) {
  const std::vector<applet_case> cases = {
      {{"env", "-i", "A=1", "B=x y"}, "A=1\nB=x y\n", "", 0},
      {{"env", "-", "A=1"}, "A=1\n", "", 0},
      {{"env", "-i", "-0", "A=1", "B=2"}, std::string("A=1\0B=2\0", 8), "", 0},
      // Options end at the first setting: what follows is the command.
      {{"env", "-i", "A=1", "-u", "A"}, "", "env: can't execute '-u': No such file or directory\n", 127},
      {{"env", "-i", "X=from env", "sh", "-c", "echo \"$X\""}, "from env\n", "", 0},
      {{"env", "-i", "/bin/sh", "-c", "exit 7"}, "", "", 7},
      {{"env", "no-such-program"}, "", "env: can't execute 'no-such-program': No such file or directory\n", 127},
      {{"env", "/"}, "", "env: can't execute '/': Permission denied\n", 126},
  };
  for (const auto& c : cases) expect_case(c);
  // -u takes a name out of the inherited environment.
  run_options opts;
  opts.env = {"TESSERA_ENV_TEST=here"};
  EXPECT_NE(run_applet({"env"}, opts).out.find("TESSERA_ENV_TEST=here\n"), std::string::npos);
  EXPECT_EQ(run_applet({"env", "-u", "TESSERA_ENV_TEST"}, opts).out.find("TESSERA_ENV_TEST"), std::string::npos);
}

}  // namespace
