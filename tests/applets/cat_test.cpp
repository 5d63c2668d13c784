// cat: files, standard input, a missing file among others, pipes and a
// full output.
#include <fstream>
#include <string>
#include "tests/applets/harness.h"

namespace {

using std::string;

TEST(Cat, Files) {
  string dir = make_temp_dir();
  std::ofstream(dir + "/a") << "first\n";
  std::ofstream(dir + "/b") << "second";
  run_options in;
  in.input = "from stdin\n";
  expect_case({{"cat", dir + "/a", dir + "/b"}, "first\nsecond", "", 0});
  expect_case({{"cat"}, "from stdin\n", "", 0}, in);
  expect_case({{"cat", "-u", dir + "/a", "-", dir + "/b"}, "first\nfrom stdin\nsecond", "", 0}, in);
  // A missing operand does not end the run: b is still printed after a, and the status of 1
  // remembers the failure.
  expect_case({{"cat", dir + "/a", dir + "/missing", dir + "/b"}, "first\nsecond",
               "cat: can't open '" + dir + "/missing': No such file or directory\n", 1});
  // Opening a directory succeeds and only the read fails, hence this message and not "can't open".
  expect_case({{"cat", dir}, "", "cat: read error: Is a directory\n", 1});
  // A large file whole, to a pipe and through one.
  string big(3 * 1000 * 1000 + 7, 'x');
  // Marks the start of each 4096-byte block with a letter (offset 4096 gets 'b'), so a lost or
  // swapped neighbour shows. The size leaves a last block of 1735 bytes.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = (char)('a' + i / 4096 % 26);
  std::ofstream(dir + "/big") << big;
  EXPECT_EQ(run_applet({"cat", dir + "/big"}).out, big);
  run_options piped;
  piped.input = big;
  EXPECT_EQ(run_applet({"cat"}, piped).out, big);
}

// The options against coreutils cat, over two files (numbers and empty
// runs go on from one to the next): tabs, control and high bytes, runs
// of empty lines, a last line without its newline.
TEST(Cat, OptionsAsCoreutils) {
  string dir = make_temp_dir();
  std::ofstream(dir + "/a") << "one\ttab\n\n\n\nbell\a\x7f\x80\xff\xe9t\xc3\xa9\n\n";
  std::ofstream(dir + "/b") << "\n\nnext\x1b[0m\r\n  \nlast";
  for (const char* flags : {"-n", "-b", "-s", "-v", "-e", "-t", "-A", "-T", "-ns", "-bs", "-bn", "-vn"}) {
    run_result ours = run_applet({"cat", flags, dir + "/a", dir + "/b"});
    run_result theirs = run_command({"cat", flags, dir + "/a", dir + "/b"});
    EXPECT_EQ(ours.out, theirs.out) << flags;
    EXPECT_EQ(ours.status, 0) << flags;
  }
}

TEST(Cat, WriteError) {
  string dir = make_temp_dir();
  std::ofstream(dir + "/a") << "data";
  // The second "sh" becomes $0, so "$@" holds just the words appended below; exec makes cat's
  // status the command's.
  std::vector<string> argv = {"sh", "-c", "exec \"$@\" >/dev/full", "sh"};
  for (const string& e : emulator_prefix()) argv.push_back(e);
  argv.push_back(applet_path("cat"));
  argv.push_back(dir + "/a");
  run_result r = run_command(argv);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cat: write error: No space left on device\n");
}

}  // namespace
