// grep: the options against GNU grep (LC_ALL=C) on generated files
// (basic and extended expressions, fixed texts, -i -w -x, context), the
// cases where this grep differs on purpose, binary files, long lines,
// recursion and bad patterns.
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include "tests/applets/harness.h"

namespace {

using std::string;


string write_file(const string& path, const string& data) {
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

// grep with the arguments, and GNU grep (LC_ALL=C) with the same: the
// same output, messages and status.
void expect_as_gnu(const std::vector<string>& args) {
  std::vector<string> argv = {"grep"};
  argv.insert(argv.end(), args.begin(), args.end());
  run_result ours = run_applet(argv);
  argv.insert(argv.begin(), {"env", "LC_ALL=C"});
  run_result gnu = run_command(argv);
  EXPECT_EQ(ours.out, gnu.out) << join_words(args);
  EXPECT_EQ(ours.err, gnu.err) << join_words(args);
  EXPECT_EQ(ours.status, gnu.status) << join_words(args);
}

// A few thousand lines of words, some empty, the last without a newline.
string words_text() {
  static const char* words[] = {"alpha", "beta", "error", "timeout", "the", "data", "Value", "x", "ab", "12"};
  string s;
  unsigned seed = 7;
  for (int line = 0; line < 3000; line++) {
    seed = seed * 1103515245 + 12345;
    int n = (seed >> 16) % 9;
    for (int w = 0; w < n; w++) {
      seed = seed * 1103515245 + 12345;
      if (w) s += ' ';
      s += words[(seed >> 16) % 10];
    }
    s += '\n';
  }
  return s + "last line without newline";
}

// Every pattern under every option set, against GNU grep on two files.
void compare_with_gnu(const std::vector<string>& patterns, const std::vector<string>& with = {}) {
  string dir = make_temp_dir();
  string a = write_file(dir + "/a", words_text());
  string b = write_file(dir + "/b", "one\ntimeout two\nthree\n");
  const std::vector<std::vector<string>> option_sets = {
      {}, {"-n"}, {"-c"}, {"-o"}, {"-v"}, {"-l"}, {"-L"}, {"-m", "3", "-n"}, {"-o", "-i"}, {"-F"}, {"-H", "-c"},
      {"-i"}, {"-w"}, {"-x"}, {"-w", "-o", "-i"}, {"-F", "-i", "-w"}, {"-F", "-x", "-c"}, {"-v", "-x", "-c"},
  };
  // Under an emulator, a spread of the pairs (table_case_runs).
  for (size_t i = 0; i < patterns.size(); i++)
    for (size_t o = 0; o < option_sets.size(); o++) {
      if (!table_case_runs(i + o)) continue;
      const string& p = patterns[i];
      const auto& options = option_sets[o];
      std::vector<string> argv = {"grep"};
      argv.insert(argv.end(), with.begin(), with.end());
      argv.insert(argv.end(), options.begin(), options.end());
      argv.insert(argv.end(), {"-e", p, a, b});
      run_result ours = run_applet(argv);
      argv.insert(argv.begin(), {"env", "LC_ALL=C"});
      run_result gnu = run_command(argv);
      string shown = p;
      for (const string& o : with) shown += " " + o;
      for (const string& o : options) shown += " " + o;
      EXPECT_EQ(ours.out, gnu.out) << shown;
      EXPECT_EQ(ours.status, gnu.status) << shown;
    }
}

// (Two tests, so that they can run side by side.)
TEST(Grep, MatchesGnuGrepWithTexts) {
  // Fixed texts, expressions whose literal runs are searched first, and
  // rows of bracket expressions and plain characters.
  compare_with_gnu({"timeout", "err.*timeout", "^alpha.*ab$", "a[bl]", "the da*ta", "[0-9]", "ab ab", "[0-9]\\{2\\} [a-z]",
                    "[Ee]r.or", "."});
}

TEST(Grep, MatchesGnuGrepWithExpressions) {
  // Groups, intervals, alternatives, word edges, classes, back-references
  // and an empty pattern.
  compare_with_gnu({"t\\(ime\\)*out", "e\\{2\\}", "a\\|x", "\\bthe\\b", "[[:upper:]]", "", "\\(a\\)\\1"});
}

TEST(Grep, MatchesGnuGrepWithExtendedExpressions) {
  // Alternatives at the top and in groups, repetitions, intervals, and
  // two patterns in one (a newline between them).
  compare_with_gnu({"error|timeout", "^(alpha|beta) ", "(ab|x)+$", "[[:digit:]]{2}", "t(ime)?out", "da?ta|Val", "ab\nx$"},
                   {"-E"});
}

TEST(Grep, MatchesGnuGrepWithSeveralTexts) {
  compare_with_gnu({"error\\|timeout\\|the", "al\\(pha\\|x\\)"}, {"-e", "beta"});
}

TEST(Grep, PartCases) {
  string dir = make_temp_dir();
  string a = write_file(dir + "/a", "xa\nb\nxc\n"), b = write_file(dir + "/b", "x\n");
  string empty = write_file(dir + "/empty", "");
  string missing = dir + "/missing";
  for (const applet_case& c : std::vector<applet_case>{
           {{"grep", "x", a}, "xa\nxc\n", "", 0},
           {{"grep", "x", a, b}, a + ":xa\n" + a + ":xc\n" + b + ":x\n", "", 0},
           {{"grep", "-c", "x", a, b}, a + ":2\n" + b + ":1\n", "", 0},
           {{"grep", "-n", "-v", "x", a}, "2:b\n", "", 0},
           {{"grep", "-l", "x", a, b}, a + "\n" + b + "\n", "", 0},
           {{"grep", "-L", "b", a, b}, b + "\n", "", 0},
           {{"grep", "-q", "x", a, missing}, "", "", 0},
           {{"grep", "-m", "1", "x", a}, "xa\n", "", 0},
           {{"grep", "-m", "0", "x", a}, "", "", 1},
           {{"grep", "-e", "b", "-e", "c", a}, "b\nxc\n", "", 0},
           {{"grep", "-f", empty, "b", a}, "b\n", "", 0},
           {{"grep", "x", a, missing}, a + ":xa\n" + a + ":xc\n", "grep: " + missing + ": No such file or directory\n", 2},
           {{"grep", "-s", "x", missing}, "", "", 2},
           {{"grep", "-H", "-h", "b", a}, "b\n", "", 0},
           {{"grep", "-h", "-H", "b", a}, a + ":b\n", "", 0},
           {{"grep", "a\\(", a}, "", "grep: bad regex 'a\\(': Unmatched ( or \\(\n", 2},
           {{"grep", "a\\(", empty}, "", "grep: bad regex 'a\\(': Unmatched ( or \\(\n", 2},
           {{"grep", "-m", "x", "a"}, "", "grep: invalid number 'x'\n", 1},
           {{"grep", "-f", missing, a}, "", "grep: " + missing + ": No such file or directory\n", 2},
       })
    expect_case(c);
  expect_case({{"grep", "-o", "ab"}, "ab\nab\n", "", 0}, with_input("abcab\n"));
  expect_case({{"grep", "foo"}, "foo bar\n", "", 0}, with_input("foo bar\nbaz\n"));
  // -f lines go before the -e patterns, the last line first: -o -F shows
  // the first pattern of that order that matches.
  string list = write_file(dir + "/list", "ab\nabc\n");
  expect_case({{"grep", "-o", "-F", "-f", list}, "abc\n", "", 0}, with_input("xabcx\n"));
  expect_case({{"grep", "-o", "-F", "-e", "ab", "-f", list}, "abc\n", "", 0}, with_input("xabcx\n"));
  run_result usage = run_applet({"grep"});
  EXPECT_EQ(usage.status, 1);
  EXPECT_NE(usage.err.find("Usage: grep"), string::npos);
}

// Where this grep differs from GNU grep on purpose.
TEST(Grep, DocumentedDifferences) {
  // A NUL is data in a binary file too: GNU grep counts it as a line end
  // there (3).
  expect_case({{"grep", "-c", "-v", "q"}, "2\n", "", 0}, with_input(string("abc\0def\nxyz\n", 12)));
  // '.' does not match a NUL (the C library's expressions); GNU grep -a's does.
  expect_case({{"grep", "-a", "c.d"}, "", "", 1}, with_input(string("abc\0def\n", 8)));
  expect_case({{"grep", "-a", "c[^x]d"}, string("abc\0def\n", 8), "", 0}, with_input(string("abc\0def\n", 8)));
  // -o with an expression that can match nothing prints only what it matched.
  expect_case({{"grep", "-o", "b*"}, "bb\nb\n", "", 0}, with_input("abbcb\n"));
  expect_case({{"grep", "-o", "-v", "x"}, "", "", 0}, with_input("a\n"));
  // (GNU grep 3.8 prints nothing at all for -c -v with an empty pattern.)
  expect_case({{"grep", "-c", "-v", ""}, "0\n", "", 1}, with_input("a\nb\n"));
}

// A NUL byte is data, not a line end; a file that holds one is binary:
// as GNU grep, a match is only reported, unless -a; -I skips the file.
TEST(Grep, BinaryFilesMatchGnuGrep) {
  string dir = make_temp_dir();
  string bin = write_file(dir + "/bin", string("abc\0def\nxyz\n", 12)), text = write_file(dir + "/text", "def\n");
  const std::vector<std::vector<string>> cases = {
      {"def", bin},        {"-n", "-a", "def", bin}, {"-c", "def", bin},  {"-I", "def", bin, text},
      {"-I", "-c", "def", bin}, {"-l", "xyz", bin},  {"xyz", bin, text}, {"-o", "-a", "c", bin},
      {"-v", "q", bin},    {"-a", "-x", "xyz", bin}, {"-L", "q", bin},
  };
  for (const auto& c : cases) expect_as_gnu(c);
  expect_case({{"grep", "def"}, "", "grep: (standard input): binary file matches\n", 0},
              with_input(string("abc\0def\n", 8)));
  expect_case({{"grep", "-n", "-a", "def"}, string("1:abc\0def\n", 10), "", 0}, with_input(string("abc\0def\n", 8)));
}

// egrep and fgrep are grep -E and grep -F.
TEST(Grep, EgrepAndFgrep) {
  expect_case({{"egrep", "b|c+d"}, "b\nccd\n", "", 0}, with_input("a\nb\nccd\n"));
  expect_case({{"fgrep", "a.c"}, "a.c\n", "", 0}, with_input("abc\na.c\n"));
  expect_case({{"fgrep", "-i", "-x", "A.C"}, "a.c\n", "", 0}, with_input("abc\na.c\n"));
}

// Context lines, "--" between groups, across the windows and blocks the
// input is searched in (the lines before a match may be in the one
// before), from a file and from a pipe, against GNU grep.
TEST(Grep, ContextMatchesGnuGrep) {
  string dir = make_temp_dir();
  string data;
  for (int i = 0; data.size() < (9u << 20); i++)
    data += "line " + std::to_string(i) + (i % 7 == 3 || i % 1000 == 0 ? " match" : "") + "\n";
  string file = write_file(dir + "/lines", data), small = write_file(dir + "/small", "a\nmatch\nb\nc\nd\nmatch\n");
  const std::vector<std::vector<string>> cases = {
      {"-B", "10", "-n", "match"}, {"-A", "3", "-B", "4", "match"}, {"-C", "2", "-n", "0 match"},
      {"-v", "-B", "1", "-n", "line"}, {"-m", "3", "-A", "2", "-n", "match"}, {"-c", "-C", "3", "match"},
      {"-A", "1", "-v", "[0-8] match"},
  };
  for (const auto& c : cases) {
    std::vector<string> argv = {"grep"};
    argv.insert(argv.end(), c.begin(), c.end());
    for (const string& input : {file, small + " " + small}) {
      std::vector<string> ours = argv, gnu = {"env", "LC_ALL=C"};
      for (size_t at = 0, space; at < input.size(); at = space + 1) {
        space = std::min(input.find(' ', at), input.size());
        ours.push_back(input.substr(at, space - at));
      }
      gnu.insert(gnu.end(), ours.begin(), ours.end());
      EXPECT_EQ(run_applet(ours).out, run_command(gnu).out) << join_words(c) << " " << input;
    }
    // From a pipe, which hands out less at a time.
    std::vector<string> ours = {"sh", "-c", "cat \"$0\" | \"$@\"", file};
    for (const string& e : emulator_prefix()) ours.push_back(e);
    ours.push_back(applet_path("grep"));
    ours.insert(ours.end(), c.begin(), c.end());
    std::vector<string> gnu = {"sh", "-c", "cat \"$0\" | \"$@\"", file, "env", "LC_ALL=C", "grep"};
    gnu.insert(gnu.end(), c.begin(), c.end());
    EXPECT_EQ(run_command(ours).out, run_command(gnu).out) << join_words(c);
  }
}

TEST(Grep, LongLines) {
  string line(10 * 1000 * 1000, 'a');
  line[5 * 1000 * 1000] = 'N';
  run_result r = run_applet({"grep", "-c", "aNa"}, with_input(line + "\nshort\n" + line));
  EXPECT_EQ(r.out, "2\n");
  r = run_applet({"grep", "-n", "a.N"}, with_input("x\n" + line + "\n"));
  EXPECT_EQ(r.out.size(), line.size() + 3);
  EXPECT_EQ(r.out.substr(0, 2), "2:");
}

TEST(Grep, Recursive) {
  string dir = make_temp_dir();
  ASSERT_EQ(mkdir((dir + "/t").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/t/sub").c_str(), 0755), 0);
  write_file(dir + "/t/a", "foo\n");
  write_file(dir + "/t/sub/b", "no\nfoo here\n");
  ASSERT_EQ(symlink("../a", (dir + "/t/sub/link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "/t/fifo").c_str(), 0644), 0);
  run_result r = run_command({"sh", "-c", "sort"}, with_input(run_applet({"grep", "-r", "foo", dir + "/t"}).out));
  EXPECT_EQ(r.out, dir + "/t/a:foo\n" + dir + "/t/sub/b:foo here\n");
  expect_case({{"grep", "-r", "-h", "-c", "foo", dir + "/t/sub"}, "1\n", "", 0});
  expect_case({{"grep", "-rl", "here", dir + "/t"}, dir + "/t/sub/b\n", "", 0});
  // Without -r a directory cannot be read.
  run_result d = run_applet({"grep", "foo", dir + "/t"});
  EXPECT_EQ(d.status, 2);
  EXPECT_NE(d.err.find("Is a directory"), string::npos) << d.err;
}

}  // namespace

namespace {

// A file of words over two mapped windows and more, with matches that
// straddle the end of the first window, a line longer than a window and
// a last line without a newline.
string big_text() {
  string s = words_text() + "\n";
  while (s.size() < (8u << 20)) s += s.substr(0, 100000);
  s.resize((8u << 20) - 100);
  s += "\ntimeout conn, just before the window's end\n" + string(30, 'y') + "\n";
  s += string(18, 'z') + " timeout connection across\n";  // the window ends inside "timeout"
  s += words_text() + "\n";
  s += string(9u << 20, 'a') + "xyzzy timeout conn\n";  // longer than a window
  return s + words_text() + " timeout conn";
}

// Files big enough to be mapped give what GNU grep gives, also from a
// standard input that starts inside the file.
TEST(Grep, MappedFileMatchesGnuGrep) {
  string dir = make_temp_dir();
  string file = write_file(dir + "/big", big_text());
  const std::vector<std::vector<string>> cases = {
      {"timeout conn"}, {"-n", "timeout conn"}, {"-c", "xyzzy"}, {"-n", "err.*timeout"},
      {"-c", "-v", "e"}, {"-o", "-n", "connection [a-z]*"}, {"-m", "5", "-n", "the"},
  };
  for (auto c : cases) {
    c.push_back(file);
    expect_as_gnu(c);
  }
  // Standard input 5000 bytes into the file: the window starts at its page.
  string skip = "{ dd bs=5000 count=1 of=/dev/null status=none; exec \"$@\"; } < '" + file + "'";
  std::vector<string> ours = {"sh", "-c", skip, "sh"};
  for (const string& e : emulator_prefix()) ours.push_back(e);
  ours.insert(ours.end(), {applet_path("grep"), "-n", "timeout conn"});
  run_result r = run_command(ours);
  run_result gnu = run_command({"sh", "-c", skip, "sh", "env", "LC_ALL=C", "grep", "-n", "timeout conn"});
  EXPECT_EQ(r.out, gnu.out);
  EXPECT_NE(r.out, "");
}

// What grep prints for FILE (and OTHER, if not empty) when CHANGE, a
// shell command on "$f", runs as the first byte of its output arrives:
// stdout, stderr and status. Every line of FILE matches PATTERN, so grep
// cannot get more than two buffers (its output and the pipe) ahead of
// the reader: the change comes before grep reaches the file's second
// MiB.
run_result grep_while_changing(const string& file, const string& other, const string& change, const string& pattern) {
  std::vector<string> argv = {"bash", "-c",
                              "f=$1 g=$2 change=$3; shift 3\n"
                              "{ \"$@\" \"$f\" ${g:+\"$g\"} 2>\"$f.err\"; echo $? > \"$f.status\"; } |\n"
                              "  { IFS= read -r -n 1 && eval \"$change\" && cat; } > \"$f.out\"",
                              "bash", file, other, change};
  for (const string& e : emulator_prefix()) argv.push_back(e);
  argv.insert(argv.end(), {applet_path("grep"), pattern});
  run_result r = run_command(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  auto slurp = [](const string& path) {
    std::ifstream in(path, std::ios::binary);
    return string(std::istreambuf_iterator<char>(in), {});
  };
  string status = slurp(file + ".status");
  return {slurp(file + ".out"), slurp(file + ".err"), status.empty() ? -1 : std::stoi(status)};
}

// 16 MiB of lines "match 123456789": 65536 of them in each MiB.
string matching_lines() {
  string line = "match 123456789\n", data;
  while (data.size() < (16u << 20)) data += line;
  return data;
}

// A mapped file that shrinks while it is searched: the pages past its new
// end are gone. grep reports a read error, exits 2 and goes on with the
// next file.
TEST(Grep, MappedFileShrinks) {
  string dir = make_temp_dir();
  string file = write_file(dir + "/shrinks", matching_lines()), other = write_file(dir + "/other", "match too\n");
  // An expression: regexec runs before the fault and after it.
  run_result r = grep_while_changing(file, other, "truncate -s 1M \"$f\"", "^ma*tch");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 65537);
  EXPECT_EQ(r.out.substr(r.out.size() - other.size() - 11), other + ":match too\n");
  EXPECT_EQ(r.err, "grep: " + file + ": read error: the file shrank or its storage failed\n");
  EXPECT_EQ(r.status, 2);
}

// A mapped file that grows while it is searched: what was its last line,
// without an end, goes on in what was added, as when it is read.
TEST(Grep, MappedFileGrows) {
  string dir = make_temp_dir();
  string file = write_file(dir + "/grows", matching_lines() + "match, last");
  run_result r = grep_while_changing(file, "", "printf ' and more\\nmatch added\\n' >> \"$f\"", "match");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), (16 << 20) / 16 + 2);
  EXPECT_EQ(r.out.substr(r.out.size() - 33), "match, last and more\nmatch added\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
