// md5sum, sha1sum, sha256sum, sha512sum: digests against coreutils on
// seeded random files of every length 0..1025 and a larger one, escaped
// names, and check mode with good, bad, missing and malformed lines.
#include <fstream>
#include <random>
#include <string>
#include "tests/applets/harness.h"

namespace {

using std::string;

// Each name is used twice, as an applet of ours and as the coreutils program on the PATH, so an
// entry must exist in both under the same name.
const char* const sum_applets[] = {"md5sum", "sha1sum", "sha256sum", "sha512sum"};

// The stream is a temporary, so the file is flushed and closed when the statement ends and a
// command run next sees it whole. An existing file is truncated. A failed write raises nothing and
// shows up later as a wrong digest.
void write_file(const string& path, const string& data) { std::ofstream(path, std::ios::binary) << data; }

// The generator is taken by reference so that it moves on: successive files get different bytes,
// while the seed still fixes the whole sequence.
string random_bytes(std::mt19937& random, size_t n) {
  string s(n, '\0');
  for (char& c : s) c = (char)(random() & 0xff);
  return s;
}

// The run of lengths crosses each padding boundary. With 64-byte blocks and an 8-byte length
// field, 55 bytes still pad within one block and 56 need a second; for SHA-512, with 128-byte
// blocks and a 16-byte length, the step is from 111 to 112.
TEST(Checksums, EveryLengthMatchesCoreutils) {
  string dir = make_temp_dir();
  std::mt19937 random(27);
  std::vector<string> names;
  for (size_t n = 0; n <= 1025; n++) {
    names.push_back("f" + std::to_string(n));
    write_file(dir + "/" + names.back(), random_bytes(random, n));
  }
  // Several megabytes, fed in reads of varying sizes through a pipe below.
  names.push_back("large");
  // The extra 17 bytes make the size a multiple of neither 64 nor 128, so the input ends inside a
  // block.
  write_file(dir + "/large", random_bytes(random, 3 * 1024 * 1024 + 17));
  run_options in_dir;
  in_dir.cwd = dir;
  for (const char* applet : sum_applets) {
    // The same argv goes to both programs, with names relative to the working directory, so the
    // name column matches too and whole outputs can be compared.
    std::vector<string> argv = {applet};
    argv.insert(argv.end(), names.begin(), names.end());
    run_result ours = run_applet(argv, in_dir);
    run_result gnu = run_command(argv, in_dir);
    EXPECT_EQ(ours.status, 0) << applet << ours.err;
    EXPECT_EQ(ours.out, gnu.out) << applet;
    // Standard input from a pipe, read in pieces of whatever size comes.
    string ours_piped = "cat large | " + join_words(emulator_prefix()) + " " + applet_path(applet) + " -b";
    string gnu_piped = string("cat large | ") + applet + " -b";
    EXPECT_EQ(run_command({"bash", "-c", ours_piped}, in_dir).out, run_command({"bash", "-c", gnu_piped}, in_dir).out)
        << applet;
  }
}

// A backslash or newline in a name is escaped in the list, and the line then starts with a
// backslash. Check mode has to undo this to find the file, and its expected report shows the name
// raw, newline included.
TEST(Checksums, EscapedNamesRoundTrip) {
  string dir = make_temp_dir();
  write_file(dir + "/back\\slash", "x");
  write_file(dir + "/new\nline", "y");
  write_file(dir + "/plain", "");
  run_options in_dir;
  in_dir.cwd = dir;
  for (const char* applet : sum_applets) {
    std::vector<string> argv = {applet, "back\\slash", "new\nline", "plain"};
    run_result ours = run_applet(argv, in_dir);
    EXPECT_EQ(ours.out, run_command(argv, in_dir).out) << applet;
    // The list is our own output, already found equal to that of coreutils, so -c reads the shared
    // format.
    write_file(dir + "/list", ours.out);
    expect_case({{applet, "-c", "list"}, "back\\slash: OK\nnew\nline: OK\nplain: OK\n", "", 0}, in_dir);
  }
}

TEST(Checksums, CheckMode) {
  string dir = make_temp_dir();
  write_file(dir + "/a", "abc");
  write_file(dir + "/b", "changed");
  run_options in_dir;
  in_dir.cwd = dir;
  const string a = "900150983cd24fb0d6963f7d28e17f72";
  // Ten lines: 1 to 4 verify, 5 has a digest that is not that of b, 6 names a file that does not
  // exist, and 7 to 10 are malformed. The counts in the warnings and the line number expected from
  // -w depend on this order.
  const string list = a + "  a\n" +                          // text mark
                      a + " *a\n" +                          // binary mark
                      "  " + a + "  a\r\n" +                 // leading blanks, CRLF
                      "900150983CD24FB0D6963F7D28E17F72  a\n"  // capitals
                      "0cc175b9c0f1b6a831c399e269772661  b\n"  // mismatch
                      "0cc175b9c0f1b6a831c399e269772661  gone\n"
                      "garbage\n" +
                      a.substr(0, 31) + "g  a\n" +  // not hex
                      a + "00  a\n" +               // too long for MD5
                      a + "  \n";                   // no name
  write_file(dir + "/list", list);
  const string report = "a: OK\na: OK\na: OK\na: OK\nb: FAILED\ngone: FAILED open or read\n";
  // Searched for as one string, so the three warnings must follow each other in this order, with
  // singular or plural wording to suit the count.
  const string warnings =
      "md5sum: WARNING: 4 lines are improperly formatted\n"
      "md5sum: WARNING: 1 listed file could not be read\n"
      "md5sum: WARNING: 1 computed checksum did NOT match\n";
  run_result r = run_applet({"md5sum", "-c", "list"}, in_dir);
  EXPECT_EQ(r.out, report);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("gone"), string::npos) << r.err;
  EXPECT_NE(r.err.find(warnings), string::npos) << r.err;
  // The same lines through coreutils: the same report.
  EXPECT_EQ(run_command({"md5sum", "-c", "list"}, in_dir).out, report);

