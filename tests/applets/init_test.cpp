// init as process 1 of a booted tree: the table and its order, askfirst,
// respawn, reload, Ctrl-Alt-Del, restart, the fallbacks, and process 1
// surviving crash loops, signal floods, orphans and a fatal error. The
// tables run tessera's applets and the machine's programs (under /host)
// directly, so only the cases that need shell syntax need the sh applet.
// The power commands and the shutdown lines are in halt_test.cpp.
#include <sys/sysmacros.h>
#include "tests/applets/boot_fixture.h"
#include "tests/applets/proc_fixture.h"

// A respawned program that stays, to find init's table running.
static const std::string sleeper = host_sleep + " 1000";

TEST(Init, NotProcessOneShowsUsage) {
  REQUIRE_NAMESPACES();
  // In a PID namespace of its own, init is process 2 under bash; -q sends
  // SIGHUP to that process 1, which ignores it.
  applet_path("init");
  std::string d = make_temp_dir();
  run_result r = run_in_pid_namespace(d, R"SH(
run init; echo "status $?"
run init 5 extra; echo "status $?"
run init -q; echo "q $?"
setpriv --reuid=65534 --regid=65534 --clear-groups $EMU "$APPLETS/init" -q; echo "nobody q $?"
)SH");
  EXPECT_EQ(r.out, "status 1\nstatus 1\nq 0\nnobody q 1\n");
  // Not allowed to signal process 1: said so, not reported as done.
  EXPECT_EQ(r.err, usage_text("init", "") + usage_text("init", "") + "init: Operation not permitted\n");
}

TEST(Init, RunsTheTableInItsOrder) {
  REQUIRE_BOOT();
  booted_system sys;
  // sysinit comes last in the file but runs first, and init waits for it
  // (it takes a while) before the wait entry; once entries are not waited
  // for; respawn entries start after them.
  sys.file("/sysinit.pl", perl_script("select(undef, undef, undef, 0.5); print \"sysinit done\\n\";"), 0755);
  sys.inittab("::once:/bin/echo once ran\n"
              "::wait:/bin/echo wait ran\n"
              "::respawn:" + sleeper + "\n"
              "::once:" + host_program("env") + "\n"
              "# a comment line, then an empty one\n\n"
              "::sysinit:/sysinit.pl\n");
  sys.boot();
  EXPECT_TRUE(sys.expect("init started: Tessera v1.15.2 (2012-02-02 14:22:54 EST)\r\n")) << sys.transcript();
  EXPECT_TRUE(sys.expect("sysinit done")) << sys.transcript();
  EXPECT_TRUE(sys.expect("wait ran")) << sys.transcript();
  EXPECT_TRUE(sys.expect("once ran")) << sys.transcript();
  pid_t init = sys.init_pid();
  ASSERT_GT(init, 0) << sys.transcript();
  EXPECT_GT(sys.wait_child(init, sleeper), 0) << sys.transcript();
  // The environment init sets up; a pty console is a serial one.
  for (const char* line : {"HOME=/\r\n", "PATH=/sbin:/usr/sbin:/bin:/usr/bin:/gw/bin\r\n",
                           "LD_LIBRARY_PATH=/lib:/gw/lib\r\n", "SHELL=/bin/sh\r\n", "USER=root\r\n",
                           "TERM=vt102\r\n"})
    EXPECT_NE(sys.console.find(std::string("\n") + line), std::string::npos) << line << sys.transcript();
  EXPECT_EQ(sys.console.find("RUNLEVEL="), std::string::npos);
  // Process listings show only "init".
  EXPECT_EQ(booted_system::cmdline_of(init), "init");
  // Each start is logged, and so is each reaped respawn entry.
  EXPECT_NE(sys.console.find("\rstarting pid "), std::string::npos);
  EXPECT_NE(sys.console.find(", tty '': '/sysinit.pl'\r\n"), std::string::npos);
}

