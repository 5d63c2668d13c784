// wc: every count and their mixes against coreutils on the shared inputs,
// on files and standard input (the column widths follow the same rule),
// several files with a total, long lines, and where words differ on purpose.
#include <string>
#include "tests/applets/text_fixture.h"

namespace {

using std::string;

TEST(Wc, MatchesCoreutils) {
  size_t index = 0;  // of the spread under an emulator (table_case_runs)
  for (const text_input& in : text_inputs()) {
    index++;
    // Words of binary input differ on purpose (below).
    bool printable = string(in.label) != "binary" && string(in.label) != "NUL bytes";
    string file = write_input(in.data);
    std::vector<std::vector<string>> arg_sets = {{"-l"}, {"-c"}, {"-m"}, {"-L"}, {"-lc"}, {"-cl"}, {"-Lm"}};
    if (printable) arg_sets.insert(arg_sets.end(), {{}, {"-w"}, {"-lwcmL"}});
    for (const auto& args : arg_sets) {
      if (!table_case_runs(index++)) continue;
      expect_same_as_coreutils("wc", args, {file}, in.label);
      expect_same_as_coreutils("wc", args, {}, string(in.label) + " (standard input)", in.data);
    }
  }
}

TEST(Wc, SeveralFilesAndTotals) {
  string a = write_input("1\n2\n3\n", "a"), b = write_input(string(123456, 'x'), "b");
  for (const auto& args : std::vector<std::vector<string>>{{}, {"-l"}, {"-c"}, {"-L"}, {"-w", "-c"}}) {
    expect_same_as_coreutils("wc", args, {a, b}, "two files");
    expect_same_as_coreutils("wc", args, {a, "-", b}, "with standard input", "x y\n");
    expect_same_as_coreutils("wc", args, {a, "/nonexistent", b}, "a missing file");
  }
}

TEST(Wc, LongLines) {
  string line(10 * 1024 * 1024, 'x');
  line[5] = ' ';
  line[77] = '\t';
  run_result r = run_applet({"wc", "-lwcL"}, with_input(line + "\n" + line));
  EXPECT_EQ(r.out, "      1       6 20971521 10485762\n");
}

// A word is a run of bytes other than white space, as POSIX has it;
// coreutils 9.1 in the C locale lets unprintable bytes start no word.
TEST(Wc, WordsOfUnprintableBytes) {
  expect_case({{"wc", "-w"}, "4\n", "", 0}, with_input(string("\x01 \x80 a\0b \0\n", 10)));
}

TEST(Wc, BadInput) {
  run_result r = run_applet({"wc", "-x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Usage: wc"), string::npos);
  r = run_applet({"wc", "/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "wc: read error: /: Is a directory\n");
}

}  // namespace
