// nice: the niceness shown, raised for a command, and refused arguments.
#include <string>
#include "tests/applets/harness.h"

namespace {

TEST(Nice, RaisesNiceness) {
  int now = std::stoi(run_applet({"nice"}).out);
  EXPECT_EQ(std::stoi(run_applet({"nice", "nice"}).out), std::min(now + 10, 19));
  EXPECT_EQ(std::stoi(run_applet({"nice", "-n", "3", "nice"}).out), std::min(now + 3, 19));
  EXPECT_EQ(run_applet({"nice", "-n", "2", "sh", "-c", "exit 4"}).status, 4);
  expect_case({{"nice", "no-such-program"}, "", "nice: can't execute 'no-such-program': No such file or directory\n", 127});
  EXPECT_EQ(run_applet({"nice", "-n", "x", "true"}).status, 1);
}

}  // namespace