TEST(Init, SerialConsoleTerminalType) {
  REQUIRE_BOOT();
  // A pty is no virtual console: "linux" or nothing becomes vt102, any
  // other TERM stays.
  const std::pair<std::string, std::string> cases[] = {
      {"TERM=linux", "TERM=vt102"}, {"TERM=screen", "TERM=screen"}, {"HOME=/root", "TERM=vt102"}};
  for (auto& [given, seen] : cases) {
    booted_system sys;
    sys.inittab("::once:" + host_program("env") + "\n");
    sys.boot({}, {given});
    EXPECT_TRUE(sys.expect("\n" + seen + "\r\n")) << given << sys.transcript();
  }
}

TEST(Init, AskfirstWaitsForEnter) {
  REQUIRE_BOOT();
  // Inherited descriptors, and the console init opens itself ($CONSOLE):
  // opened non-blocking, it must be blocking again for the wait.
  for (std::vector<std::string> env : {std::vector<std::string>{}, {"CONSOLE=/dev/console"}}) {
    booted_system sys;
    sys.inittab("::askfirst:/bin/echo activated\n");
    sys.boot({}, env);
    ASSERT_TRUE(sys.expect("\r\nPlease press Enter to activate this console. ")) << sys.transcript();
    sys.read_for(1.5);
    EXPECT_EQ(sys.console.find("activated\r\n"), std::string::npos) << sys.transcript();
    sys.type("\n");
    EXPECT_TRUE(sys.expect("\nactivated\r\n")) << sys.transcript();
    // Then it asks again.
    EXPECT_TRUE(sys.expect("Please press Enter to activate this console. ")) << sys.transcript();
  }
}

TEST(Init, LogLinesLeaveThePromptStanding) {
  REQUIRE_BOOT();
  // A crashing entry logs every second while the console asks: the prompt
  // ends its line, so no log line starts on it.
  booted_system sys;
  sys.inittab("::askfirst:/bin/echo activated\n::respawn:" + host_program("false") + "\n");
  sys.boot();
  ASSERT_TRUE(sys.expect("\r\nPlease press Enter to activate this console. \r\n")) << sys.transcript();
  EXPECT_TRUE(sys.expect(") exited. Scheduling for restart.\r\n")) << sys.transcript();
  EXPECT_TRUE(sys.expect(") exited. Scheduling for restart.\r\n")) << sys.transcript();
  sys.type("\n");
  EXPECT_TRUE(sys.expect("\nactivated\r\n")) << sys.transcript();
}

TEST(Init, RespawnsAboutOncePerSecond) {
  REQUIRE_BOOT();
  booted_system sys;
  sys.inittab("::respawn:/bin/echo tick\n");
  sys.boot();
  ASSERT_TRUE(sys.expect("\ntick\r\n")) << sys.transcript();
  double first = seconds_now();
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(sys.expect("\rprocess '/bin/echo tick' (pid ")) << sys.transcript();
    ASSERT_TRUE(sys.expect(") exited. Scheduling for restart.\r\n")) << sys.transcript();
    ASSERT_TRUE(sys.expect("\ntick\r\n")) << sys.transcript();
  }
  double took = seconds_now() - first;
  EXPECT_GT(took, 2.0) << "three restarts";
  EXPECT_LT(took, 8.0) << "three restarts";
}

TEST(Init, StopAndContinue) {
  REQUIRE_BOOT();
  booted_system sys;
  // The sleeper keeps init waiting for a child when the other has gone.
  sys.inittab("::respawn:/bin/echo tick\n::respawn:" + sleeper + "\n");
  sys.boot();
  ASSERT_TRUE(sys.expect("\ntick\r\n")) << sys.transcript();
  pid_t init = sys.init_pid();
  ASSERT_GT(init, 0);
  // Twice, stopped at another point of init's round each time.
  for (double settle : {0.0, 0.6}) {
    sys.read_for(settle);
    // Paused, nothing is restarted (one start may have been under way).
    ASSERT_EQ(kill(init, SIGTSTP), 0);
    sys.read_for(0.5);
    sys.cursor = sys.console.size();
    sys.read_for(2.5);
    EXPECT_EQ(sys.count("\ntick\r\n"), 0u) << sys.transcript();
    // Continued, the entry that ended meanwhile restarts, and again after
    // it ends.
    ASSERT_EQ(kill(init, SIGCONT), 0);
    for (int i = 0; i < 3; i++) EXPECT_TRUE(sys.expect("\ntick\r\n", 4)) << i << sys.transcript();
  }
}

