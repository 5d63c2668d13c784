// head: counts of lines and bytes, negative counts and the old -N form
// against coreutils; headers, the offset left on a seekable input, long
// lines and refused counts.
#include <string>
#include "tests/applets/text_fixture.h"

namespace {

using std::string;

TEST(Head, MatchesCoreutils) {
  expect_table_as_coreutils("head", {{}, {"-n", "2"}, {"-n", "0"}, {"-n", "-1"}, {"-n", "-0"}, {"-n", "-3000"},
                                     {"-n", "+3"}, {"-c", "5"}, {"-c", "-5"}, {"-c", "0"}, {"-c", "-1k"},
                                     {"-7"}, {"-n", "-100000"}, {"-c", "-100000"}});
}

TEST(Head, SeveralFiles) {
  string a = write_input("1\n2\n3\n", "a"), b = write_input("x\ny", "b");
  for (const auto& args : std::vector<std::vector<string>>{{"-n", "1"}, {"-q"}, {"-v"}, {"-c", "-1"}})
    expect_same_as_coreutils("head", args, {a, b}, "two files");
  expect_same_as_coreutils("head", {"-v"}, {a}, "one file with a header");
  expect_case({{"head", "-n", "1", "-", a}, "==> standard input <==\nin\n\n==> " + a + " <==\n1\n", "", 0},
              with_input("in\nput\n"));
}

// The input's offset is left just after what was printed, so the next
// reader of the same descriptor goes on from there.
TEST(Head, LeavesTheOffsetAfterWhatItRead) {
  string file = write_input("1\n2\n3\n4\n");
  run_result r = run_command({"bash", "-c", "{ \"$0\" -n 2; cat; } < " + file, applet_path("head")});
  if (!emulator_prefix().empty()) GTEST_SKIP() << "the script runs the link natively";
  EXPECT_EQ(r.out, "1\n2\n3\n4\n");
  EXPECT_EQ(r.status, 0);
}

TEST(Head, LongLines) {
  string line(10 * 1024 * 1024, 'x');
  string data = line + "\n" + line + "\nend";
  EXPECT_EQ(run_applet({"head", "-n", "1"}, with_input(data)).out, line + "\n");
  EXPECT_EQ(run_applet({"head", "-n", "-1"}, with_input(data)).out, line + "\n" + line + "\n");
  EXPECT_EQ(run_applet({"head", "-c", "-3"}, with_input(data)).out, data.substr(0, data.size() - 3));
}

TEST(Head, BadInput) {
  for (const applet_case& c : std::vector<applet_case>{
           {{"head", "-n", "x"}, "", "head: invalid number 'x'\n", 1},
           {{"head", "-c", "5Q"}, "", "head: invalid number '5Q'\n", 1},
           {{"head", "-n", "99999999999999999999"}, "",
            "head: number 99999999999999999999 is not in 0..18446744073709551615 range\n", 1},
       })
    expect_case(c, with_input("a\n"));
  run_result r = run_applet({"head", "-z"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Usage: head"), string::npos);
  r = run_applet({"head", "-n", "1", "/nonexistent", "-"}, with_input("a\nb\n"));
  EXPECT_EQ(r.out, "==> standard input <==\na\n");
  EXPECT_EQ(r.err, "head: can't open '/nonexistent': No such file or directory\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
