// clear: the ANSI sequences that clear the screen and its scroll-back.
#include "tests/applets/harness.h"

namespace {

TEST(Clear, Sequences) { expect_case({{"clear"}, "\033[H\033[2J\033[3J", "", 0}); }

}  // namespace