TEST(Init, ReloadStopsWhatLeftTheTable) {
  REQUIRE_BOOT();
  booted_system sys;
  std::string kept = host_sleep + " 1001", dropped = host_sleep + " 1002";
  sys.inittab("::respawn:" + kept + "\n::respawn:" + dropped + "\n");
  sys.boot();
  pid_t init = sys.init_pid();
  ASSERT_GT(init, 0) << sys.transcript();
  pid_t kept_pid = sys.wait_child(init, kept), dropped_pid = sys.wait_child(init, dropped);
  ASSERT_GT(kept_pid, 0) << sys.transcript();
  ASSERT_GT(dropped_pid, 0) << sys.transcript();
  // The new table: one line kept, one gone, one new respawn line, and a
  // once line that a reload drops unrun.
  sys.inittab("::respawn:" + kept + "\n::respawn:/bin/echo new line\n::once:/bin/echo once after reload\n");
  ASSERT_EQ(kill(init, SIGHUP), 0);
  EXPECT_TRUE(sys.expect("\rreloading /etc/inittab\r\n")) << sys.transcript();
  EXPECT_TRUE(sys.expect("\nnew line\r\n")) << sys.transcript();
  double end = seconds_now() + 5;
  while (booted_system::state_of(dropped_pid) && booted_system::state_of(dropped_pid) != 'Z' && seconds_now() < end)
    sys.read_for(0.05);
  char state = booted_system::state_of(dropped_pid);
  EXPECT_TRUE(state == 0 || state == 'Z') << "the dropped program still runs";
  EXPECT_EQ(sys.wait_child(init, kept, 0), kept_pid) << "the kept program was restarted";
  sys.read_for(1.5);
  EXPECT_EQ(sys.wait_child(init, dropped, 0), -1) << "the dropped program came back";
  EXPECT_EQ(sys.console.find("once after reload\r\n"), std::string::npos) << sys.transcript();
}

TEST(Init, CtrlAltDelAndRestartWithoutEntry) {
  REQUIRE_BOOT();
  booted_system sys;
  sys.inittab("::ctrlaltdel:/bin/echo ctrl-alt-del pressed\n::respawn:" + sleeper + "\n");
  sys.boot();
  pid_t init = sys.init_pid();
  ASSERT_GT(init, 0);
  pid_t child = sys.wait_child(init, sleeper);
  ASSERT_GT(child, 0) << sys.transcript();
  ASSERT_EQ(kill(init, SIGINT), 0);
  EXPECT_TRUE(sys.expect("\nctrl-alt-del pressed\r\n")) << sys.transcript();
  // SIGQUIT without a restart entry changes nothing.
  ASSERT_EQ(kill(init, SIGQUIT), 0);
  ASSERT_EQ(kill(init, SIGINT), 0);
  EXPECT_TRUE(sys.expect("\nctrl-alt-del pressed\r\n")) << sys.transcript();
  EXPECT_EQ(sys.wait_child(init, sleeper, 0), child);
  EXPECT_EQ(sys.console.find("going down"), std::string::npos) << sys.transcript();
}

