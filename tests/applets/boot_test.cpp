// The boot road: the tree that scripts/mkroot assembles (the installed
// build and rootfs/), booted by scripts/boot, as root and as an ordinary
// user, and driven through scripts/console as scripts/run does. The cases
// that need the shell (rcS, the console shell) skip without the sh applet.
#include <cmath>
#include "tests/applets/boot_fixture.h"

TEST(Boot, AsAnOrdinaryUserThroughAUserNamespace) {
  REQUIRE_BOOT();
  if (run_command({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "unshare", "--user",
                   "--map-root-user", "true"})
          .status != 0)
    GTEST_SKIP() << "this machine lets no ordinary user make a user namespace";
  booted_system sys;
  sys.inittab("::sysinit:/bin/echo booted as a user\n::once:/sbin/poweroff\n");
  // The user's own tree, as scripts/run makes it for them.
  ASSERT_EQ(run_command({"chown", "-R", "65534:65534", sys.root}).status, 0);
  ASSERT_EQ(chown(sys.root.substr(0, sys.root.rfind('/')).c_str(), 65534, 65534), 0);
  sys.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  sys.console_owner = 65534;
  sys.host = false;
  sys.boot();
  EXPECT_TRUE(sys.expect("\nbooted as a user\r\n")) << sys.transcript();
  EXPECT_TRUE(sys.expect("\rRequesting system poweroff\r\n")) << sys.transcript();
  EXPECT_EQ(sys.wait_end(), 130) << sys.transcript();
}

TEST(Boot, RcsRunsInShBeforeTheConsoleShell) {
  REQUIRE_BOOT();
  REQUIRE_SH();
  booted_system sys;
  // rootfs/'s table: rcS, then the console's askfirst shell reading
  // /etc/profile. This rcS only says it ran, and how.
  sys.file("/etc/init.d/rcS", "#!/bin/sh\nfor word in rcS ran; do echo -n \"$word \"; done; echo \"as $0\"\n", 0755);
  sys.boot();
  EXPECT_TRUE(sys.expect("\nrcS ran as /etc/init.d/rcS\r\n")) << sys.transcript();
  ASSERT_TRUE(sys.expect("Please press Enter to activate this console. ")) << sys.transcript();
  sys.type("\n");
  // The login shell's banner, then /etc/profile's welcome and prompt.
  EXPECT_TRUE(sys.expect("built-in shell (ash)\r\n")) << sys.transcript();
  EXPECT_TRUE(sys.expect("Welcome to Tessera.")) << sys.transcript();
  ASSERT_TRUE(sys.expect("tessera# ")) << sys.transcript();
  sys.type("x=console; echo from the $x\n");
  EXPECT_TRUE(sys.expect("from the console\r\n")) << sys.transcript();
  EXPECT_TRUE(sys.expect("tessera# ")) << sys.transcript();
  sys.type("poweroff\n");
  EXPECT_TRUE(sys.expect("\rThe system is going down NOW!\r\n")) << sys.transcript();
  EXPECT_TRUE(sys.expect("\rRequesting system poweroff\r\n")) << sys.transcript();
  EXPECT_EQ(sys.wait_end(), 130) << sys.transcript();
}

TEST(Boot, ScriptedConsoleRunsStandardInputAndPowersOff) {
  REQUIRE_BOOT();
  REQUIRE_SH();
  // As scripts/run with standard input not a terminal: scripts/console
  // presses Enter, sends the commands, then poweroff.
  booted_system sys;
  sys.file("/etc/init.d/rcS", "#!/bin/sh\necho rcS done\n", 0755);
  run_options opts;
  opts.input = "echo one; echo two\nfor word in three; do echo $word; done\n";
  std::vector<std::string> argv = {"python3", TESSERA_SOURCE_DIR "/scripts/console", TESSERA_SOURCE_DIR "/scripts/boot"};
#ifdef __SANITIZE_ADDRESS__
  argv.push_back("--proc");  // as booted_system::boot() does
#endif
  argv.push_back(sys.root);
  run_result r = run_command(argv, opts);
  EXPECT_EQ(r.status, 130) << r.out << r.err;
  std::string order[] = {"rcS done\r\n", "Please press Enter", "one\r\ntwo\r\n", "three\r\n", "Requesting system poweroff"};
  size_t at = 0;
  for (auto& text : order) {
    size_t found = r.out.find(text, at);
    EXPECT_NE(found, std::string::npos) << text << "\n" << r.out;
    if (found != std::string::npos) at = found + text.size();
  }
}

// Booted by root, the guest still has no power over the machine: setting
// the clock, loading a module, clearing the kernel log and remounting one
// of the machine's file systems all fail. They run only once the test has
// seen init in a user namespace of its own, so a boot that lost it fails
// here without touching the machine.
TEST(Boot, AsRootTheGuestCannotActOnTheMachine) {
  REQUIRE_BOOT();
  auto clock_offset = [] {
    timespec real, mono;
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    return (double)(real.tv_sec - mono.tv_sec) + (double)(real.tv_nsec - mono.tv_nsec) / 1e9;
  };
  double offset = clock_offset();
  booted_system sys;
  sys.file("/bad.ko", "not a module\n");
  sys.file("/powers.pl", perl_script(R"PL(
system("/bin/mount", "-t", "proc", "proc", "/proc");
for my $command (["/bin/date", "-s", "2001-01-01 00:00:00"], ["/sbin/insmod", "/bad.ko"], ["/bin/dmesg", "-c"],
                 ["/bin/mount", "-o", "remount", "none", "/host/usr"]) {
  system(@$command);
  print "$command->[0] ", $? ? "failed" : "succeeded", "\n";
}
)PL"), 0755);
  sys.inittab("::askfirst:/powers.pl\n");
  sys.boot();
  pid_t init = sys.init_pid();
  ASSERT_GT(init, 0) << sys.transcript();
  std::string own = booted_system::link_of(getpid(), "ns/user"), guest = booted_system::link_of(init, "ns/user");
  ASSERT_FALSE(guest.empty());
  ASSERT_NE(guest, own) << "init runs in the machine's user namespace";
  ASSERT_TRUE(sys.expect("Please press Enter to activate this console. ")) << sys.transcript();
  sys.type("\n");
  for (const char* line : {"date: cannot set date: Operation not permitted\r\n", "/bin/date failed\r\n",
                           "/sbin/insmod failed\r\n", "dmesg: klogctl: Operation not permitted\r\n",
                           "/bin/dmesg failed\r\n", "mount: permission denied. (are you root?)\r\n",
                           "/bin/mount failed\r\n"})
    EXPECT_TRUE(sys.expect(line)) << line << sys.transcript();
  EXPECT_LT(std::abs(clock_offset() - offset), 5.0) << "the machine's clock changed";
}
