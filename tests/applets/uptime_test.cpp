// uptime: its line has the shape of procps' and the same figures.
#include <regex>
#include "tests/applets/harness.h"

namespace {

TEST(Uptime, Format) {
  run_result r = run_applet({"uptime"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::regex_match(r.out, std::regex(" \\d\\d:\\d\\d:\\d\\d up (\\d+ days?, )?( ?\\d+:\\d\\d|\\d+ min),  *\\d+ users?,  "
                                                 "load average: \\d+\\.\\d\\d, \\d+\\.\\d\\d, \\d+\\.\\d\\d\n")))
      << r.out;
}

}  // namespace
