// hexdump: the built-in formats and user formats against util-linux
// hexdump on generated data, the cases where this one differs on purpose,
// and refused formats.
#include <fstream>
#include <string>
#include "tests/applets/harness.h"

namespace {

using std::string;


bool have_peer() { return run_command({"sh", "-c", "command -v hexdump"}).status == 0; }

string write_file(const string& dir, const string& name, const string& data) {
  string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

// Every byte value, runs that repeat, and a tail that ends mid-block.
string sample() {
  string s;
  for (int i = 0; i < 256; i++) s += (char)i;
  s += string(80, '\0') + "hello, world\n\f\t" + string(40, 'A') + string(33, 'A') + "xyz";
  return s;
}

TEST(Hexdump, PartCases) {
  string zeros(64, '\0');
  for (const applet_case& c : std::vector<applet_case>{
           {{"hexdump"}, "0000000 6568 6c6c 006f                         \n0000005\n", "", 0},
           {{"hexdump", "-C"},
            "00000000  68 65 6c 6c 6f                                    |hello|\n00000005\n", "", 0},
           {{"hexdump", "-n", "4", "-e", "4/1 \"%02X\" \"\\n\""}, "68656C6C\n", "", 0},
           {{"hexdump", "-v", "-e", "\"%_u\" \" \""}, "h e l l o ", "", 0},
       })
    expect_case(c, with_input("hello"));
  expect_case({{"hexdump", "-C"},
               "00000000  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|\n*\n00000040\n",
               "", 0},
              with_input(zeros));
  run_result v = run_applet({"hexdump", "-Cv"}, with_input(zeros));
  EXPECT_EQ(v.out.size(), 4 * 79 + 9u);
  expect_case({{"hexdump"}, "", "", 0}, with_input(""));
  expect_case({{"hexdump", "-C"}, "00000000  00 00 00                                          |...|\n00000003\n", "",
               0},
              with_input(string(3, '\0')));
  run_result c = run_applet({"hexdump", "-c"}, with_input("\n\f"));
  EXPECT_EQ(c.out.substr(0, 16), "0000000  \\n  \\f ");
  EXPECT_EQ(c.out.substr(c.out.size() - 10), " \n0000002\n");
  expect_case({{"hexdump", "-e", "2/1 \"%_u,\""}, "soh,c8,", "", 0}, with_input("\x01\xc8"));
}

TEST(Hexdump, MatchesUtilLinux) {
  if (!have_peer()) GTEST_SKIP() << "util-linux hexdump is not installed";
  string dir = make_temp_dir();
  string data = sample();
  string file = write_file(dir, "data", data);
  const std::vector<std::vector<string>> option_sets = {
      {}, {"-b"}, {"-c"}, {"-d"}, {"-o"}, {"-x"}, {"-C"}, {"-Cv"}, {"-C", "-x"}, {"-n", "37"}, {"-s", "20", "-C"},
      {"-s", "1k"}, {"-e", "\"%07.7_ao \" 4/4 \"%10d \" \"\\n\""}, {"-e", "2/4 \"%e \" \"\\n\""},
      {"-e", "2/8 \"%g \" \"\\n\""}, {"-e", "\"%_Ad\\n\"", "-e", "4 \"%x\"", "-e", "\"\\n\""},
      {"-e", "\"%5.3s|\\n\""}, {"-e", "4/2 \"%-6d\" \"\\n\""}, {"-e", "\"%07_ax\" 16/1 \"%_p\" \"\\n\""},
      {"-e", "8/1 \"%_c \" \"\\n\""}, {"-e", "1/4 \"%08X\" 3/1 \" %3u\" \"\\n\""}, {"-e", "16/1 \"%c\""},
  };
  for (const auto& options : option_sets) {
    std::vector<string> ours = {"hexdump"}, peer = {"hexdump"};
    ours.insert(ours.end(), options.begin(), options.end());
    peer.insert(peer.end(), options.begin(), options.end());
    ours.push_back(file);
    peer.push_back(file);
    run_result a = run_applet(ours), b = run_command(peer);
    string shown;
    for (const string& o : options) shown += o + " ";
    EXPECT_EQ(a.out, b.out) << shown;
    EXPECT_EQ(a.status, b.status) << shown;
  }
  // Two files are one input.
  string second = write_file(dir, "second", "more data here, not a full block");
  EXPECT_EQ(run_applet({"hexdump", "-C", file, second}).out, run_command({"hexdump", "-C", file, second}).out);
}

// Where this hexdump differs from util-linux on purpose.
TEST(Hexdump, DocumentedDifferences) {
  string dir = make_temp_dir();
  // A last partial block equal to the start of the one before is a "*",
  // and the final address is still the true end of the data.
  string tail(16, 'z');
  tail += string(16, 'z') + string(16, 'z') + "zzzzz";
  expect_case({{"hexdump", "-C"},
               "00000000  7a 7a 7a 7a 7a 7a 7a 7a  7a 7a 7a 7a 7a 7a 7a 7a  |zzzzzzzzzzzzzzzz|\n*\n00000035\n", "",
               0},
              with_input(tail));
  // A skip beyond a regular file passes over it; the address counts only its bytes.
  string small = write_file(dir, "small", "hello");
  string next = write_file(dir, "next", "abc");
  expect_case({{"hexdump", "-s", "16", "-C", small}, "00000005\n", "", 0});
  expect_case({{"hexdump", "-s", "6", "-C", small, next},
               "00000006  62 63                                             |bc|\n00000008\n", "", 0});
}

TEST(Hexdump, FormatsAndFiles) {
  string dir = make_temp_dir();
  string formats = write_file(dir, "formats", "# a comment\n\n   4/1 \"%02x\"\n\"\\n\"\n");
  expect_case({{"hexdump", "-f", formats}, "68656c6c\n6f      \n", "", 0}, with_input("hello"));
  // %s with a byte count reads no more than the count.
  expect_case({{"hexdump", "-e", "1/3 \"%s|\" \"\\n\""}, "abc|\ndef|\n", "", 0}, with_input("abcdef"));
  expect_case({{"hexdump", "-e", "\"%.2s|\""}, "ab|cd|e|", "", 0}, with_input("abcde"));
  // Standard input is a pipe here: the skipped byte is read and dropped.
  expect_case({{"hexdump", "-n", "4", "-s", "1", "-e", "\"%_ad:\" 4/1 \"%c\" \"\\n\""}, "1:ello\n", "", 0},
              with_input("hello world"));
  // A missing file is reported; the others are still shown.
  run_result r = run_applet({"hexdump", "-C", dir + "/missing", formats});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing: No such file or directory"), string::npos) << r.err;
  EXPECT_NE(r.out.find("|# a comment..   |"), string::npos) << r.out;
  // Found by fuzzing: a text after the last conversion of a block that
  // fills the whole buffer read one byte past it; %s with a zero precision
  // made printf look past its byte (both caught under the sanitizers).
  run_result whole = run_applet({"hexdump", "-e", "16384/4 \"%x\" \"|\n\""}, with_input(string(65536, '\1')));
  EXPECT_EQ(whole.out.size(), 16384 * 7 + 2u);
  expect_case({{"hexdump", "-e", "2/1 \"%3.s|\""}, "   |   |", "", 0}, with_input("ab"));
  expect_case({{"hexdump", "-e", "\"%-4.1s|\""}, "a   |b   |", "", 0}, with_input("ab"));
  // %ld takes 4 bytes in the block size too (not 0), so blocks match it.
  expect_case({{"hexdump", "-e", "\"%lx\\n\""}, "64636261\n68676665\n", "", 0}, with_input("abcdefgh"));
  // A huge width or precision is clamped, not passed on as given.
  run_result w = run_applet({"hexdump", "-e", "\"%99999999999d\""}, with_input("abcd"));
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(w.out.size(), 65535u);
}

TEST(Hexdump, BadFormats) {
  for (const applet_case& c : std::vector<applet_case>{
           {{"hexdump", "-e", "\"%x"}, "", "hexdump: bad format {\"%x}\n", 1},
           {{"hexdump", "-e", "4/1"}, "", "hexdump: bad format {4/1}\n", 1},
           {{"hexdump", "-e", "4x \"%x\""}, "", "hexdump: bad format {4x \"%x\"}\n", 1},
           {{"hexdump", "-e", "\"abc\\\""}, "", "hexdump: bad format {\"abc\\\"}\n", 1},
           {{"hexdump", "-e", "2/3 \"%d\""}, "", "hexdump: bad byte count for conversion character d\n", 1},
           {{"hexdump", "-e", "\"%s\""}, "", "hexdump: %s requires a precision or a byte count\n", 1},
           {{"hexdump", "-e", "1/4 \"%d %x\""}, "", "hexdump: byte count with multiple conversion characters\n", 1},
           {{"hexdump", "-e", "\"%y\""}, "", "hexdump: bad conversion character %y\n", 1},
           {{"hexdump", "-e", "\"%n\""}, "", "hexdump: bad conversion character %n\n", 1},
           {{"hexdump", "-e", "\"%*d\""}, "", "hexdump: bad conversion character %*d\n", 1},
           {{"hexdump", "-e", "\"ab%\""}, "", "hexdump: bad conversion character %\n", 1},
           {{"hexdump", "-e", "\"%_Az\""}, "", "hexdump: bad conversion character %_Az\n", 1},
           {{"hexdump", "-e", "1000000000/4 \"%x\""}, "", "hexdump: bad format {1000000000/4 \"%x\"}\n", 1},
           {{"hexdump", "-n", "x"}, "", "hexdump: invalid number 'x'\n", 1},
           {{"hexdump", "-s", "1q"}, "", "hexdump: invalid number '1q'\n", 1},
       })
    expect_case(c, with_input("data"));
}

}  // namespace
