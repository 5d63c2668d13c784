// Dispatch, banner and usage texts of the multi-call entry.
#include "tests/applets/harness.h"

TEST(Dispatch, EchoRuns) {
  expect_case({{"echo", "a", "b"}, "a b\n", "", 0});
}
