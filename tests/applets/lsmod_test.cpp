// lsmod: an empty line, then /proc/modules as it is, read from a made-up
// /proc in a mount namespace of its own (the machine's list changes as
// modules come and go). Loaded modules: guest_kernel_test.cpp.
#include "tests/applets/harness.h"

TEST(lsmod, shows_proc_modules) {
  if (!running_as_root()) GTEST_SKIP() << "needs root for a mount namespace";
  const std::string modules =
      "softdog 16384 0 - Live 0x0000000000000000\n"
      "watchdog 40960 1 softdog, Live 0xffffffffc0a1b000 (E)\n";
  // MODULES empty: a /proc without the file, as on a kernel without modules.
  auto lsmod_with = [](const std::string& text) {
    std::string script = "mount -t tmpfs fake /proc || exit 99\n";
    if (!text.empty()) script += "printf '%s' \"$1\" > /proc/modules\n";
    script += "shift; exec \"$@\"";
    std::vector<std::string> argv = {"unshare", "--mount", "sh", "-c", script, "sh", text};
    for (auto& word : emulator_prefix()) argv.push_back(word);
    argv.insert(argv.end(), {applet_path("lsmod"), "ignored"});
    return run_command(argv);
  };
  run_result r = lsmod_with(modules);
  EXPECT_EQ(r.out, "\n" + modules);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  r = lsmod_with("");
  EXPECT_EQ(r.out, "\n");
  EXPECT_EQ(r.err, "lsmod: can't open '/proc/modules': No such file or directory\n");
  EXPECT_EQ(r.status, 1);
}
