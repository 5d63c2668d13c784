// printf as an applet: formats against coreutils' printf (the routine's
// own cases are in the shell's tests), and its refusals.
#include "tests/applets/text_fixture.h"

TEST(PrintfApplet, MatchesCoreutils) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"%s-%d\\n", "a", "1", "b", "2"}, {"%5.2f|%-4s|%x\\n", "3.14159", "ab", "255"}, {"\\101\\n"},
           {"%c%c\\n", "xyz", "q"}, {"%b\\n", "a\\tb"}, {"%%\\n"}, {"no newline"}, {"%d\\n", "'A"}, {"%o\\n", "8"}})
    expect_same_as_coreutils("printf", args, {}, "printf");
}

TEST(PrintfApplet, Refusals) {
  run_result r = run_applet({"printf"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("usage: printf"), std::string::npos);
  r = run_applet({"printf", "%d\\n", "12x"});
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "printf: 12x: invalid number\n");
}
