// uniq: every option against coreutils uniq (LC_ALL=C) on one input with
// blanks, case, NUL bytes, CRLF, a long line and no final newline; the
// output operand; refused options.
#include <fstream>
#include <string>
#include "tests/applets/harness.h"

namespace {

using std::string;

TEST(Uniq, MatchesCoreutils) {
  string dir = make_temp_dir();
  string long_line(3 * 1024 * 1024, 'L');
  // The NUL lines are built with an explicit length of 15, three lines of 5 bytes, since a plain
  // literal would end at its first NUL. The third cr line lacks the carriage return and so differs
  // from the two before it.
  string data = "a\na\nA\nb\n b\n  b\n\tb\nx y z\nq y z\nq y Z\nabc1\nabc2\n\n\n" + string("n\0ul\nn\0ul\nn\0UL\n", 15) +
                "cr\r\ncr\r\ncr\n" + long_line + "\n" + long_line + "\nlast";
  std::ofstream(dir + "/in", std::ios::binary) << data;
  const std::vector<std::vector<string>> option_sets = {
      {},           {"-c"},       {"-d"},       {"-u"},          {"-i"},         {"-ic"},
      {"-f", "1"},  {"-f", "2"},  {"-s", "1"},  {"-s", "2", "-c"}, {"-w", "3"},  {"-w", "0"},
      {"-f", "1", "-s", "1"},     {"-c", "-i", "-w", "1"},       {"-du"},        {"-dc", "-f", "9"},
      {"-s", "100"},
  };
  run_options in_dir;
  in_dir.cwd = dir;
  for (const auto& options : option_sets) {
    std::vector<string> argv = {"uniq"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("in");
    run_result ours = run_applet(argv, in_dir);
    // Our run is already done, so argv can be reused: env goes in front and both programs get the
    // same options and file name.
    argv.insert(argv.begin(), {"env", "LC_ALL=C"});
    run_result gnu = run_command(argv, in_dir);
    string shown = join_words(options);
    EXPECT_EQ(ours.out, gnu.out) << shown;
    EXPECT_EQ(ours.status, 0) << shown << ours.err;
  }
}

TEST(Uniq, InputOutputAndErrors) {
  expect_case({{"uniq"}, "", "", 0}, with_input(""));
  // The count is padded to seven columns and followed by a space: six blanks before 2, three
  // before 1000.
  expect_case({{"uniq", "-c"}, "      2 x\n   1000 y\n", "", 0}, with_input("x\nx\n" + [] {
                string s;
                for (int i = 0; i < 1000; i++) s += "y\n";
                return s;
              }()));
  string dir = make_temp_dir();
  std::ofstream(dir + "/in") << "1\n1\n2\n";
  run_options in_dir;
  in_dir.cwd = dir;
  // The second operand names the output file, so standard output stays empty and the result is
  // read back from out.
  expect_case({{"uniq", "in", "out"}, "", "", 0}, in_dir);
  EXPECT_EQ(run_command({"cat", "out"}, in_dir).out, "1\n2\n");
  run_result r = run_applet({"uniq", "missing"}, in_dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing"), string::npos);
  EXPECT_EQ(run_applet({"uniq", "-f", "x"}, in_dir).status, 1);
  EXPECT_EQ(run_applet({"uniq", "-Q"}, in_dir).status, 1);
  // Input and output are the two operands uniq takes, so a third is refused.
  EXPECT_EQ(run_applet({"uniq", "a", "b", "c"}, in_dir).status, 1);
}

}  // namespace
