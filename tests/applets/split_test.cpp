// split: pieces by lines and bytes, suffix lengths and digits, against
// coreutils split; exhausted suffixes, refused sizes, and a piece that
// cannot be written (a full file system) removed.
#include <fstream>
#include <string>
#include "tests/applets/harness.h"
#include "tests/applets/files_fixture.h"

namespace {

using std::string;

// The names and contents of the files of dir.
string files_in(const string& dir) {
  return run_command({"bash", "-c", "cd '" + dir + "' && for f in *; do echo \"== $f\"; cat \"$f\"; done"}).out;
}

TEST(Split, MatchesCoreutils) {
  string input;
  for (int i = 1; i <= 2500; i++) input += std::to_string(i) + "\n";
  for (const auto& options : std::vector<std::vector<string>>{
           {},
           {"-l", "7"},
           {"-b", "1000"},
           {"-b", "1k"},
           {"-a", "3", "-l", "100"},
           {"-d", "-l", "300"},
           {"-d", "-a", "4", "-b", "999"},
           {"-b", "1000000"},
           {"-l", "1000", "-", "pre_"},
       }) {
    string ours_dir = make_temp_dir(), gnu_dir = make_temp_dir();
    std::vector<string> argv = {"split"};
    argv.insert(argv.end(), options.begin(), options.end());
    run_options ours = with_input(input), gnu = with_input(input);
    ours.cwd = ours_dir, gnu.cwd = gnu_dir;
    EXPECT_EQ(run_applet(argv, ours).status, 0) << join_words(options);
    run_command(argv, gnu);
    EXPECT_EQ(files_in(ours_dir), files_in(gnu_dir)) << join_words(options);
  }
  // No final newline, and no piece at all for empty input.
  string dir = make_temp_dir();
  run_options in_dir = with_input("a\nb\nc");
  in_dir.cwd = dir;
  expect_case({{"split", "-l", "2"}, "", "", 0}, in_dir);
  EXPECT_EQ(files_in(dir), "== xaa\na\nb\n== xab\nc");
  string empty_dir = make_temp_dir();
  run_options nothing = with_input("");
  nothing.cwd = empty_dir;
  expect_case({{"split"}, "", "", 0}, nothing);
  EXPECT_EQ(run_command({"ls", "-A", empty_dir}).out, "");
}

TEST(Split, Errors) {
  string dir = make_temp_dir();
  string lines;
  for (int i = 0; i < 30; i++) lines += "l\n";
  run_options in_dir = with_input(lines);
  in_dir.cwd = dir;
  expect_case({{"split", "-l", "1", "-a", "1"}, "", "split: output file suffixes exhausted\n", 1}, in_dir);
  for (const applet_case& c : std::vector<applet_case>{
           {{"split", "-l", "0"}, "", "split: invalid number '0'\n", 1},
           {{"split", "-l", "x"}, "", "split: invalid number 'x'\n", 1},
           {{"split", "-l", "1k"}, "", "split: invalid number '1k'\n", 1},
           {{"split", "-b", "0"}, "", "split: invalid number '0'\n", 1},
           {{"split", "-b", "1q"}, "", "split: invalid number '1q'\n", 1},
           {{"split", "-l", "1", "-b", "2"}, "", "split: cannot split in more than one way\n", 1},
       })
    expect_case(c, in_dir);
  run_result r = run_applet({"split", "/nonexistent/x"}, in_dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("/nonexistent/x"), string::npos);
}

// A full file system: /dev/full takes no data; through a link named like
// a piece the write fails, the message names it and the piece is gone.
TEST(Split, FullFileSystem) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full";
  string dir = make_temp_dir();
  run_command({"ln", "-s", "/dev/full", dir + "/xaa"});
  run_options in_dir = with_input("data\n");
  in_dir.cwd = dir;
  run_result r = run_applet({"split"}, in_dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("split: write error: xaa: No space left on device"), string::npos) << r.err;
  EXPECT_EQ(run_command({"ls", "-A", dir}).out, "");
}

}  // namespace