TEST(Init, RestartReplacesInitWithNoSignalBlocked) {
  REQUIRE_BOOT();
  booted_system sys;
  sys.file("/restart.pl", perl_script("use POSIX;\n"
                                      "my $old = POSIX::SigSet->new;\n"
                                      "sigprocmask(SIG_BLOCK, POSIX::SigSet->new, $old);\n"
                                      "print 'pid ', $$, ' blocked:', join(',', grep { $old->ismember($_) } 1 .. 64), \"\\n\";\n"),
           0755);
  sys.inittab("::restart:/restart.pl\n::shutdown:/bin/echo shutdown entry\n::respawn:" + sleeper + "\n");
  sys.boot();
  pid_t init = sys.init_pid();
  ASSERT_GT(init, 0);
  ASSERT_GT(sys.wait_child(init, sleeper), 0) << sys.transcript();
  ASSERT_EQ(kill(init, SIGQUIT), 0);
  EXPECT_TRUE(sys.expect("\nshutdown entry\r\n")) << sys.transcript();
  EXPECT_TRUE(sys.expect("\rThe system is going down NOW!\r\n")) << sys.transcript();
  EXPECT_TRUE(sys.expect("\rSent SIGTERM to all processes\r\n")) << sys.transcript();
  EXPECT_TRUE(sys.expect("\rSent SIGKILL to all processes\r\n")) << sys.transcript();
  EXPECT_TRUE(sys.expect("pid 1 blocked:\r\n")) << sys.transcript();
  // The new process 1 ends, and the namespace with it.
  EXPECT_EQ(sys.wait_end(), 0) << sys.transcript();
}

TEST(Init, MissingOrBrokenInittab) {
  REQUIRE_BOOT();
  // No table, or one that cannot be read (said so): the built-in one.
  // rcS first, then the console asks for Enter; each virtual console that
  // this tree lacks is reported once, not at every round.
  for (bool unreadable : {false, true}) {
    booted_system sys;
    unlink((sys.root + "/etc/inittab").c_str());
    if (unreadable) mkdir((sys.root + "/etc/inittab").c_str(), 0755);
    sys.file("/etc/init.d/rcS", perl_script("print \"rcS ran\\n\";"), 0755);
    sys.boot();
    if (unreadable) {
      EXPECT_TRUE(sys.expect("\rcan't read /etc/inittab: Is a directory\r\n")) << sys.transcript();
    }
    EXPECT_TRUE(sys.expect("\nrcS ran\r\n")) << sys.transcript();
    size_t after_rcs = sys.cursor;
    EXPECT_TRUE(sys.expect("Please press Enter to activate this console. ")) << sys.transcript();
    sys.read_for(2.5);
    sys.cursor = after_rcs;
    for (const char* vc : {"/dev/vc/2", "/dev/vc/3", "/dev/vc/4"})
      EXPECT_EQ(sys.count(std::string("\rcan't open ") + vc + ": No such file or directory\r\n"), 1u)
          << vc << sys.transcript();
    EXPECT_EQ(sys.console.find("rcS ran"), sys.console.rfind("rcS ran"));
  }
  {
    // Bad lines are reported by their physical line number and skipped;
    // the same command on the same terminal twice is one entry; a command
    // or terminal too long to keep whole is refused, not cut.
    booted_system sys;
    sys.inittab("::bogus:/bin/echo x\n"          // 1: unknown action
                "only:two\n"                     // 2: too few fields
                "::once: \t\n"                   // 3: no command
                "::once:/bin/echo joined \\\n"   // 4-5: one logical line
                "line # a comment\n"
                "::once:/bin/echo twice\n"       // 6
                "::wait:/bin/echo twice\n"       // 7: the same entry, now wait
                "tty9::wait:/bin/echo on tty9\n" // 8: its terminal is missing
                "::respawn\n"                    // 9: too few fields
                "::once:/bin/echo " + std::string(250, 'y') + "\n"  // 10: 267 characters
                + std::string(30, 't') + "::once:/bin/echo long terminal\n"  // 11
                "::once:/bin/echo last\n");
    sys.boot();
    for (int line : {1, 2, 3, 9, 10, 11})
      EXPECT_TRUE(sys.expect("\rBad inittab entry at line " + std::to_string(line) + "\r\n")) << line << sys.transcript();
    EXPECT_TRUE(sys.expect("\ntwice\r\n")) << sys.transcript();
    EXPECT_TRUE(sys.expect("\rcan't open /dev/tty9: No such file or directory\r\n")) << sys.transcript();
    sys.read_for(1.5);
    EXPECT_EQ(sys.count("\ntwice\r\n"), 0u) << sys.transcript();
    EXPECT_NE(sys.console.find("\njoined line\r\n"), std::string::npos) << sys.transcript();
    EXPECT_NE(sys.console.find("\nlast\r\n"), std::string::npos) << sys.transcript();
    EXPECT_EQ(sys.console.find("\nx\r\n"), std::string::npos) << sys.transcript();
    EXPECT_EQ(sys.console.find("yyy"), sys.console.rfind("yyy")) << "only the line's echo" << sys.transcript();
    EXPECT_EQ(sys.console.find("long terminal\r\n"), std::string::npos) << sys.transcript();
  }
  {
    // A console that cannot be opened: said on the one init has, which it
    // keeps.
    booted_system sys;
    sys.inittab("::once:/bin/echo still here\n");
    sys.boot({}, {"CONSOLE=/dev/nonexistent"});
    EXPECT_TRUE(sys.expect("\rcan't open /dev/nonexistent: No such file or directory\r\n")) << sys.transcript();
    EXPECT_TRUE(sys.expect("\nstill here\r\n")) << sys.transcript();
  }
}

