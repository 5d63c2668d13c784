// strings: runs of printable bytes against binutils strings on random
// bytes, text with tabs and NULs, and a run across read blocks; offsets.
#include <fstream>
#include <random>
#include <string>
#include "tests/applets/harness.h"
#include "tests/applets/files_fixture.h"

namespace {

using std::string;

TEST(Strings, MatchesBinutils) {
  if (!have_program("strings")) GTEST_SKIP() << "binutils strings is not installed";
  string dir = make_temp_dir();
  std::mt19937 random(11);
  string bytes(200000, '\0');
  for (char& c : bytes) c = (char)(random() % 3 ? random() % 96 + 32 : random() & 0xff);
  // A long run that crosses the reads' 64 KiB boundary.
  bytes.replace(65000, 2000, string(2000, 'r'));
  std::ofstream(dir + "/mixed", std::ios::binary) << bytes;
  std::ofstream(dir + "/text", std::ios::binary) << string("abc\0abcd\tef\n\x01long enough\x80xyz", 28);
  std::ofstream(dir + "/empty") << "";
  run_options in_dir;
  in_dir.cwd = dir;
  for (const auto& options : std::vector<std::vector<string>>{
           {}, {"-a"}, {"-n", "1"}, {"-n", "8"}, {"-t", "d"}, {"-t", "o"}, {"-t", "x"}, {"-a", "-n", "2", "-t", "x"}}) {
    std::vector<string> argv = {"strings"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"mixed", "text", "empty"});
    run_result ours = run_applet(argv, in_dir);
    run_result gnu = run_command(argv, in_dir);
    EXPECT_TRUE(ours.out == gnu.out) << join_words(options);
    EXPECT_EQ(ours.status, 0) << ours.err;
  }
}

TEST(Strings, InputsAndErrors) {
  expect_case({{"strings"}, "word\n\tx y\n", "", 0}, with_input(string("word\0ab\0\tx y", 13)));
  expect_case({{"strings", "-n", "0"}, "", "strings: number 0 is not in 1..4294967295 range\n", 1});
  expect_case({{"strings", "-t", "q"}, "", "strings: invalid radix 'q'\n", 1});
  run_result r = run_applet({"strings", "/nonexistent/x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("/nonexistent/x"), string::npos);
}

}  // namespace
