// Usage texts unpacked from the binary on --help.
#include "tests/applets/harness.h"

TEST(Usage, EchoHelp) {
  expect_case({{"echo", "--help"},
               "",
               "Tessera v1.15.2 (2012-02-02 14:22:54 EST) multi-call binary\n\nUsage: echo [-neE] [ARG...]\n\n",
               1});
}
