// expr: the grammar's operators and precedence, matching, the statuses
// 0, 1 and 2, against coreutils expr where it agrees; overflow and
// division by zero are refused (coreutils computes past 64 bits).
#include <string>
#include "tests/applets/harness.h"

namespace {

using std::string;

// Each argument list is run twice, by the applet and by the system's expr, so no expected values
// are written here. The status matters as much as the output: a result of 0 or an empty string
// gives 1, other results 0, and errors 2.
TEST(Expr, MatchesCoreutils) {
  // Grouping shows in the results: 2 + 3 * 4 is 14, 1 - 1 - 1 is -1, and x | y & 0 prints x
  // because & binds tighter. Two integers compare as numbers, so 10 < 9 is 0, while a < 10
  // compares strings.
  const std::vector<std::vector<string>> cases = {
      {"1", "+", "2"},       {"2", "*", "3", "+", "4"}, {"2", "+", "3", "*", "4"}, {"7", "/", "2"},
      {"-7", "/", "2"},      {"-7", "%", "2"},          {"abc", ":", "a\\(.\\)c"}, {"abc", ":", "b"},
      {"abc", ":", ".*"},    {"abc", ":", "x\\(.\\)"},  {"0", "|", "5"},           {"0", "|", "0"},
      {"", "|", ""},         {"3", "&", "0"},           {"3", "&", "4"},           {"a", "=", "a"},
      {"a", "<", "b"},       {"10", "<", "9"},          {"10", ">", "9"},          {"a", "<", "10"},
      {"01", "=", "1"},      {"00"},                    {"-0"},                    {"0"},
      {""},                  {"a"},                     {"(", "1", "+", "2", ")", "*", "3"},
      {"a", "+", "1"},       {"--", "5"},               {"-5", "+", "3"},          {"5", "!=", "5"},
      {"2", ">=", "2"},      {"2", "<=", "1"},          {"1", "/", "0"},           {"9223372036854775807"},
      {"-9223372036854775808", "+", "0"}, {"1", "-", "1", "-", "1"}, {"8", "/", "2", "/", "2"},
      {"a1b2", ":", "[a-z]*"}, {"x", "|", "y", "&", "0"}, {"\xff\x01", ":", ".*"},
  };
  for (const auto& args : cases) {
    std::vector<string> argv = {"expr"};
    argv.insert(argv.end(), args.begin(), args.end());
    run_result ours = run_applet(argv);
    // This must follow the applet's run, which needs expr as the first word. The C locale makes
    // coreutils match and order by bytes, so \xff\x01 against .* counts 2.
    argv.insert(argv.begin(), {"env", "LC_ALL=C"});
    run_result gnu = run_command(argv);
    // Standard error is left out of the comparison, so a failing case such as 1 / 0 may be worded
    // differently by the two.
    EXPECT_EQ(ours.out, gnu.out) << join_words(args);
    EXPECT_EQ(ours.status, gnu.status) << join_words(args);
  }
}

TEST(Expr, RefusedExpressions) {
  // The limits are those of signed 64 bits: 4611686018427387904 is 2^62, so doubling it lands one
  // past the maximum. The smallest value divided by -1 overflows the same way, but its remainder
  // is a valid 0, hence status 1 there.
  for (const applet_case& c : std::vector<applet_case>{
           {{"expr", "1", "/", "0"}, "", "expr: division by zero\n", 2},
           {{"expr", "1", "%", "0"}, "", "expr: division by zero\n", 2},
           {{"expr", "9223372036854775807", "+", "1"}, "", "expr: integer overflow\n", 2},
           {{"expr", "-9223372036854775808", "-", "1"}, "", "expr: integer overflow\n", 2},
           {{"expr", "4611686018427387904", "*", "2"}, "", "expr: integer overflow\n", 2},
           {{"expr", "-9223372036854775808", "/", "-1"}, "", "expr: integer overflow\n", 2},
           {{"expr", "-9223372036854775808", "%", "-1"}, "0\n", "", 1},
           {{"expr", "99999999999999999999", "+", "1"}, "", "expr: integer overflow: 99999999999999999999\n", 2},
           {{"expr", "a", "+", "1"}, "", "expr: non-integer argument\n", 2},
           {{"expr", "(", "1"}, "", "expr: syntax error: expecting ')'\n", 2},
           {{"expr", "1", "+"}, "", "expr: syntax error: missing argument\n", 2},
           {{"expr", "1", "2"}, "", "expr: syntax error: unexpected argument '2'\n", 2},
           {{"expr"}, "", "expr: syntax error: missing argument\n", 2},
       })
    expect_case(c);
  // A bad pattern is a clear message and status 2.
  run_result r = run_applet({"expr", "x", ":", "\\(["});
  // Only the status and the prefix are fixed, leaving the rest of the message free.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("expr: "), string::npos);
  // Long numbers as strings compare as strings.
  expect_case({{"expr", "99999999999999999999", "=", "99999999999999999999"}, "1\n", "", 0});
}

}  // namespace
