// cksum: the POSIX CRC against coreutils on seeded random files of every
// length 0..1025 and a larger one, standard input, and a missing file.
#include <fstream>
#include <random>
#include <string>
#include "tests/applets/harness.h"

namespace {

using std::string;

TEST(Cksum, EveryLengthMatchesCoreutils) {
  string dir = make_temp_dir();
  std::mt19937 random(1003);
  std::vector<string> argv = {"cksum"};
  for (size_t n = 0; n <= 1026; n++) {
    // The last file is larger, so the length takes several bytes.
    size_t size = n <= 1025 ? n : 5 * 1024 * 1024 + 3;
    string data(size, '\0');
    for (char& c : data) c = (char)(random() & 0xff);
    argv.push_back("f" + std::to_string(n));
    std::ofstream(dir + "/" + argv.back(), std::ios::binary) << data;
  }
  run_options in_dir;
  in_dir.cwd = dir;
  run_result ours = run_applet(argv, in_dir);
  EXPECT_EQ(ours.status, 0) << ours.err;
  EXPECT_EQ(ours.out, run_command(argv, in_dir).out);
}

TEST(Cksum, InputsAndErrors) {
  // Standard input has no name unless it is named.
  expect_case({{"cksum"}, "4294967295 0\n", "", 0}, with_input(""));
  expect_case({{"cksum"}, "3515105045 1\n", "", 0}, with_input("\n"));
  expect_case({{"cksum", "-"}, "1219131554 3 -\n", "", 0}, with_input("abc"));
  run_result r = run_applet({"cksum", "/nonexistent/x", "-"}, with_input("abc"));
  EXPECT_EQ(r.out, "1219131554 3 -\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("/nonexistent/x"), string::npos) << r.err;
}

}  // namespace
