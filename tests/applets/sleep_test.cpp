// sleep: its argument (how long it waits is not timed here).
#include "tests/applets/harness.h"

TEST(Sleep, Arguments) {
  expect_case({{"sleep", "0"}, "", "", 0});
  expect_case({{"sleep", "0", "ignored"}, "", "", 0});
  expect_case({{"sleep", "x"}, "", "sleep: invalid number 'x'\n", 1});
  expect_case({{"sleep", "-1"}, "", "sleep: invalid number '-1'\n", 1});
  expect_case({{"sleep", "4294967296"}, "", "sleep: number 4294967296 is not in 0..4294967295 range\n", 1});
  run_result r = run_applet({"sleep"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Usage: sleep N"), std::string::npos);
}
