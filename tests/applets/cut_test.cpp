// cut: lists against GNU cut (LC_ALL=C), the cases where this cut differs
// on purpose, NUL bytes as data, long lines cut as they come, and
// refused lists.
#include <fstream>
#include <string>
#include "tests/applets/harness.h"

namespace {

using std::string;


// Runs the cut applet and checks its output, status and messages. One test feeds the same data
// file to the applet and to GNU cut and compares the results, so its expectations come from the
// reference. The other tests write the expected text out by hand, for edge cases, refused lists
// and a line of ten million bytes. Each run is independent and gets its input from a file or
// through with_input.
TEST(Cut, MatchesGnuCut) {
  string dir = make_temp_dir();
  string file = dir + "/data";
  // The length 14 keeps the NUL bytes, which a plain string literal would end at. It also counts
  // the literal's own terminating NUL after the 13 characters written, so the last line begins
  // with a NUL before "no newline".
  std::ofstream(file) << "a:b:c\nhello\n1,2,3\n:x:\n\nlong:line:with:many:fields:here\n"
                       << string("n\0ul:l\0:s\0\n\0\n", 14) << "no newline:at end";
  // The data holds no tab, so -f 1 without -d finds no delimiter in any line. Only the last line
  // has spaces, so it alone tests -d " " with a field, 5, that is past its end.
  const std::vector<std::vector<string>> option_sets = {
      {"-c", "2-4"}, {"-c", "4-,1"}, {"-b", "1"}, {"-c", "1-3,2-5"}, {"-b", "-2,7-"}, {"-f", "2", "-d", ":"},
      {"-s", "-f", "2", "-d", ":"}, {"-f", "1,3", "-d", ","}, {"-f", "3,1", "-d", ","}, {"-f", "2-", "-d", ":"},
      {"-f", "-2", "-d", ":"}, {"-d", ":", "-f", "1-2,4-"}, {"-f", "1"}, {"-f", "2,5", "-d", " "},
      {"-f", "2,2,1-1", "-d", ":"}, {"-c", "100"}, {"-s", "-f", "1", "-d", ":"}, {"-s", "-f", "3-", "-d", ":"},
      {"-f", "1", "-d", ""}, {"-f", "2", "-d", ""}, {"-c", "3-"},
  };
  for (const auto& options : option_sets) {
    std::vector<string> argv = {"cut"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(file);
    run_result ours = run_applet(argv);
    // The prefix goes in only after the applet has run, since both runs share this vector. Error
    // text is not compared below.
    argv.insert(argv.begin(), {"env", "LC_ALL=C"});
    run_result gnu = run_command(argv);
    string shown;
    for (const string& o : options) shown += o + " ";
    EXPECT_EQ(ours.out, gnu.out) << shown;
    EXPECT_EQ(ours.status, gnu.status) << shown;
  }
}

// Selected parts come out in input order: 4-,1 on hello gives h and then lo. Position 0 counts as
// 1, an end of 0 leaves the range open, and empty list items are passed over.
TEST(Cut, PartCases) {
  for (const applet_case& c : std::vector<applet_case>{
           {{"cut", "-c", "2-4"}, "ell\n", "", 0},
           {{"cut", "-c", "4-,1"}, "hlo\n", "", 0},
           {{"cut", "-b", "0"}, "h\n", "", 0},
           {{"cut", "-c", "1-0"}, "hello\n", "", 0},
           {{"cut", "-c", ",,2,"}, "e\n", "", 0},
       })
    expect_case(c, with_input("hello\n"));
  for (const applet_case& c : std::vector<applet_case>{
           {{"cut", "-f", "2", "-d", ":"}, "b\nno colon\n", "", 0},
           {{"cut", "-s", "-f", "2", "-d", ":"}, "b\n", "", 0},
           {{"cut", "-f", "2", "-d", ""}, "a:b:c\nno colon\n", "", 0},
           {{"cut", "-f", "2", "-d", "\n"}, "no colon\n", "", 0},
       })
    expect_case(c, with_input("a:b:c\nno colon\n"));
  expect_case({{"cut", "-f", "1,3", "-d", ","}, "1,3\n", "", 0}, with_input("1,2,3\n"));
  // The order in the list does not matter: 3,1 must give the same 1,3 as the case above.
  expect_case({{"cut", "-f", "3,1", "-d", ","}, "1,3\n", "", 0}, with_input("1,2,3\n"));
  // With the newline as delimiter, lines are fields, counted per file.
  expect_case({{"cut", "-d", "\n", "-f", "2", "-", "-"}, "b\n", "", 0}, with_input("a\nb\nc\n"));
}

// Where this cut differs from GNU cut on purpose.
TEST(Cut, DocumentedDifferences) {
  // A range that ends before it starts selects its start.
  expect_case({{"cut", "-c", "5-2"}, "o\n", "", 0}, with_input("hello\n"));
}

// Each list must be refused before any input is cut, so standard output stays empty. A range
// splits at its first dash, which is why 1-2-3 complains about 2-3.
TEST(Cut, BadLists) {
  for (const applet_case& c : std::vector<applet_case>{
           {{"cut"}, "", "cut: expected a list of bytes, characters, or fields\n", 1},
           {{"cut", "-d", "ab", "-f", "1"}, "", "cut: the delimiter must be a single character\n", 1},
           {{"cut", "-c", "1", "-s"}, "", "cut: suppressing non-delimited lines makes sense only when operating on fields\n", 1},
           {{"cut", "-c", "1", "-d", ":"}, "", "cut: a delimiter may be specified only when operating on fields\n", 1},
           {{"cut", "-c", ","}, "", "cut: missing list of positions\n", 1},
           {{"cut", "-c", "a"}, "", "cut: invalid number 'a'\n", 1},
           {{"cut", "-c", "1-2-3"}, "", "cut: invalid number '2-3'\n", 1},
           {{"cut", "-f", "-1x"}, "", "cut: invalid number '1x'\n", 1},
           {{"cut", "-c", "99999999999"}, "", "cut: number 99999999999 is not in 0..2147483647 range\n", 1},
       })
    expect_case(c, with_input("x\n"));
  run_result two = run_applet({"cut", "-c", "1", "-f", "1"}, with_input("x\n"));
  EXPECT_EQ(two.status, 1);
  EXPECT_NE(two.err.find("Usage: cut"), string::npos);
  // A missing file is reported; the others are still cut.
  run_result r = run_applet({"cut", "-c", "1", "/nonexistent", "-"}, with_input("xy\n"));
  EXPECT_EQ(r.out, "x\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("/nonexistent"), string::npos);
}

// The only colon is at index 4, so field 2 runs from index 5 to the end of the line. The second
// line lacks a newline in the input but must get one in the output.
TEST(Cut, LongLines) {
  string line(10 * 1000 * 1000, 'a');
  line[9999999] = 'z';
  line[4] = ':';
  run_result r = run_applet({"cut", "-d", ":", "-f", "2"}, with_input(line + "\n" + line));
  EXPECT_EQ(r.out, line.substr(5) + "\n" + line.substr(5) + "\n");
  // Positions count from 1, so 10000000 is the z at index 9999999, the very last byte.
  r = run_applet({"cut", "-c", "10000000"}, with_input(line));
  EXPECT_EQ(r.out, "z\n");
}

}  // namespace
