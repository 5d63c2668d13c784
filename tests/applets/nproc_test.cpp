// nproc: the processors this process may use, and all of them.
#include "tests/applets/harness.h"

namespace {

TEST(Nproc, MatchesCoreutils) {
  EXPECT_EQ(run_applet({"nproc"}).out, run_command({"nproc"}).out);
  EXPECT_EQ(run_applet({"nproc", "--all"}).out, run_command({"nproc", "--all"}).out);
  // Bound to one processor, it counts one.
  run_options one;
  one.prefix = {"taskset", "-c", "0"};
  EXPECT_EQ(run_applet({"nproc"}, one).out, "1\n");
  EXPECT_EQ(run_applet({"nproc", "-x"}).status, 1);
}

}  // namespace
