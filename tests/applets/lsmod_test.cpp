// lsmod: an empty line, then /proc/modules as it is. Loaded modules:
// guest_kernel_test.cpp.
#include <fstream>
#include <sstream>
#include "tests/applets/harness.h"

TEST(lsmod, shows_proc_modules) {
  std::ifstream in("/proc/modules");
  run_result r = run_applet({"lsmod", "ignored"});
  if (!in) {
    // No module support in this kernel: no such file.
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.err, "lsmod: can't open '/proc/modules': No such file or directory\n");
    EXPECT_EQ(r.status, 1);
    return;
  }
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(r.out, "\n" + text.str());
  EXPECT_EQ(r.status, 0);
}
