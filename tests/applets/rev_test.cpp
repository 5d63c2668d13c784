// rev: each line reversed, on the shared inputs (an unended last line
// stays unended), and long lines.
#include "tests/applets/text_fixture.h"

TEST(Rev, ReversesEachLine) {
  for (const text_input& in : text_inputs()) {
    std::string want, line;
    for (char c : in.data) {
      if (c == '\n') want += std::string(line.rbegin(), line.rend()) + "\n", line.clear();
      else line += c;
    }
    want += std::string(line.rbegin(), line.rend());
    EXPECT_EQ(run_applet({"rev"}, with_input(in.data)).out, want) << in.label;
    EXPECT_EQ(run_applet({"rev", write_input(in.data)}).out, want) << in.label;
  }
  std::string big(10 * 1024 * 1024, 'a');
  big[0] = 'b';
  EXPECT_EQ(run_applet({"rev"}, with_input(big + "\n")).out, std::string(big.rbegin(), big.rend()) + "\n");
  run_result r = run_applet({"rev", "/nonexistent"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "rev: can't open '/nonexistent': No such file or directory\n");
}