// Failures at shutdown: a command that cannot run, one that fails on a
// full file system. init goes on with the next entry, unmounts (seen in
// init's mount table during the shutdown's second of grace) and powers off.
TEST(Init, ShutdownGoesOnPastFailures) {
  REQUIRE_BOOT();
  booted_system sys;
  mkdir((sys.root + "/full").c_str(), 0755);
  sys.inittab("::sysinit:/bin/mount -t proc proc /proc\n"
              "::sysinit:/bin/mount -t tmpfs -o size=64k full /full\n"
              "::sysinit:/bin/dd if=/dev/zero of=/full/fill bs=4k\n"
              "::shutdown:/bin/dd if=/dev/zero of=/full/more count=1\n"
              "::shutdown:/nonexistent/program\n"
              "::shutdown:/bin/umount -a -r\n"
              "::respawn:" + sleeper + "\n");
  sys.boot();
  pid_t init = sys.init_pid();
  ASSERT_GT(init, 0) << sys.transcript();
  ASSERT_GT(sys.wait_child(init, sleeper), 0) << sys.transcript();
  EXPECT_NE(booted_system::proc_file(init, "mounts").find(" /full tmpfs "), std::string::npos);
  ASSERT_EQ(kill(init, SIGUSR2), 0);
  ASSERT_TRUE(sys.expect("\rThe system is going down NOW!\r\n")) << sys.transcript();
  std::string mounts = booted_system::proc_file(init, "mounts");
  EXPECT_NE(mounts.find(" /proc proc "), std::string::npos) << mounts;
  EXPECT_EQ(mounts.find(" /full "), std::string::npos) << mounts;
  EXPECT_EQ(sys.wait_end(), 130) << sys.transcript();
  sys.cursor = 0;
  for (const char* line : {"dd: writing '/full/fill': No space left on device\r\n",
                           "dd: writing '/full/more': No space left on device\r\n",
                           "\rcannot run '/nonexistent/program': No such file or directory\r\n",
                           "\rThe system is going down NOW!\r\n", "\rRequesting system poweroff\r\n"})
    EXPECT_TRUE(sys.expect(line, 0)) << line << sys.transcript();
}

TEST(Init, SingleUserModeIgnoresTheTable) {
  REQUIRE_BOOT();
  booted_system sys;
  sys.inittab("::once:/bin/echo from the table\n");
  sys.boot({"single"});
  pid_t init = sys.init_pid();
  ASSERT_GT(init, 0);
  if (build_has_applet("sh")) {
    EXPECT_GT(sys.wait_child(init, "-/bin/sh"), 0) << sys.transcript();
  } else {
    EXPECT_TRUE(sys.expect("\rcannot run '-/bin/sh': No such file or directory\r\n")) << sys.transcript();
    EXPECT_TRUE(sys.expect("\rcannot run '-/bin/sh'")) << "respawned" << sys.transcript();
  }
  EXPECT_EQ(sys.console.find("from the table"), std::string::npos) << sys.transcript();
}

