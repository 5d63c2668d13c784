// nl: numbering styles, formats, widths, separators, start and increment
// against coreutils on the shared inputs; refused styles and formats.
#include "tests/applets/text_fixture.h"

TEST(Nl, MatchesCoreutils) {
  expect_table_as_coreutils("nl", {{}, {"-ba"}, {"-bn"}, {"-bp^l"}, {"-b", "pa.*e"}, {"-nln"}, {"-nrz", "-w3"},
                                   {"-s", ": "}, {"-v", "5", "-i", "3"}, {"-w", "1"}, {"-v", "-2"}});
  std::string a = write_input("1\n2\n", "a");
  expect_same_as_coreutils("nl", {}, {a, a}, "numbering goes on across files");
  for (const applet_case& c : std::vector<applet_case>{
           {{"nl", "-bx"}, "", "nl: invalid line numbering style 'x'\n", 1},
           {{"nl", "-nxx"}, "", "nl: invalid line number format 'xx'\n", 1},
           {{"nl", "-v", "1x"}, "", "nl: invalid starting line number '1x'\n", 1},
           {{"nl", "-w", "0"}, "", "nl: invalid line number field width '0'\n", 1},
           {{"nl", "-bp\\("}, "", "nl: bad regex '\\(': Unmatched ( or \\(\n", 1},
       })
    expect_case(c, with_input("x\n"));
}
