// basename: paths and suffixes against coreutils, and its operand count.
#include "tests/applets/text_fixture.h"

// Edge cases include a suffix equal to the whole name (.c stays .c), a slash stripped before the
// suffix (dir/ with r gives di), and -- making -x an operand.
TEST(Basename, MatchesCoreutils) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"/usr/lib/libc.so"}, {"/usr/lib/"}, {"/"}, {"//"}, {""}, {"a"}, {"a//b///"}, {"x.c", ".c"},
           {".c", ".c"}, {"/a/b.tar.gz", "gz"}, {"dir/", "r"}, {"--", "-x"}, {"a/b", ""}, {"///a///", "a"}})
    expect_same_as_coreutils("basename", args, {}, "basename");
}

// Zero and three operands sit just outside the accepted one or two; argv here includes the applet
// name.
TEST(Basename, WrongOperandCounts) {
  for (const auto& argv : std::vector<std::vector<std::string>>{{"basename"}, {"basename", "a", "b", "c"}}) {
    run_result r = run_applet(argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: basename"), std::string::npos);
  }
}
