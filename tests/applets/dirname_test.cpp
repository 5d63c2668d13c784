// dirname: paths against coreutils, several at once, and no operand.
#include "tests/applets/text_fixture.h"

TEST(Dirname, MatchesCoreutils) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"/usr/lib/libc.so"}, {"/usr/lib/"}, {"/"}, {"//"}, {"///x"}, {""}, {"a"}, {"a//b///"}, {"/a"},
           {"a/b", "c", "/d/e/"}, {"--", "-x/y"}, {"."}, {".."}, {"../a"}})
    expect_same_as_coreutils("dirname", args, {}, "dirname");
  // The missing operand is checked apart from the table: status 1 and a usage line somewhere in
  // the error output, whatever text surrounds it.
  run_result r = run_applet({"dirname"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Usage: dirname"), std::string::npos);
}
