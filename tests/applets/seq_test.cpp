// seq: integer and fractional sequences, separators, equal widths,
// formats and negative operands against coreutils; refused operands.
#include "tests/applets/text_fixture.h"

// The accepted operand lists have no stored output here: each goes to expect_same_as_coreutils, so
// a new row needs only its arguments.
TEST(Seq, MatchesCoreutils) {
  // The rows include edge cases: 5 to 1 with the default step of 1 is an empty sequence, and the
  // row ending at 9223372036854775807 stops at the largest signed 64-bit value, where one more
  // step would overflow.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"5"}, {"0"}, {"-3", "2"}, {"1", "0.5", "3"}, {"-w", "8", "11"}, {"-s", ",", "3"}, {"0", "0.1", "1"},
           {"-f", "%.3f", "1", "3"}, {"10", "-3", "1"}, {"-w", "0.5", "1.5", "10"}, {"1e2", "1e2", "3e2"}, {"5", "1"},
           {"-w", "-5", "3"}, {"-s", "", "1", "3"}, {"-ws", ":", "9", "10"}, {"-f", "x%gy", "2"}, {"2", "2"},
           {"9223372036854775805", "9223372036854775807"}, {"-1.5", "-0.25", "-2"}, {"--", "-1", "1"}, {"1.0", "3"},
           {"-f", "%05.1f", "-1", "1"}})
    expect_same_as_coreutils("seq", args, {}, "seq");
  // Digits plus a newline per number: 9*2 + 90*3 + 900*4 + 9000*5 + 90000*6 + 7 = 588895 bytes.
  EXPECT_EQ(run_applet({"seq", "100000"}).out.size(), 588895u);
}

TEST(Seq, BadOperands) {
  // A lone %d gets the same message as two %g directives, so an integer conversion does not count
  // as the one directive required.
  for (const applet_case& c : std::vector<applet_case>{
           {{"seq", "x"}, "", "seq: invalid floating point argument: 'x'\n", 1},
           {{"seq", "1", "0", "5"}, "", "seq: invalid Zero increment value: '0'\n", 1},
           {{"seq", "-f", "%d", "5"}, "", "seq: format '%d' has no or more than one % directive\n", 1},
           {{"seq", "-f", "%g%g", "5"}, "", "seq: format '%g%g' has no or more than one % directive\n", 1},
       })
    expect_case(c);
  // No operand, four operands, and -w together with -f must each exit with 1 and print the usage;
  // only its start is matched, so the rest of the help text may change.
  for (const auto& argv : std::vector<std::vector<std::string>>{{"seq"}, {"seq", "1", "2", "3", "4"}, {"seq", "-w", "-f", "%g", "1"}}) {
    run_result r = run_applet(argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: seq"), std::string::npos);
  }
}
