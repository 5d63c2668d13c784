// cmp: the first difference, -l, -s, -n and skips against GNU cmp where
// the output agrees; the default message says "char" as POSIX has it
// (GNU says "byte"), and the statuses 0, 1 and 2.
#include <fstream>
#include <string>
#include "tests/applets/harness.h"

namespace {

using std::string;

TEST(Cmp, Cases) {
  string dir = make_temp_dir();
  auto write = [&](const char* name, const string& data) { std::ofstream(dir + "/" + name, std::ios::binary) << data; };
  write("a", "abc\ndef");
  write("b", "abc\ndxf\nzz");
  write("short", "abc\nd");
  write("nul", string("ab\0c\n\xff", 6));
  write("nul2", string("ab\0d\n\xfe", 6));
  string big(200000, 'x');
  write("big", big + "\n");
  big[150000] = 'y';
  write("big2", big + "\n");
  run_options in_dir;
  in_dir.cwd = dir;
  for (const applet_case& c : std::vector<applet_case>{
           {{"cmp", "a", "b"}, "a b differ: char 6, line 2\n", "", 1},
           {{"cmp", "a", "a"}, "", "", 0},
           {{"cmp", "-s", "a", "b"}, "", "", 1},
           {{"cmp", "-s", "short", "a"}, "", "", 1},
           {{"cmp", "-n", "5", "a", "b"}, "", "", 0},
           {{"cmp", "-n", "6", "a", "b"}, "a b differ: char 6, line 2\n", "", 1},
           {{"cmp", "a", "b", "5", "5"}, "a b differ: char 1, line 1\n", "", 1},
           {{"cmp", "a", "b", "4"}, "a b differ: char 1, line 1\n", "", 1},
           {{"cmp", "-l", "a", "b"}, "6 145 170\n", "cmp: EOF on a after char 7\n", 1},
           {{"cmp", "short", "a"}, "", "cmp: EOF on short after char 5\n", 1},
           {{"cmp", "-l", "nul", "nul2"}, "4 143 144\n6 377 376\n", "", 1},
           {{"cmp", "nul", "nul2"}, "nul nul2 differ: char 4, line 1\n", "", 1},
           {{"cmp", "big", "big2"}, "big big2 differ: char 150001, line 1\n", "", 1},
           {{"cmp", "-l", "-s", "a", "b"}, "", "cmp: options -l and -s are incompatible\n", 2},
           {{"cmp", "-n", "x", "a", "b"}, "", "cmp: invalid number 'x'\n", 2},
       })
    expect_case(c, in_dir);
  // Standard input as "-".
  run_options piped = with_input("abc\ndef");
  piped.cwd = dir;
  expect_case({{"cmp", "-", "a"}, "", "", 0}, piped);
  // A missing file and a bad option are trouble: status 2.
  run_result r = run_applet({"cmp", "a", "missing"}, in_dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("missing"), string::npos);
  EXPECT_EQ(run_applet({"cmp", "-Z", "a", "b"}, in_dir).status, 2);
  EXPECT_EQ(run_applet({"cmp", "a"}, in_dir).status, 2);
  // The -l listing agrees with GNU cmp's (which puts the EOF note first).
  EXPECT_EQ(run_applet({"cmp", "-l", "nul", "nul2"}, in_dir).out,
            run_command({"cmp", "-l", "nul", "nul2"}, in_dir).out);
}

}  // namespace
