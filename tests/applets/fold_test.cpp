// fold: widths in columns and bytes, breaks at blanks, tabs, backspaces
// and carriage returns, against coreutils on the shared inputs.
#include "tests/applets/text_fixture.h"

TEST(Fold, MatchesCoreutils) {
  expect_table_as_coreutils("fold", {{}, {"-w", "5"}, {"-w", "1"}, {"-s", "-w", "7"}, {"-b", "-w", "3"},
                                     {"-bs", "-w", "4"}, {"-w", "9"}});
  std::string f = write_input("a\tb\tc\td\n\bxyz\babcdefgh\rijklmnop\nword word wordwordword  w\n");
  for (const auto& args : std::vector<std::vector<std::string>>{{"-w", "6"}, {"-s", "-w", "6"}, {"-b", "-w", "6"}, {"-w", "3"}})
    expect_same_as_coreutils("fold", args, {f}, "tabs and backspaces");
  std::string line(10 * 1024 * 1024, 'x');
  run_result r = run_applet({"fold", "-w", "1000000"}, with_input(line));
  EXPECT_EQ(r.out.size(), line.size() + 10);
  for (const auto& argv : std::vector<std::vector<std::string>>{{"fold", "-w", "0"}, {"fold", "-w", "x"}}) {
    run_result bad = run_applet(argv);
    EXPECT_EQ(bad.status, 1) << argv[2];
    EXPECT_NE(bad.err, "") << argv[2];
  }
}
