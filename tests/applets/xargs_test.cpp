// xargs: splitting and the limits against GNU xargs, the exit statuses
// of the commands run, parallel runs, and find -print0 | xargs -0 over
// names with every byte.
#include <string>
#include <vector>
#include "tests/applets/harness.h"

namespace {

using std::string;
using std::vector;

bool have_gnu_xargs() { return run_command({"bash", "-c", "command -v xargs >/dev/null"}).status == 0; }

struct xargs_case {
  vector<string> argv;
  string input;
};

TEST(Xargs, MatchesGnuXargs) {
  if (!have_gnu_xargs()) GTEST_SKIP() << "needs GNU xargs to compare with";
  // printf %s\n shows the arguments one per line, whatever the batches.
  const vector<xargs_case> cases = {
      {{"xargs"}, "a b\tc\n\n  d  \n"},
      {{"xargs", "printf", "<%s>\\n"}, "'single quoted' \"double quoted\" back\\ slash mi'x'ed\"\"\n"},
      {{"xargs", "printf", "<%s>\\n"}, "a\\\nb 'it''s' \"\" ''\n"},
      {{"xargs", "-n", "2"}, "1 2 3 4 5\n"},
      {{"xargs", "-n", "1", "echo", "-"}, "-x --y\n"},
      {{"xargs", "-L", "1"}, "a b\nc \nd\n\ne f\n"},
      {{"xargs", "-L", "2", "echo"}, "1\n2\n3\n4\n5\n"},
      {{"xargs", "-I", "{}", "echo", "[{}]", "x{}y"}, "  lead and trail  \nsecond\n\n"},
      {{"xargs", "-I", "@", "printf", "%s\\n", "@@"}, "a 'b c'\n"},
      {{"xargs", "-E", "END"}, "a b\nEND c\n"},
      {{"xargs", "-E", "END"}, "a 'END' c\n"},
      {{"xargs", "-0", "printf", "<%s>\\n"}, string("a b\0c\nd\0\0'e'\0f", 14)},
      {{"xargs", "-0", "-n", "2"}, string("1\0002\0003\0", 6)},
      {{"xargs", "echo", "none"}, ""},
      {{"xargs", "-r", "echo", "none"}, ""},
      {{"xargs", "-r", "echo", "blank"}, "  \n\n"},
      {{"xargs", "-s", "20", "echo"}, "aaaa bbbb cccc dddd eeee ffff\n"},
      {{"xargs", "-n", "2", "-s", "15", "-x", "echo"}, "aa bb cc dd\n"},
      {{"xargs", "-t", "-n", "2", "echo"}, "a b c\n"},
      // Unmatched quotes: what came before runs, then status 1.
      {{"xargs", "echo"}, "a b 'c d\n"},
      {{"xargs", "echo"}, "a \"b\nc\"\n"},
      // The commands' statuses.
      {{"xargs", "sh", "-c", "exit 3"}, "x\n"},
      {{"xargs", "-n", "1", "sh", "-c", "exit $0"}, "0 255 0\n"},
      {{"xargs", "sh", "-c", "kill -9 $$"}, "x\n"},
      {{"xargs", "-s", "10", "echo"}, "aaaaaaaaaaaaaaaa\n"},
      {{"xargs", "-P", "3", "-n", "1", "sh", "-c", "exit $0"}, "0 0 1 0\n"},
  };
  for (const auto& c : cases) {
    run_result ours = run_applet(c.argv, with_input(c.input)), gnu = run_command(c.argv, with_input(c.input));
    string shown = join_words(c.argv) + " <<< '" + c.input + "'";
    EXPECT_EQ(ours.out, gnu.out) << shown;
    EXPECT_EQ(ours.status, gnu.status) << shown;
    // The messages are worded differently; they come in the same cases.
    EXPECT_EQ(ours.err.empty(), gnu.err.empty()) << shown << "\n" << ours.err << gnu.err;
  }
}

TEST(Xargs, Messages) {
  const vector<applet_case> cases = {
      {{"xargs", "no-such-program"}, "", "xargs: can't execute 'no-such-program': No such file or directory\n", 127},
      {{"xargs", "/"}, "", "xargs: can't execute '/': Permission denied\n", 126},
      {{"xargs", "sh", "-c", "exit 255"}, "", "xargs: sh: exited with status 255; aborting\n", 124},
      {{"xargs", "-n", "1", "sh", "-c", "kill -9 $$"}, "", "xargs: sh: terminated by signal 9\n", 125},
      {{"xargs", "-s", "6", "echo"}, "", "xargs: argument line too long\n", 1},
  };
  for (const auto& c : cases) expect_case(c, with_input("x\n"));
  expect_case({{"xargs"}, "a\n", "xargs: unmatched single quote\n", 1}, with_input("a 'b\n"));
}

// Many names: every command line stays within the system's limit and
// every name arrives once, in order.
TEST(Xargs, ManyArguments) {
  string input;
  for (int i = 0; i < 100000; i++) input += "./some/directory/name_" + std::to_string(i) + "\n";
  run_result r = run_applet({"xargs", "printf", "%s\\n"}, with_input(input));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == input);
  // The commands' standard input is /dev/null, not the names.
  expect_case({{"xargs", "cat"}, "", "", 0}, with_input("-\n"));
}

// Both applets on names holding every byte from 1 to 255.
TEST(Xargs, WithFindOnEveryByte) {
  if (!have_gnu_xargs()) GTEST_SKIP() << "needs GNU find and xargs to compare with";
  string d = make_temp_dir();
  string script = "cd '" + d + "'\nmkdir t\nfor i in $(seq 1 255); do\n"
                  "  [ $i = 47 ] && continue\n"
                  "  b=$(printf \"\\\\$(printf %03o $i)\")\n"
                  "  [ $i = 10 ] && b=$'\\n'\n"
                  "  printf 'x%dy\\n' $i > \"t/n$b.c\"\n"
                  "  [ $((i % 3)) = 0 ] && echo x >> \"t/n$b.c\"\n"
                  "  touch \"t/o$b.h\"\n"
                  "done\nnames=(t/*)\necho ${#names[@]}\n";
  run_result made = run_command({"bash", "-c", script});
  ASSERT_EQ(made.out, "508\n") << made.err;
  auto pipeline = [&](const string& find, const string& xargs) {
    return "cd '" + d + "'\n" + find + " t -name '*.c' -print0 | " + xargs + " -0 grep -l -x x | LC_ALL=C sort | od -c\n";
  };
  run_result gnu = run_command({"bash", "-c", pipeline("find", "xargs")});
  run_result ours = run_command({"bash", "-c", pipeline(applet_command("find"), applet_command("xargs"))});
  EXPECT_EQ(ours.out, gnu.out);
  EXPECT_EQ(ours.err, "");
  EXPECT_NE(gnu.out, "");
}

}  // namespace