TEST(Init, ShellSyntaxRunsThroughSh) {
  REQUIRE_BOOT();
  REQUIRE_SH();
  booted_system sys;
  // Through /bin/sh -c with "exec " in front: the shell expands, and a
  // list ends with its first command, which replaced the shell.
  sys.inittab("::wait:/bin/echo runlevel $RUNLEVEL\n::wait:/bin/echo one; /bin/echo two\n::wait:/bin/echo end\n");
  sys.boot({"3"});
  EXPECT_TRUE(sys.expect("\nrunlevel 3\r\n")) << sys.transcript();
  EXPECT_TRUE(sys.expect("\none\r\n")) << sys.transcript();
  EXPECT_TRUE(sys.expect("\nend\r\n")) << sys.transcript();
  EXPECT_EQ(sys.console.find("two\r\n"), std::string::npos) << sys.transcript();
}

// Orphaned grandchildren become init's and are reaped; a crash loop, a
// flood of SIGHUP and full reloads while entries run leave process 1 as
// it was.
TEST(Init, SurvivesOrphansCrashLoopsAndSignalFloods) {
  REQUIRE_BOOT();
  booted_system sys;
  sys.file("/orphans.pl", perl_script("for (1 .. 20) { if (!fork) { if (!fork) { select(undef, undef, undef, 0.3); exit 0 } exit 0 } }\n"
                                      "print \"orphans made\\n\";\n"),
           0755);
  std::string crasher = host_program("false");
  sys.inittab("::once:/orphans.pl\n::respawn:" + crasher + "\n::respawn:" + sleeper + "\n");
  sys.boot();
  pid_t init = sys.init_pid();
  ASSERT_GT(init, 0);
  pid_t child = sys.wait_child(init, sleeper);
  ASSERT_GT(child, 0) << sys.transcript();
  EXPECT_TRUE(sys.expect("\norphans made\r\n")) << sys.transcript();
  // 1000 reloads within about a second.
  for (int i = 0; i < 1000; i++) {
    ASSERT_EQ(kill(init, SIGHUP), 0);
    if (i % 50 == 0) sys.read_for(0.04);
  }
  sys.read_for(2.5);
  EXPECT_EQ(sys.wait_child(init, sleeper, 0), child) << "the unchanged entry was restarted";
  // The crash loop goes on at about once per second.
  size_t crashes = sys.count("\rprocess '" + crasher + "' (pid ");
  sys.read_for(2.2);
  size_t more = sys.count("\rprocess '" + crasher + "' (pid ") - crashes;
  EXPECT_GE(more, 1u) << sys.transcript();
  EXPECT_LE(more, 4u) << sys.transcript();
  // No zombie of the orphans stays: only the entries' programs remain (a
  // crashed one may wait a second for its reaping).
  std::vector<std::string> left;
  for (pid_t c : booted_system::children_of(init)) {
    std::string name = booted_system::comm_of(c);
    if (name != "sleep" && name != "false") left.push_back(name + " " + booted_system::state_of(c));
  }
  EXPECT_TRUE(left.empty()) << left.size() << " " << (left.empty() ? "" : left[0]);
  EXPECT_NE(booted_system::state_of(init), 'Z');
  EXPECT_FALSE(sys.ended()) << sys.transcript();
}

