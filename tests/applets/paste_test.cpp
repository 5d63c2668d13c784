// paste: side by side and serially, delimiter lists with escapes, files
// of unequal length and standard input named more than once, against coreutils.
#include "tests/applets/text_fixture.h"

TEST(Paste, MatchesCoreutils) {
  std::string a = write_input("a\nb\nc\n", "a"), b = write_input("1\n2", "b"), e = write_input("", "e");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"-s"}, {"-d", ","}, {"-d", "\\t,\\n"}, {"-d", "\\0x"}, {"-d", "\\\\"}, {"-s", "-d", ":;"}, {"-d", ""}})
    for (const auto& files : std::vector<std::vector<std::string>>{{a, b}, {b, a, e}, {a}, {e}, {a, "-", b}})
      expect_same_as_coreutils("paste", args, files, "paste", "in1\nin2\nin3\n");
  expect_same_as_coreutils("paste", {}, {"-", "-"}, "standard input twice", "1\n2\n3\n4\n5\n");
  expect_same_as_coreutils("paste", {"-s"}, {}, "CRLF", "a\r\nb\r\n");
  for (const text_input& in : text_inputs()) {
    std::string f = write_input(in.data);
    expect_same_as_coreutils("paste", {}, {f, f}, in.label);
    expect_same_as_coreutils("paste", {"-s"}, {f}, in.label);
  }
  run_result r = run_applet({"paste", a, "/nonexistent"});
  EXPECT_EQ(r.out, "a\t\nb\t\nc\t\n");
  EXPECT_EQ(r.status, 1);
}
