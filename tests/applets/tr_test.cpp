// tr: translation, deletion, squeezing, complements, ranges, classes,
// repeats and escapes against coreutils on the shared inputs, and the
// sets it refuses.
#include <string>
#include "tests/applets/text_fixture.h"

namespace {

using std::string;

const std::vector<std::vector<string>> tr_cases = {
    {"a-z", "A-Z"}, {"-d", "a-z"}, {"-s", "l"}, {"-c", "a-z", "x"}, {"-cd", "a-z\\n"}, {"-ds", "l", "o"},
    {"-s", "a-z", "A-Z"}, {"[:lower:]", "[:upper:]"}, {"[:upper:]", "[:lower:]"}, {"-d", "[:punct:][:space:]"},
    {"-d", "\\000\\200\\377"}, {"\\t ", "_"}, {"a-z", "[x*]"}, {"a-z", "[x*3]y"}, {"lo", "[a*]b"}, {"[=l=]", "L"},
    {"-c", "[:alnum:]\\n", "[_*]"}, {"\\\\", "x"}, {"abc", "xy"}, {"-s", "[:space:]"}, {"-C", "a-z", "\\n"},
    {"a\\-z", "XYZ"}, {"-", "x"}, {"\\r", "\\n"}, {"-d", "\\r"}, {"\\0-\\377", "[a*10][b*010]c"},
    {"-cs", "[:print:]", "?"}, {"[:digit:][:xdigit:]", "0-9a-f"}, {"-d", "[:cntrl:]"}, {"-s", "\\n"},
};

TEST(Tr, MatchesCoreutils) {
  std::vector<text_input> inputs = text_inputs();
  for (size_t i = 0; i < inputs.size(); i++)
    for (size_t c = 0; c < tr_cases.size(); c++)
      if (table_case_runs(i + c)) expect_same_as_coreutils("tr", tr_cases[c], {}, inputs[i].label, inputs[i].data);
}

TEST(Tr, LongLines) {
  string line(10 * 1024 * 1024, 'a');
  line[12345] = 'b';
  string out = line;
  for (char& c : out) c = c == 'a' ? 'A' : c;
  EXPECT_EQ(run_applet({"tr", "a", "A"}, with_input(line + "\n")).out, out + "\n");
  EXPECT_EQ(run_applet({"tr", "-s", "a"}, with_input(line)).out, "aba");
}

TEST(Tr, BadSets) {
  for (const applet_case& c : std::vector<applet_case>{
           {{"tr", "[:foo:]", "x"}, "", "tr: invalid character class 'foo'\n", 1},
           {{"tr", "z-a", "x"}, "", "tr: range-endpoints of 'z-a' are in reverse collating sequence order\n", 1},
           {{"tr", "a", ""}, "", "tr: when not truncating set1, string2 must be non-empty\n", 1},
           {{"tr", "-d", "a", "b"}, "", "tr: extra operand 'b'\n", 1},
           {{"tr", "a"}, "", "tr: missing operand after 'a'\n", 1},
           {{"tr", "ab", "[x*][y*]"}, "", "tr: only one [c*] repeat construct may appear in string2\n", 1},
           {{"tr", "ab", "[x*09]"}, "", "tr: invalid repeat count '09' in [c*n] construct\n", 1},
           {{"tr", "[=ab=]", "x"}, "", "tr: ab: equivalence class operand must be a single character\n", 1},
       })
    expect_case(c, with_input("abc\n"));
  for (const auto& argv : std::vector<std::vector<string>>{{"tr"}, {"tr", "a", "b", "c"}, {"tr", "-x", "a"}}) {
    run_result r = run_applet(argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: tr"), string::npos);
  }
}

}  // namespace
