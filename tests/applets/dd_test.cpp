// dd: blocks and counts, re-blocking, conversions, seek and skip on files
// and pipes, 64-bit offsets, bad operands and failing writes.
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include "tests/applets/harness.h"

namespace {

using std::string;


string read_file(const string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

string bytes(size_t n) {
  string s;
  for (size_t i = 0; i < n; i++) s += (char)('a' + i % 26);
  return s;
}

string report(int in_full, int in_part, int out_full, int out_part) {
  return std::to_string(in_full) + "+" + std::to_string(in_part) + " records in\n" + std::to_string(out_full) + "+" +
         std::to_string(out_part) + " records out\n";
}

TEST(Dd, Copies) {
  string data = bytes(1000);
  expect_case({{"dd"}, data, report(1, 1, 1, 1), 0}, with_input(data));
  expect_case({{"dd", "bs=1k", "count=3"}, data, report(0, 1, 0, 1), 0}, with_input(data));
  expect_case({{"dd", "bs=100", "count=3"}, data.substr(0, 300), report(3, 0, 3, 0), 0}, with_input(data));
  expect_case({{"dd", "count=0"}, "", report(0, 0, 0, 0), 0}, with_input(data));
  expect_case({{"dd", "ibs=100", "obs=300"}, data, report(10, 0, 3, 1), 0}, with_input(data));
  expect_case({{"dd", "conv=sync"}, data + string(24, '\0'), report(1, 1, 2, 0), 0}, with_input(data));
  expect_case({{"dd", "bs=1b", "count=1", "bs=10"}, data.substr(0, 10), report(1, 0, 1, 0), 0}, with_input(data));
  // skip on a pipe reads and drops the blocks.
  expect_case({{"dd", "bs=300", "skip=2"}, data.substr(600), report(1, 1, 1, 1), 0}, with_input(data));
  expect_case({{"dd", "bs=2w", "skip=1kD", "count=1"}, "", report(0, 0, 0, 0), 0}, with_input(data));
}

TEST(Dd, FilesSeekAndTruncate) {
  string dir = make_temp_dir();
  string in = dir + "/in", out = dir + "/out";
  std::ofstream(in) << bytes(1000);
  std::ofstream(out) << string(3000, 'X');
  expect_case({{"dd", "if=" + in, "of=" + out, "bs=100", "seek=2", "skip=9"}, "", report(1, 0, 1, 0), 0});
  EXPECT_EQ(read_file(out), string(200, 'X') + bytes(1000).substr(900));
  std::ofstream(out) << string(3000, 'X');
  expect_case({{"dd", "if=" + in, "of=" + out, "bs=100", "seek=2", "count=1", "conv=notrunc"}, "", report(1, 0, 1, 0), 0});
  EXPECT_EQ(read_file(out), string(200, 'X') + bytes(100) + string(2700, 'X'));
  // Without seek the output is truncated first.
  expect_case({{"dd", "if=" + in, "of=" + out, "count=1", "bs=10"}, "", report(1, 0, 1, 0), 0});
  EXPECT_EQ(read_file(out), bytes(10));
  // Offsets beyond 32 bits: a sparse file of 5 GiB and 10 bytes.
  expect_case({{"dd", "of=" + out, "bs=1G", "seek=5", "count=1"}, "", report(0, 1, 0, 1), 0}, with_input(bytes(10)));
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ((long long)st.st_size, 5LL * 1024 * 1024 * 1024 + 10);
  expect_case({{"dd", "if=" + out, "bs=1G", "skip=5"}, bytes(10), report(0, 1, 0, 1), 0});
  expect_case({{"dd", "if=" + out, "bs=1", "skip=5368709120"}, bytes(10), report(10, 0, 10, 0), 0});
}

TEST(Dd, BadOperands) {
  for (const applet_case& c : std::vector<applet_case>{
           {{"dd", "bs=1x"}, "", "dd: invalid number '1x'\n", 1},
           {{"dd", "bs=0"}, "", "dd: number 0 is not in 1..2147483647 range\n", 1},
           {{"dd", "bs=3G"}, "", "dd: number 3G is not in 1..2147483647 range\n", 1},
           {{"dd", "count=-1"}, "", "dd: invalid number '-1'\n", 1},
           {{"dd", "count= 1"}, "", "dd: invalid number ' 1'\n", 1},
           {{"dd", "skip=20000000000G"}, "", "dd: number 20000000000G is not in 0..18446744073709551615 range\n", 1},
           {{"dd", "count=99999999999999999999"}, "", "dd: number 99999999999999999999 is not in 0..18446744073709551615 range\n", 1},
           {{"dd", "conv=sync,notrunc,foo"}, "", "dd: invalid argument 'foo' to 'conv'\n", 1},
           {{"dd", "if=/nonexistent"}, "", "dd: can't open '/nonexistent': No such file or directory\n", 1},
       })
    expect_case(c, with_input("x"));
  for (const char* operand : {"foo", "foo=1", "=1", "bs"}) {
    run_result r = run_applet({"dd", operand});
    EXPECT_EQ(r.status, 1) << operand;
    EXPECT_NE(r.err.find("Usage: dd"), string::npos) << operand;
  }
  // A seek whose offset does not fit in a file offset is refused.
  string dir = make_temp_dir();
  run_result r = run_applet({"dd", "of=" + dir + "/o", "bs=1G", "seek=9000000000000"}, with_input("x"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Value too large"), string::npos) << r.err;
}

TEST(Dd, Failures) {
  // A full device: the write error is reported with the statistics and status 1.
  run_result full = run_applet({"dd", "of=/dev/full", "bs=10"}, with_input(bytes(25)));
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "dd: writing '/dev/full': No space left on device\n" + report(1, 0, 0, 0));
  // Reading a directory fails: without noerror that ends dd, with it each
  // block is reported, passed over and counted as partial (zeros with sync).
  string d = make_temp_dir();
  expect_case({{"dd", "if=" + d}, "", "dd: " + d + ": Is a directory\n", 1});
  string err = "dd: " + d + ": Is a directory\n";
  expect_case({{"dd", "if=" + d, "bs=4", "count=2", "conv=noerror,sync"}, string(8, '\0'), err + err + report(0, 2, 2, 0), 0});
  expect_case({{"dd", "if=" + d, "bs=4", "count=2", "conv=noerror"}, "", err + err + report(0, 2, 0, 0), 0});
}

// A write that stops short (a file system filling up mid-block) is an
// error, not a partial block copied in silence.
TEST(Dd, ShortWrite) {
  if (!running_as_root()) GTEST_SKIP() << "needs root for a small tmpfs in a mount namespace";
  string dir = make_temp_dir();
  string dd;
  for (const string& e : emulator_prefix()) dd += "'" + e + "' ";
  dd += "'" + applet_path("dd") + "'";
  run_result r = run_command({"unshare", "--mount", "sh", "-c",
                              "mount -t tmpfs -o size=8k none '" + dir + "' && exec " + dd + " bs=64k of='" + dir + "/f'"},
                             with_input(bytes(65536)));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dd: writing '" + dir + "/f': No space left on device\n" + report(1, 0, 0, 1));
}

}  // namespace
