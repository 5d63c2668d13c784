// chroot: refusals, and (as root, in a throwaway mount namespace) a new
// root that holds the machine's /usr, running a program and the shell.
#include <fstream>
#include <string>
#include "tests/applets/harness.h"

namespace {

using std::string;

TEST(Chroot, Refusals) {
  run_result r = run_applet({"chroot"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Usage: chroot NEWROOT"), string::npos);
  if (running_as_root()) {
    expect_case({{"chroot", "/nonexistent"}, "",
                 "chroot: can't change root directory to /nonexistent: No such file or directory\n", 1});
    expect_case({{"chroot", "/", "/nonexistent/prog"}, "",
                 "chroot: can't execute '/nonexistent/prog': No such file or directory\n", 1});
  } else {
    expect_case({{"chroot", "/"}, "", "chroot: can't change root directory to /: Operation not permitted\n", 1});
  }
}

TEST(Chroot, RunsInNewRoot) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to change the root directory";
  string root = make_temp_dir();
  std::ofstream(root + "/marker") << "inside\n";
  string chroot;
  for (const string& e : emulator_prefix()) chroot += "'" + e + "' ";
  chroot += "'" + applet_path("chroot") + "'";
  // The new root borrows /usr (and the merged /bin and /lib links) by bind mounts.
  string setup = "set -e; cd '" + root + "'; mkdir -p usr; for d in bin sbin lib lib32 lib64; do "
                 "if [ -L /$d ] && [ ! -L $d ]; then ln -s \"$(readlink /$d)\" $d; fi; done; mount --bind /usr usr; ";
  run_options o;
  o.input = "echo from the shell; cat /marker\n";
  run_result prog = run_command(
      {"unshare", "--mount", "sh", "-c", setup + chroot + " '" + root + "' /bin/sh -c 'pwd; cat /marker'"});
  EXPECT_EQ(prog.out, "/\ninside\n");
  EXPECT_EQ(prog.status, 0) << prog.err;
  o.env = {"SHELL=/bin/sh"};
  run_result shell = run_command({"unshare", "--mount", "sh", "-c", setup + "exec " + chroot + " '" + root + "'"}, o);
  EXPECT_EQ(shell.out, "from the shell\ninside\n");
  EXPECT_EQ(shell.status, 0) << shell.err;
}

}  // namespace
