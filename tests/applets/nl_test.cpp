// nl: numbering styles, formats, widths, separators, start and increment
// against coreutils on the shared inputs; logical pages (sections, their
// styles, delimiters, -p) and runs of empty lines (-l); refused styles and
// formats.
#include "tests/applets/text_fixture.h"

TEST(Nl, MatchesCoreutils) {
  expect_table_as_coreutils("nl", {{}, {"-ba"}, {"-bn"}, {"-bp^l"}, {"-b", "pa.*e"}, {"-nln"}, {"-nrz", "-w3"},
                                   {"-s", ": "}, {"-v", "5", "-i", "3"}, {"-w", "1"}, {"-v", "-2"}});
  std::string a = write_input("1\n2\n", "a");
  expect_same_as_coreutils("nl", {}, {a, a}, "numbering goes on across files");
  // Two logical pages, a section begun twice, a body with no header, runs
  // of empty lines, lines that are nearly delimiters, other delimiters.
  std::string pages = write_input(
      "\\:\\:\\:\nhead\n\n\n\\:\\:\nbody\n\n\n\n\nbody\n\\:\nfoot\n\\:\\:\\:\n\\:\\:\\: \nh\n\\:\\:\n"
      "b\n\\:\\:\nb\n\\:\\:\\:\\:\n@@\nx\n@@@@\ny\nab\nabab\nz\n@:@:\nw\n");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"-p"}, {"-ha", "-fa"}, {"-ha", "-fa", "-p", "-v3", "-i2"}, {"-ba", "-l2"}, {"-ba", "-l3", "-p"},
           {"-hphead", "-fpfoot", "-bn"}, {"-ht", "-ft"}, {"-d@@"}, {"-d@"}, {"-dab"}, {"-da"}, {"-d", ""}})
    expect_same_as_coreutils("nl", args, {pages}, "logical pages");
  std::string blanks = write_input("a\n\n\n", "blanks");
  expect_same_as_coreutils("nl", {"-ba", "-l2"}, {blanks, blanks}, "a run of empty lines goes on across files");
  for (const applet_case& c : std::vector<applet_case>{
           {{"nl", "-hx"}, "", "nl: invalid header numbering style 'x'\n", 1},
           {{"nl", "-l0"}, "", "nl: invalid line number of blank lines '0'\n", 1},
           {{"nl", "-bx"}, "", "nl: invalid line numbering style 'x'\n", 1},
           {{"nl", "-nxx"}, "", "nl: invalid line number format 'xx'\n", 1},
           {{"nl", "-v", "1x"}, "", "nl: invalid starting line number '1x'\n", 1},
           {{"nl", "-w", "0"}, "", "nl: invalid line number field width '0'\n", 1},
           {{"nl", "-bp\\("}, "", "nl: bad regex '\\(': Unmatched ( or \\(\n", 1},
       })
    expect_case(c, with_input("x\n"));
}