TEST(Init, FatalErrorSleepsAndStillShutsDown) {
  REQUIRE_BOOT();
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "a limit on the data size stops the sanitizer's own reservations";
#endif
  booted_system sys;
  sys.inittab("::respawn:" + sleeper + "\n");
  sys.data_limit = 32 << 20;
  sys.boot();
  pid_t init = sys.init_pid();
  ASSERT_GT(init, 0);
  ASSERT_GT(sys.wait_child(init, sleeper), 0) << sys.transcript();
  // A table line longer than init may allocate: "memory exhausted" on
  // the reload.
  std::string huge(48 << 20, 'x');
  sys.inittab("::once:/bin/echo " + huge + "\n");
  ASSERT_EQ(kill(init, SIGHUP), 0);
  ASSERT_TRUE(sys.expect("init: memory exhausted")) << sys.transcript();
  // A signal that ends the sleep early must not end process 1.
  ASSERT_EQ(kill(init, SIGHUP), 0);
  ASSERT_EQ(kill(init, SIGINT), 0);
  sys.read_for(1);
  EXPECT_FALSE(sys.ended()) << sys.transcript();
  EXPECT_NE(booted_system::state_of(init), 'Z');
  // A power-off request still works from its handler.
  ASSERT_EQ(kill(init, SIGUSR2), 0);
  EXPECT_TRUE(sys.expect("\rRequesting system poweroff\r\n")) << sys.transcript();
  EXPECT_EQ(sys.wait_end(), 130);
}

// A console shell has the console as its controlling terminal: job
// control works and Ctrl-C interrupts what runs in front. The shells here
// use init's own console, which init did not open as a controlling
// terminal (as on a real console, where opening /dev/console never makes
// it one): through the built-in table, in single-user mode and through an
// askfirst line without a terminal.
TEST(Init, ConsoleShellsControlTheirTerminal) {
  REQUIRE_BOOT();
  REQUIRE_SH();
  struct tty_case {
    const char* name;
    std::string inittab;  // "" for none
    std::vector<std::string> args;
    bool asks;
  };
  const tty_case cases[] = {{"built-in table", "", {}, true},
                            {"single-user", "::once:/bin/echo from the table\n", {"single"}, false},
                            {"askfirst", "::askfirst:-/bin/sh\n", {}, true},
                            // A daemon on the console first takes it not.
                            {"after a daemon", "::respawn:/bin/sleep 1000\n::askfirst:-/bin/sh\n", {}, true}};
  for (const tty_case& c : cases) {
    booted_system sys;
    if (c.inittab.empty()) unlink((sys.root + "/etc/inittab").c_str());
    else sys.inittab(c.inittab);
    sys.boot(c.args);
    if (c.asks) {
      ASSERT_TRUE(sys.expect("Please press Enter to activate this console. ")) << c.name << sys.transcript();
      sys.type("\n");
    }
    ASSERT_TRUE(sys.expect("tessera# ")) << c.name << sys.transcript();
    pid_t init = sys.init_pid();
    ASSERT_GT(init, 0) << c.name;
    pid_t shell = sys.wait_child(init, "-/bin/sh");
    ASSERT_GT(shell, 0) << c.name << sys.transcript();
    // With /proc, and the shell started again in the same process, so a
    // sanitizer finds what it needs there.
    sys.type("mount -t proc proc /proc 2>/dev/null; exec /bin/sh\n");
    ASSERT_TRUE(sys.expect("tessera# ")) << c.name << sys.transcript();
    sys.type("read pid name state ppid pgrp session tty rest < /proc/self/stat; echo \"tty_nr\" \"$tty\"\n");
    ASSERT_TRUE(sys.expect("tty_nr ")) << c.name << sys.transcript();
    size_t start = sys.cursor;
    ASSERT_TRUE(sys.expect("\r\n")) << c.name << sys.transcript();
    // The console's own device number, as /proc encodes it.
    struct stat console;
    ASSERT_EQ(fstat(sys.slave, &console), 0);
    unsigned major = ::major(console.st_rdev), minor = ::minor(console.st_rdev);
    EXPECT_EQ(sys.console.substr(start, sys.cursor - 2 - start),
              std::to_string((minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12)))
        << c.name << sys.transcript();
    sys.type("sleep 30\n");
    ASSERT_GT(sys.wait_child(shell, "sleep 30"), 0) << c.name << sys.transcript();
    sys.type("\x03");
    sys.type("echo \"status\" $?\n");
    EXPECT_TRUE(sys.expect("status 130\r\n")) << c.name << sys.transcript();
    EXPECT_EQ(sys.console.find("job control turned off"), std::string::npos) << c.name << sys.transcript();
  }
}
