// comm: the three columns and their suppression against coreutils,
// unended last lines and empty files.
#include "tests/applets/text_fixture.h"

// Runs comm and coreutils' comm over the same sorted inputs, 8 sets of flags by 6 pairs of files,
// then pins usage errors and a missing file to exact expectations.
TEST(Comm, MatchesCoreutils) {
  std::string a = write_input("apple\nbanana\ncherry\nfig\n", "a"), b = write_input("banana\ncarrot\nfig\nzebra", "b");
  // c and d differ only in the carriage return of their first line, so "a" must not pair up while
  // "b" must.
  std::string e = write_input("", "e"), c = write_input("a\r\nb\r\n", "c"), d = write_input("a\nb\r\n", "d");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"-1"}, {"-2"}, {"-3"}, {"-12"}, {"-13"}, {"-23"}, {"-123"}})
    for (const auto& files : std::vector<std::vector<std::string>>{{a, b}, {b, a}, {a, e}, {e, b}, {a, a}, {c, d}})
      expect_same_as_coreutils("comm", args, files, "comm");
  // Here fig is common, apple is only in the first input, and banana, carrot and the unended zebra
  // only in b.
  expect_same_as_coreutils("comm", {}, {"-", b}, "standard input", "apple\nfig\n");
  // One operand, three operands and an unknown flag.
  for (const auto& argv : std::vector<std::vector<std::string>>{{"comm", a}, {"comm", a, b, a}, {"comm", "-4", a, b}}) {
    run_result r = run_applet(argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: comm"), std::string::npos);
  }
  run_result r = run_applet({"comm", a, "/nonexistent"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "comm: can't open '/nonexistent': No such file or directory\n");
}
