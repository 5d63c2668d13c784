// sort: every key form and global option against coreutils sort
// (LC_ALL=C) on a generated table, random key fields, -g on
// floating-point numbers, -R, the
// external merge under a small -S, -m, -c and -C, -o onto its own input,
// -z, and refused keys and options.
#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include "tests/applets/harness.h"

namespace {

using std::string;

void write_file(const string& path, const string& data) { std::ofstream(path, std::ios::binary) << data; }

// Rows of five fields of numbers, sizes, months, versions and words,
// separated by blanks of varying width or by ':'.
string make_table(unsigned seed, int rows) {
  static const char* const words[] = {"a",   "B",   "c",     "ab",     "Ab",       " x",       "10",       "9",
                                      "-3",  "0",   "-0",    "1.5",    "01.50",    "2K",       "1M",       "3k",
                                      "-2G", "",    "x-1.10", "x-1.9", "v2.0~rc1", "v2.0",     "\x01z",    "a,b",
                                      "1e3", "+4",  ".5",    "-.5",    "007",      "\xe9t\xe9", "z\x7f",   "Zz"};
  static const char* const months[] = {"Jan", "feb", "MAR", " apr", "May", "jun", "xyz", "", "Dec", "DECEMBER"};
  static const char* const seps[] = {" ", "  ", "\t", ":", " \t"};
  std::mt19937 random(seed);
  string table;
  for (int i = 0; i < rows; i++) {
    string sep = seps[random() % 5];
    for (int f = 0; f < 3; f++) table += words[random() % 32] + sep;
    table += months[random() % 10] + sep + std::to_string((int)(random() % 2001) - 1000) + "\n";
  }
  return table;
}

void expect_like_coreutils(const std::vector<string>& options, const run_options& in_dir, const string& file) {
  std::vector<string> argv = {"sort"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(file);
  run_result ours = run_applet(argv, in_dir);
  argv.insert(argv.begin(), {"env", "LC_ALL=C"});
  run_result gnu = run_command(argv, in_dir);
  string shown = join_words(options);
  EXPECT_TRUE(ours.out == gnu.out) << "differs from coreutils: sort " << shown;
  EXPECT_EQ(ours.status, gnu.status) << shown << ours.err;
}

TEST(Sort, EveryKeyFormMatchesCoreutils) {
  string dir = make_temp_dir();
  write_file(dir + "/table", make_table(1, 2000));
  run_options in_dir;
  in_dir.cwd = dir;
  const std::vector<std::vector<string>> option_sets = {
      {},          {"-r"},          {"-n"},           {"-nr"},          {"-f"},          {"-d"},
      {"-i"},      {"-M"},          {"-h"},           {"-V"},           {"-b"},          {"-u"},
      {"-s"},      {"-fu"},         {"-nu"},          {"-df"},          {"-k2"},         {"-k2,2"},
      {"-k2n"},    {"-k2,2n"},      {"-k3,3r"},       {"-k1.2,1.3"},    {"-k2b,2"},      {"-k2,2b"},
      {"-k1.2b"},  {"-k2.2b,2.3b"}, {"-t:", "-k2"},   {"-t:", "-k2,2n"}, {"-t:", "-k3,3", "-k1,1r"},
      {"-k4M"},    {"-k4,4M", "-k5n"}, {"-k5n", "-s"}, {"-k5nr", "-u"}, {"-k2h"},       {"-k3V"},
      {"-k1,1V", "-r"}, {"-k2.3,2.1"}, {"-k9"},        {"-k9,9", "-k1"}, {"-t:", "-k9"}, {"-b", "-k2"},
      {"-k2,3f"},  {"-k1d,1"},      {"-z"},           {"-k1.100"},      {"-k2,2.100"},   {"-n", "-k3,3"},
      {"-t", "\t", "-k2,2"},        {"-k3,3i", "-u"}, {"-r", "-k2,2", "-s"}, {"-k5,5n", "-k1,1", "-u"},
      {"-g"},      {"-gr"},         {"-k5g"},         {"-k2,2g", "-s"}, {"-t:", "-k3,3g", "-k1,1"},
  };
  for (const auto& options : option_sets) expect_like_coreutils(options, in_dir, "table");
  // Past the size that is sorted in one block: the merges above it, stable or not.
  write_file(dir + "/big", make_table(6, 10000));
  for (const auto& options : std::vector<std::vector<string>>{{}, {"-r"}, {"-u"}, {"-n"}, {"-k2,2", "-s"}, {"-k5n", "-s", "-r"}})
    expect_like_coreutils(options, in_dir, "big");
}

TEST(Sort, RandomKeysMatchCoreutils) {
  string dir = make_temp_dir();
  write_file(dir + "/table", make_table(2, 1000));
  run_options in_dir;
  in_dir.cwd = dir;
  std::mt19937 random(3);
  const char* const letters[] = {"", "", "n", "r", "f", "b", "d", "h", "M", "V", "nr", "fb", "i", "g"};
  for (int i = 0; i < 40; i++) {
    std::vector<string> options;
    if (random() % 2) options.push_back("-t:");
    if (random() % 4 == 0) options.push_back("-s");
    for (int k = 1 + random() % 2; k--;) {
      string key = std::to_string(1 + random() % 6);
      if (random() % 2) key += "." + std::to_string(1 + random() % 4);
      key += letters[random() % 14];
      if (random() % 3) {
        key += "," + std::to_string(1 + random() % 6);
        if (random() % 2) key += "." + std::to_string(random() % 4);
        key += letters[random() % 14];
      }
      options.push_back("-k" + key);
    }
    expect_like_coreutils(options, in_dir, "table");
  }
}

TEST(Sort, ExternalMergeAndMerge) {
  string dir = make_temp_dir();
  string table = make_table(4, 3000);
  write_file(dir + "/table", table);
  run_options in_dir;
  in_dir.cwd = dir;
  in_dir.env = {"TMPDIR=" + dir};
  // A 16 KiB limit makes some ten runs of this table, and more than
  // sixteen of the doubled one, which merges in two passes.
  write_file(dir + "/double", table + table);
  for (const auto& options : std::vector<std::vector<string>>{
           {"-S", "16K"}, {"-S", "16K", "-u"}, {"-S", "16K", "-k5n", "-s"}, {"-S", "20000b", "-r", "-k2,2"}})
    for (const char* file : {"table", "double"}) expect_like_coreutils(options, in_dir, file);
  // The temporary files are gone.
  EXPECT_EQ(run_command({"bash", "-c", "ls"}, in_dir).out, "double\ntable\n");

  // -m merges sorted inputs; with -u the first of equal lines stays.
  write_file(dir + "/s1", "a 1\nc 1\ne 1\n");
  write_file(dir + "/s2", "b 2\nc 2\nf 2");
  expect_case({{"sort", "-m", "s1", "s2"}, "a 1\nb 2\nc 1\nc 2\ne 1\nf 2\n", "", 0}, in_dir);
  expect_case({{"sort", "-m", "-u", "-k1,1", "s2", "s1"}, "a 1\nb 2\nc 2\ne 1\nf 2\n", "", 0}, in_dir);
}

TEST(Sort, CheckAndOutput) {
  string dir = make_temp_dir();
  run_options in_dir;
  in_dir.cwd = dir;
  write_file(dir + "/sorted", "a\nb\nb\nc\n");
  write_file(dir + "/unsorted", "a\nc\nb\n");
  expect_case({{"sort", "-c", "sorted"}, "", "", 0}, in_dir);
  expect_case({{"sort", "-c", "unsorted"}, "", "sort: unsorted:3: disorder: b\n", 1}, in_dir);
  expect_case({{"sort", "-C", "unsorted"}, "", "", 1}, in_dir);
  expect_case({{"sort", "-cu", "sorted"}, "", "sort: sorted:3: disorder: b\n", 1}, in_dir);
  expect_case({{"sort", "-c", "-r", "unsorted"}, "", "sort: unsorted:2: disorder: c\n", 1}, in_dir);
  expect_case({{"sort", "-c", "sorted", "unsorted"}, "", "sort: extra operand 'unsorted' not allowed with -c\n", 2},
              in_dir);

  // -o onto its own input, keeping the file's mode; -m too.
  write_file(dir + "/own", "3\n1\n2\n");
  run_command({"chmod", "640", dir + "/own"});
  expect_case({{"sort", "-o", "own", "own"}, "", "", 0}, in_dir);
  EXPECT_EQ(run_command({"bash", "-c", "cat own; stat -c %a own; ls"}, in_dir).out,
            "1\n2\n3\n640\nown\nsorted\nunsorted\n");
  expect_case({{"sort", "-m", "-o", "sorted", "sorted", "unsorted"}, "", "", 0}, in_dir);
  EXPECT_EQ(run_command({"cat", "sorted"}, in_dir).out, "a\na\nb\nb\nc\nc\nb\n");
  // A failed sort leaves the old output whole and no temporary file.
  run_result r = run_applet({"sort", "-o", "own", "missing"}, in_dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(run_command({"bash", "-c", "cat own; ls"}, in_dir).out, "1\n2\n3\nown\nsorted\nunsorted\n");
}

TEST(Sort, OddInput) {
  // No final newline, NUL bytes, CRLF, an empty input, long lines.
  expect_case({{"sort"}, "a\nb\n", "", 0}, with_input("b\na"));
  expect_case({{"sort"}, "", "", 0}, with_input(""));
  expect_case({{"sort"}, string("a\0b\na\0c\n", 8), "", 0}, with_input(string("a\0c\na\0b\n", 8)));
  expect_case({{"sort"}, "a\nb\r\n", "", 0}, with_input("b\r\na\n"));
  expect_case({{"sort", "-z"}, string("a\nb\0c\0", 6), "", 0}, with_input(string("c\0a\nb", 5)));
  expect_case({{"sort", "-k3,3", "-k1,1"}, "a\nb x\nc x y\n", "", 0}, with_input("c x y\nb x\na\n"));
  string big(5 * 1024 * 1024, 'q');
  run_result r = run_applet({"sort", "-S", "16K"}, with_input(big + "r\n" + big + "\na\n"));
  EXPECT_TRUE(r.out == "a\n" + big + "\n" + big + "r\n") << "lines of 5 MiB";
  EXPECT_EQ(r.status, 0) << r.err;
}

// Numbers past 64 bits, fractions that differ late, and things that are
// not numbers, against coreutils.
TEST(Sort, NumbersMatchCoreutils) {
  string dir = make_temp_dir();
  write_file(dir + "/numbers",
             "12345678901234567890\n12345678901234567891\n-12345678901234567890\n-99999999999999999999\n"
             "999999999999999\n1000000000000000\n-999999999999999.9999\n0.0001\n-0.0001\n0\n-0\n1.0001\n"
             "1.0002\n1.000\n\n-\n.\n-.\n 5\n\t-3\n1e3\n+4\n0.5 a\n.5 b\n");
  run_options in_dir;
  in_dir.cwd = dir;
  for (const auto& options : std::vector<std::vector<string>>{{"-n"}, {"-nr"}, {"-nu"}, {"-ns"}, {"-n", "-S", "16K"}})
    expect_like_coreutils(options, in_dir, "numbers");
  // -g: exponents, hexadecimal, infinities, one NaN of each sign, words;
  // all within a double's range and precision, which is a long double's on 32-bit ARM.
  write_file(dir + "/floats", "1e3\n1E-3\n0x1p4\n-inf\ninf\nnan\n-nan\nabc\n\n 2.5\n+7\n-0\n0\n1e-300\n1e300\n"
                              "3.000001\n3\n.5x\n-1.5e+2\n0x10\n10\n");
  for (const auto& options : std::vector<std::vector<string>>{{"-g"}, {"-gr"}, {"-gs"}, {"-g", "-S", "16K"}, {"-k1g", "-k1r"}})
    expect_like_coreutils(options, in_dir, "floats");
}

// -R: a permutation of the input in which equal keys are neighbours, and
// another one in the next run.
TEST(Sort, RandomOrder) {
  string input;
  for (int i = 0; i < 400; i++) input += "k" + std::to_string(i % 50) + " " + std::to_string(i) + "\n";
  auto lines_of = [](const string& text) {
    std::vector<string> lines;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != string::npos; at = nl + 1) lines.push_back(text.substr(at, nl - at));
    return lines;
  };
  std::vector<string> sorted_input = lines_of(input);
  std::sort(sorted_input.begin(), sorted_input.end());
  run_result first = run_applet({"sort", "-R", "-k1,1"}, with_input(input));
  run_result second = run_applet({"sort", "-R", "-k1,1"}, with_input(input));
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out, second.out);
  std::vector<string> lines = lines_of(first.out), sorted = lines;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, sorted_input);
  // Each key's lines come together, in the order of their second field's bytes.
  std::vector<string> keys_seen;
  for (size_t i = 0; i < lines.size(); i++) {
    string key = lines[i].substr(0, lines[i].find(' '));
    if (i && key == lines[i - 1].substr(0, lines[i - 1].find(' '))) {
      EXPECT_LT(lines[i - 1], lines[i]);
      continue;
    }
    EXPECT_EQ(std::count(keys_seen.begin(), keys_seen.end(), key), 0) << key << " comes in two places";
    keys_seen.push_back(key);
  }
  EXPECT_EQ(keys_seen.size(), 50u);
  EXPECT_NE(run_applet({"sort", "-R"}, with_input(input)).out, run_applet({"sort", "-R"}, with_input(input)).out);
  expect_case({{"sort", "-Ru"}, "x\n", "", 0}, with_input("x\nx\nx\n"));
  expect_case({{"sort", "-Rn"}, "", "sort: incompatible ordering options\n", 2}, with_input("x\n"));
}

TEST(Sort, BadUsage) {
  for (const applet_case& c : std::vector<applet_case>{
           {{"sort", "-k0"}, "", "sort: invalid key '0': fields and characters count from 1\n", 2},
           {{"sort", "-k1.0"}, "", "sort: invalid key '1.0': fields and characters count from 1\n", 2},
           {{"sort", "-k1,0"}, "", "sort: invalid key '1,0': fields count from 1\n", 2},
           {{"sort", "-kx"}, "", "sort: invalid key 'x'\n", 2},
           {{"sort", "-k1q"}, "", "sort: invalid key '1q'\n", 2},
           {{"sort", "-t", "ab"}, "", "sort: multi-character tab 'ab'\n", 2},
           {{"sort", "-S", "10X"}, "", "sort: invalid -S argument '10X'\n", 2},
       })
    expect_case(c, with_input("x\n"));
  EXPECT_EQ(run_applet({"sort", "-Q"}).status, 2);
  run_result r = run_applet({"sort", "/nonexistent/file"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("/nonexistent/file"), string::npos);
  r = run_applet({"sort", "-S", "16K", "-T", "/nonexistent"}, with_input(make_table(5, 2000)));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("/nonexistent"), string::npos);
}

}  // namespace
