// expand and unexpand: tab stops every N and at lists, initial blanks
// only or all of them, against coreutils on the shared inputs and on
// lines made of blanks.
#include "tests/applets/text_fixture.h"

namespace {

const char* blanks_text =
    "a b\n\tc d  e\n        x   y\nabcdefg h\nabcdefg  h\nabcdef  h\nx       \ty\n  \t x\na \t b  \n"
    "ab   cd    e      f\n\b  \bq\t r\nlast  ";

TEST(Expand, MatchesCoreutils) {
  const std::vector<std::vector<std::string>> arg_sets = {{}, {"-t", "4"}, {"-t", "2,5,9"}, {"-i"}, {"-t", "1"}, {"-t", "3", "-i"}};
  expect_table_as_coreutils("expand", arg_sets);
  std::string f = write_input(blanks_text);
  for (const auto& args : arg_sets) expect_same_as_coreutils("expand", args, {f}, "blanks");
  expect_case({{"expand", "-t", "4,2"}, "", "expand: tab sizes must be ascending\n", 1});
  expect_case({{"expand", "-t", "x"}, "", "expand: invalid number 'x'\n", 1});
}

TEST(Unexpand, MatchesCoreutils) {
  const std::vector<std::vector<std::string>> arg_sets = {{}, {"-a"}, {"-t", "4"}, {"-t", "3,7"}, {"-t", "2"}, {"-a", "-t", "8"}};
  expect_table_as_coreutils("unexpand", arg_sets);
  std::string f = write_input(blanks_text);
  for (const auto& args : arg_sets) expect_same_as_coreutils("unexpand", args, {f}, "blanks");
}

}  // namespace