  // --quiet drops the four OK lines but keeps the failures.
  r = run_applet({"md5sum", "-c", "--quiet", "list"}, in_dir);
  EXPECT_EQ(r.out, "b: FAILED\ngone: FAILED open or read\n");
  // With --status the exit status alone tells of the failure.
  r = run_applet({"md5sum", "-c", "--status", "list"}, in_dir);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  r = run_applet({"md5sum", "-cw", "list"}, in_dir);
  EXPECT_NE(r.err.find("md5sum: list: 7: improperly formatted MD5 checksum line\n"), string::npos) << r.err;

  // Only good and malformed lines: 0, unless --strict.
  write_file(dir + "/mixed", a + "  a\nnonsense\n");
  expect_case({{"md5sum", "-c", "mixed"}, "a: OK\n", "md5sum: WARNING: 1 line is improperly formatted\n", 0}, in_dir);
  expect_case({{"md5sum", "-c", "--strict", "mixed"}, "a: OK\n", "md5sum: WARNING: 1 line is improperly formatted\n", 1},
              in_dir);
  write_file(dir + "/missing", a + "  a\n" + a + "  gone\n");
  // The absent file leaves no report line, no message and no trace in the status.
  expect_case({{"md5sum", "-c", "--ignore-missing", "missing"}, "a: OK\n", "", 0}, in_dir);
  // Nothing to check: a clear message, status 1.
  expect_case({{"md5sum", "-c"}, "", "md5sum: standard input: no properly formatted checksum lines found\n", 1},
              with_input("binary\x01\xff\n\0junk"));
  expect_case({{"sha1sum", "-c", "a"}, "", "sha1sum: a: no properly formatted checksum lines found\n", 1}, in_dir);
  // An MD5 list is malformed for SHA-256.
  write_file(dir + "/md5list", a + "  a\n");
  // An MD5 digest has 32 hex digits where SHA-256 needs 64, so no line is left to check.
  expect_case({{"sha256sum", "-c", "md5list"}, "", "sha256sum: md5list: no properly formatted checksum lines found\n", 1},
              in_dir);
}

TEST(Checksums, BadInput) {
  string dir = make_temp_dir();
  run_options in_dir;
  in_dir.cwd = dir;
  write_file(dir + "/a", "abc");
  // The good file stands between two failing operands: its digest must still be printed, and the
  // status must still be 1.
  run_result r = run_applet({"sha256sum", "nosuch", "a", "."}, in_dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  a\n");
  EXPECT_NE(r.err.find("nosuch"), string::npos) << r.err;
  EXPECT_NE(r.err.find("Is a directory"), string::npos) << r.err;
  EXPECT_EQ(run_applet({"md5sum", "-Z"}).status, 1);
  expect_case({{"md5sum"}, "d41d8cd98f00b204e9800998ecf8427e  -\n", "", 0}, with_input(""));
}

}  // namespace
