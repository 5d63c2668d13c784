// od: every type (names, floating point), radix, skip and count against coreutils od (LC_ALL=C)
// on random bytes, text, repeated blocks (the "*" lines), odd lengths and
// an empty file; a count past the end, a skip past it, refused types.
#include <fstream>
#include <random>
#include <string>
#include "tests/applets/harness.h"

namespace {

using std::string;

// The fixed inputs go into a fresh directory, and the applet and the system's od then run there on
// the same options and file, with output and exit status compared pair by pair. Expected dumps are
// therefore not written out here, and the system needs an od of its own.
TEST(Od, MatchesCoreutils) {
  string dir = make_temp_dir();
  // A fixed seed gives the same bytes on each run, so a mismatch can be reproduced.
  std::mt19937 random(8);
  string bytes(1000, '\0');
  for (char& c : bytes) c = (char)(random() & 0xff);
  auto write = [&](const char* name, const string& data) { std::ofstream(dir + "/" + name, std::ios::binary) << data; };
  write("random", bytes);
  // The explicit length keeps the embedded NUL, where a plain C string would end. The 37th byte is
  // the literal's own terminator, which makes the length odd and leaves a partial unit for
  // multi-byte types.
  write("text", string("Hello\n\x01\x80\xff world, this is od\0\ttest\r\n\x7f", 37));
  // The first 96 of the 100 a's fill six identical 16-byte rows, enough for a "*" line; the next
  // row mixes 4 a's with 12 b's.
  write("repeated", string(100, 'a') + string(40, 'b') + "tail");
  write("empty", "");
  const std::vector<std::vector<string>> option_sets = {
      {},           {"-b"},        {"-c"},         {"-d"},          {"-o"},          {"-x"},
      {"-t", "x1"}, {"-t", "x2", "-t", "c"},       {"-t", "d4"},    {"-t", "u8"},    {"-t", "x8"},
      {"-t", "o4"}, {"-t", "d1"},  {"-t", "dC"},   {"-t", "uS"},    {"-t", "dI"},    {"-t", "c", "-t", "x1"},
      {"-A", "d"},  {"-A", "x", "-t", "x1"},       {"-A", "n", "-t", "x1"},          {"-j", "5"},
      {"-N", "7"},  {"-j", "3", "-N", "10", "-c"}, {"-v"},          {"-N", "100000"}, {"-t", "d2", "-t", "u4"},
      {"-t", "o1", "-t", "x8"},    {"-tx1c", "-to2"},             {"-j", "0x10", "-N", "020"}, {"-j", "1k"},
      {"-bcdox"},   {"-t", "a"},   {"-ta", "-tc"}, {"-t", "f"},     {"-t", "f4"},    {"-t", "fD", "-t", "x1"},
      {"-t", "fF", "-t", "o2", "-t", "a"},          {"-t", "f8", "-t", "o1", "-t", "d2"},  {"-N", "13", "-t", "f4"},
  };
  run_options in_dir;
  in_dir.cwd = dir;
  for (const auto& options : option_sets) {
    for (const char* file : {"random", "text", "repeated", "empty"}) {
      std::vector<string> argv = {"od"};
      argv.insert(argv.end(), options.begin(), options.end());
      argv.push_back(file);
      run_result ours = run_applet(argv, in_dir);
      // Prefixed after the applet has run, so env and the C locale apply to the reference alone.
      argv.insert(argv.begin(), {"env", "LC_ALL=C"});
      run_result gnu = run_command(argv, in_dir);
      string shown = join_words(options) + " " + file;
      EXPECT_EQ(ours.out, gnu.out) << shown;
      EXPECT_EQ(ours.status, gnu.status) << shown << ours.err;
    }
  }
  // Several inputs are one stream; "-" is standard input.
  run_options piped = with_input("abc");
  piped.cwd = dir;
  // The three piped bytes share the first row with the start of "text": 3 + 37 = 40 bytes, so the
  // closing offset is octal 0000050.
  expect_case({{"od", "-c", "-", "text"}, run_command({"bash", "-c", "echo -n abc | od -c - text"}, in_dir).out, "", 0},
              piped);
}

TEST(Od, BadInput) {
  expect_case({{"od", "-c", "-N", "100"}, "0000000   a   b\n0000002\n", "", 0}, with_input("ab"));
  // Skipping 5 of 2 bytes still prints the offset reached, along with the error.
  expect_case({{"od", "-j", "5"}, "0000002\n", "od: cannot skip past end of combined input\n", 1}, with_input("ab"));
  for (const applet_case& c : std::vector<applet_case>{
           {{"od", "-t", "q"}, "", "od: invalid type string 'q'\n", 1},
           {{"od", "-t", "x3"}, "", "od: invalid type size 3\n", 1},
           {{"od", "-t", "f2"}, "", "od: invalid type size 2\n", 1},
           {{"od", "-A", "z"}, "", "od: invalid radix 'z'\n", 1},
           {{"od", "-N", "x"}, "", "od: invalid number 'x'\n", 1},
           {{"od", "-j", "1q"}, "", "od: invalid number '1q'\n", 1},
       })
    expect_case(c, with_input("ab"));
  run_result r = run_applet({"od", "/nonexistent/x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("/nonexistent/x"), string::npos);
}

}  // namespace
