// join: pairs, unpaired lines, output lists with empty fields, other
// separators and join fields, groups of equal keys, against coreutils.
#include "tests/applets/text_fixture.h"

// Each option set runs through the applet and coreutils on the same files, so the expected text
// comes from coreutils and not from this test.
TEST(Join, MatchesCoreutils) {
  // Keys repeat on both sides: b twice in a, d twice in b, so plain join gives b 2 y, b 3 y, d 4
  // w, d 4 v. The last line of b has no newline on purpose.
  std::string a = write_input("a 1\nb 2\nb 3\nd 4\n", "a"), b = write_input("a x\nb y\nc z\nd w\nd v", "b");
  std::string c = write_input("k:1:2\nm::3\n", "c"), d = write_input("k:A\nm:B\nn:C\n", "d");
  std::string blanks = write_input("  a   1\t2\n b x\n", "blanks"), e = write_input("", "e");
  // Fields 1.5 and 2.5 are in none of these lines, so they test empty output, filled in where -e
  // is given.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"-a1"}, {"-a", "2"}, {"-v1"}, {"-v", "2"}, {"-a1", "-a2", "-e", "NA", "-o", "0,1.2,2.2"},
           {"-o", "2.2,1.2"}, {"-v1", "-v2"}, {"-a1", "-o", "1.1,2.5"}, {"-e", "E", "-o", "1.5"}, {"-o", "1.2 2.2"}})
    for (const auto& files : std::vector<std::vector<std::string>>{{a, b}, {b, a}, {a, e}, {blanks, b}})
      expect_same_as_coreutils("join", args, files, "join");
  // With -a2 the second set gives k:2:A, m:3:B and n:-:C, the last being an unpaired line whose
  // field 1.3 becomes the -e text.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-t:"}, {"-t", ":", "-a2", "-o", "0,1.3,2.2", "-e", "-"}, {"-t:", "-1", "1", "-2", "1"}, {"-t", ""}})
    expect_same_as_coreutils("join", args, {c, d}, "join -t");
  // by2 is sorted on its second field, as join needs for -1 2; the key is printed first, giving a
  // x 1.
  std::string by2 = write_input("x a\ny b\n", "by2"), by1 = write_input("a 1\nb 2\n", "by1");
  expect_same_as_coreutils("join", {"-1", "2"}, {by2, by1}, "join -1");
  expect_same_as_coreutils("join", {"-2", "2", "-o", "0,2.1"}, {by1, by2}, "join -2");
  expect_same_as_coreutils("join", {}, {"-", b}, "standard input", "b 9\nd 8\n");
}

// The operands are a readable file, so the options alone cause these errors.
TEST(Join, BadOptions) {
  std::string a = write_input("a 1\n");
  for (const applet_case& c : std::vector<applet_case>{
           {{"join", "-a", "3", a, a}, "", "join: invalid file number: '3'\n", 1},
           {{"join", "-t", "ab", a, a}, "", "join: multi-character tab 'ab'\n", 1},
           {{"join", "-o", "3.1", a, a}, "", "join: invalid field specifier: '3.1'\n", 1},
           {{"join", "-1", "0", a, a}, "", "join: number 0 is not in 1..4294967295 range\n", 1},
       })
    expect_case(c);
  run_result r = run_applet({"join", a});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Usage: join"), std::string::npos);
}
