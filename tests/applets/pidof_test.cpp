// pidof: in a PID namespace of its own, the ids of a program's
// processes, newest first, with -s and -o.
#include "tests/applets/harness.h"

namespace {

TEST(Pidof, InItsOwnNamespace) {
  if (!running_as_root()) GTEST_SKIP() << "needs root for a PID namespace";
  // bash is process 1; the sleeps are 2, 3 and 4.
  run_result r = run_command({"unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "bash", "-c",
                              "P=(" + applet_command("pidof") + ")\nsleep 30 & sleep 30 & sleep 30 &\n"
                              // (each is bash until it has started sleep)
                              "for p in 2 3 4; do for i in $(seq 400); do\n"
                              "  [[ $(readlink /proc/$p/exe) == *sleep ]] && break; sleep 0.05\ndone; done\n"
                              "for o in '' -s '-o 3' '-o 2,4 -o 3'; do \"${P[@]}\" $o sleep; echo \"status $?\"; done\n"
                              "\"${P[@]}\" bash; \"${P[@]}\" -o %PPID bash; echo \"status $?\"; \"${P[@]}\" pidof; echo \"status $?\"\n"});
  EXPECT_EQ(r.out, "4 3 2\nstatus 0\n4\nstatus 0\n4 2\nstatus 0\nstatus 1\n1\nstatus 1\nstatus 1\n") << r.err;
}

}  // namespace
