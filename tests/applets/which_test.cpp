// which: the first or every executable of a name along PATH.
#include "tests/applets/harness.h"

namespace {

TEST(Which, SearchesPath) {
  std::string d = make_temp_dir();
  ASSERT_EQ(run_command({"sh", "-c", "cd '" + d + "' && mkdir -p a b c/tool && printf '#!/bin/sh\\n' > a/tool && "
                                     "cp a/tool b/tool && cp a/tool b/only && chmod +x a/tool b/tool b/only && touch a/plain"})
                .status,
            0);
  run_options opts;
  opts.env = {"PATH=" + d + "/c:" + d + "/a::" + d + "/b"};
  opts.cwd = d + "/b";
  const std::vector<applet_case> cases = {
      {{"which", "tool"}, d + "/a/tool\n", "", 0},
      // A folder of that name and a file without x are passed over; an
      // empty folder in PATH is the current one.
      {{"which", "-a", "tool"}, d + "/a/tool\n./tool\n" + d + "/b/tool\n", "", 0},
      {{"which", "plain", "only"}, "./only\n", "", 1},
      {{"which", "./only", "../a/plain"}, "./only\n", "", 1},
      {{"which", "missing"}, "", "", 1},
  };
  for (const auto& c : cases) expect_case(c, opts);
}

}  // namespace
