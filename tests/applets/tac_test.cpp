// tac: lines in reverse order against coreutils on the shared inputs,
// several files, and long lines.
#include "tests/applets/text_fixture.h"

TEST(Tac, MatchesCoreutils) {
  expect_table_as_coreutils("tac", {{}});
  std::string a = write_input("1\n2\n", "a"), b = write_input("x\ny", "b");
  expect_same_as_coreutils("tac", {}, {a, b, a}, "three files");
  expect_same_as_coreutils("tac", {}, {a, "/nonexistent", b}, "a missing file");
  std::string line(10 * 1024 * 1024, 'q');
  EXPECT_EQ(run_applet({"tac"}, with_input("a\n" + line + "\nb\n")).out, "b\n" + line + "\na\n");
}
