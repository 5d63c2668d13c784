// uname: each field against coreutils' uname, and refused arguments.
#include "tests/applets/harness.h"

namespace {

TEST(Uname, MatchesCoreutils) {
  // (Under user-mode emulation the machine is the emulated one.)
  bool emulated = !emulator_prefix().empty();
  for (const char* option : {"-s", "-n", "-r", "-v", "-m", "-snrvm", "-rs"}) {
    if (emulated && std::string(option).find('m') != std::string::npos) continue;
    run_result ours = run_applet({"uname", option}), theirs = run_command({"uname", option});
    EXPECT_EQ(ours.out, theirs.out) << option;
    EXPECT_EQ(ours.status, 0) << option;
  }
  EXPECT_EQ(run_applet({"uname"}).out, "Linux\n");
  // -o names the system "Linux" (coreutils says "GNU/Linux", the C
  // library it is built on); -a is everything, ending with it.
  EXPECT_EQ(run_applet({"uname", "-o"}).out, "Linux\n");
  std::string all = run_applet({"uname", "-snrvm"}).out;
  EXPECT_EQ(run_applet({"uname", "-a"}).out, all.substr(0, all.size() - 1) + " Linux\n");
  run_result r = run_applet({"uname", "extra"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Usage: uname"), std::string::npos);
}

}  // namespace
