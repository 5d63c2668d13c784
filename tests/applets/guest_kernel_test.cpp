// The road of a device, under a real kernel of the build's architecture
// (see guest.h): the run command's tree boots through its inittab, rcS and
// the console's askfirst shell; the test types at the serial console.
// Three boots in one run of qemu: the first checks the console (a
// controlling terminal, Ctrl-C), the modules, the watchdog, the kernel log
// and mounts, writes to the disk and reboots; the second finds the file
// and lets a killed watchdog reset the guest; the third powers off. At
// shutdown init unmounts everything, so the disk is clean at the end.
#include "tests/applets/guest.h"

namespace {

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) n++;
  return n;
}

// Field 7 of /proc/PID/stat, the controlling terminal's device number.
std::string tty_nr_of(const std::string& stat) {
  std::istringstream in(stat.substr(stat.rfind(')') + 1));
  std::string field;
  for (int i = 3; i <= 7; i++) in >> field;
  return field;
}

}  // namespace

TEST(guest_kernel, boots_works_reboots_resets_and_powers_off) {
  std::string why = guest_unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  std::string kernel = guest_kernel(why);
  if (kernel.empty()) GTEST_SKIP() << why;
  guest_system sys(kernel);
  // The test's files: the modules under /modules, one that is no module,
  // an ext2 image for a loop mount, the scripts of steps.
  run_result found = run_command({"bash", "-c",
                                  "set -e; cd \"$1\"; ln -s lib/modules/* modules; "
                                  "cp \"$(find \"$2\"/lib/modules -name dummy.ko | head -n 1)\" modules/; "
                                  "echo 'not an ELF object' > modules/not-elf.ko; "
                                  "truncate -s 1M img; mke2fs -q -t ext2 -F img",
                                  "files", sys.root, kernel});
  ASSERT_EQ(found.status, 0) << found.err;
  // x86-64's kernel has the watchdog core as a module of its own, which
  // softdog needs loaded first; the ARM kernels have it built in.
  struct stat st;
  bool watchdog_module = stat((sys.root + "/modules/watchdog.ko").c_str(), &st) == 0;
  std::vector<guest_step> load_softdog;
  if (watchdog_module) load_softdog.push_back({"insmod watchdog", {"/sbin/insmod", "/modules/watchdog.ko"}});

  std::vector<guest_step> first = {
      {"controlling terminal", {"/bin/cat", "/proc/self/stat"}},
      {"ps", {"/bin/ps"}},
      {"logger", {"/usr/bin/logger", "-t", "guest", "logged at boot"}},
      {"messages", {"/bin/cat", "/var/log/messages"}},
      {"klogd", {"/sbin/klogd"}},
      {"kernel marker", {"@write", "/dev/kmsg", "<4>tessera-klogd-marker"}},
      {"kernel messages", {"/bin/sh", "-c",
                           "for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do "
                           "grep tessera-klogd-marker /var/log/messages && exit; sleep 1; done"}},
      {"insmod not elf", {"/sbin/insmod", "/modules/not-elf.ko"}},
      {"insmod missing", {"/sbin/insmod", "/modules/missing.ko"}},
  };
  if (watchdog_module) first.push_back({"insmod needs its dependency", {"/sbin/insmod", "/modules/softdog.ko"}});
  first.insert(first.end(), load_softdog.begin(), load_softdog.end());
  std::vector<guest_step> more = {
      {"insmod softdog", {"/sbin/insmod", "/modules/softdog.ko", "soft_margin=7", "soft_reboot_cmd=echo hello there"}},
      {"lsmod", {"/sbin/lsmod"}},
      {"rmmod busy", {"/sbin/rmmod", "failover"}},
      {"rmmod not loaded", {"/sbin/rmmod", "no-such-module.ko"}},
      {"rmmod -a", {"/sbin/rmmod", "-a"}},
      {"insmod dummy", {"/sbin/insmod", "/modules/dummy.ko", "numdummies=3"}},
      {"dummy2 exists", {"/usr/bin/test", "-e", "/sys/class/net/dummy2"}},
      {"rmmod unused", {"/sbin/rmmod", "/modules/dummy.ko"}},
      {"dummy0 gone", {"/usr/bin/test", "-e", "/sys/class/net/dummy0"}},
      {"watchdog missing device", {"/sbin/watchdog", "/dev/no-watchdog"}},
      {"watchdog", {"/sbin/watchdog", "-T", "3500ms", "-t", "500ms", "/dev/watchdog"}},
      {"timeout programmed", {"/bin/cat", "/sys/class/watchdog/watchdog0/timeout"}},
      {"watchdog stopped", {"/usr/bin/killall", "-TERM", "watchdog"}},
      {"past the timeout", {"/bin/sleep", "5"}},
      {"insmod loop", {"/sbin/insmod", "/modules/loop.ko"}},
      {"mount image", {"/bin/mount", "/img", "/mnt"}},
      {"mounted", {"/bin/mount", "-t", "ext2"}},
      {"umount -d", {"/bin/umount", "-d", "/mnt"}},
      {"loop released", {"/bin/cat", "/sys/block/loop0/size"}},
      {"mount disk", {"/bin/mount", "/dev/vda", "/mnt"}},
      {"write to disk", {"@write", "/mnt/kept", "written before the reboot"}},
      {"marker", {"@write", "/dev/kmsg", "<6>tessera-marker-one"}},
      {"dmesg", {"/bin/dmesg"}},
      {"dmesg -c", {"/bin/dmesg", "-c", "-s", "100"}},
      {"dmesg after -c", {"/bin/dmesg"}},
      {"quiet message", {"@write", "/dev/kmsg", "<6>tessera-hidden"}},
      {"dmesg -n", {"/bin/dmesg", "-n", "8"}},
      {"loud message", {"@write", "/dev/kmsg", "<6>tessera-shown"}},
  };
  first.insert(first.end(), more.begin(), more.end());
  std::vector<guest_step> second = {
      {"mount disk again", {"/bin/mount", "-r", "/dev/vda", "/mnt"}},
      {"kept", {"/bin/cat", "/mnt/kept"}},
      {"umount disk", {"/bin/umount", "/mnt"}},
  };
  second.insert(second.end(), load_softdog.begin(), load_softdog.end());
  std::vector<guest_step> reset = {
      {"softdog again", {"/sbin/insmod", "/modules/softdog.ko"}},
      {"watchdog to kill", {"/sbin/watchdog", "-T", "2", "-t", "200ms", "/dev/watchdog"}},
      {"watchdog killed", {"/usr/bin/killall", "-KILL", "watchdog"}},
      {"waiting", {"/bin/sleep", "15"}},
      {"not reset", {"/bin/cat", "/proc/version"}},
  };
  second.insert(second.end(), reset.begin(), reset.end());
  sys.file("/first", steps_script(first) + "echo first steps over\n");
  sys.file("/second", steps_script(second));

  sys.boot();
  // The first boot: the console shell, with the console as its
  // controlling terminal, so Ctrl-C reaches what runs in the foreground.
  ASSERT_TRUE(sys.login()) << sys.transcript();
  sys.type("sh -c 'echo read\"\"y; exec sleep 100'\n");
  ASSERT_TRUE(sys.expect("ready", 60)) << sys.transcript();
  sys.read_for(1);
  sys.type("\003");
  EXPECT_TRUE(sys.expect("tessera# ", 30)) << sys.transcript();
  sys.type("echo \"sta\"\"tus $?\"\n");
  EXPECT_TRUE(sys.expect("status 130", 30)) << sys.transcript();
  ASSERT_TRUE(sys.expect("tessera# ", 30)) << sys.transcript();
  ASSERT_TRUE(sys.command("sh /first", 300)) << sys.transcript();
  EXPECT_TRUE(has(sys.console, "first steps over")) << sys.transcript();
  sys.type("reboot\n");
  // The second boot: the disk kept what was written; the watchdog, killed,
  // cannot disarm the device, and softdog resets the guest.
  ASSERT_TRUE(sys.login()) << sys.transcript();
  sys.type("sh /second\n");
  EXPECT_TRUE(sys.expect("softdog: Initiating system reboot", 120)) << sys.transcript();
  // The third boot ends with poweroff, and so does qemu.
  ASSERT_TRUE(sys.login()) << sys.transcript();
  sys.type("poweroff\n");
  EXPECT_EQ(sys.wait_end(120), 0) << sys.transcript();
  EXPECT_EQ(count_of(sys.console, "reboot: Power down"), 1u) << sys.transcript();
  // umount -a -r leaves the initramfs root alone: nothing to say of it.
  EXPECT_FALSE(has(sys.console, "umount:")) << sys.transcript();

  auto s = steps_of(sys.console);
  const std::string log = sys.transcript();
  EXPECT_NE(tty_nr_of(s["controlling terminal"].out), "0") << s["controlling terminal"].out;
  EXPECT_TRUE(has(s["ps"].out, "    1 root ")) << s["ps"].out;
  // The inittab's system log takes messages from the first prompt on.
  EXPECT_TRUE(has(s["messages"].out, " syslogd: started\n")) << s["messages"].out;
  EXPECT_TRUE(has(s["messages"].out, " guest: logged at boot\n")) << s["messages"].out;
  // klogd passes the kernel's messages on, at their level, as "kernel:".
  EXPECT_EQ(s["klogd"].status, 0) << s["klogd"].out;
  // (The kernel may put its time stamp in front: "[    4.15] ".)
  const std::string& passed_on = s["kernel messages"].out;
  size_t marker = passed_on.find("tessera-klogd-marker\n");
  size_t tag = marker == std::string::npos ? marker : passed_on.rfind(" kernel: ", marker);
  EXPECT_TRUE(tag != std::string::npos && passed_on.find('\n', tag) == marker + 20) << passed_on;

  if (watchdog_module) {
    EXPECT_EQ(s["insmod needs its dependency"].out,
              "insmod: can't insert '/modules/softdog.ko': unknown symbol in module, or unknown parameter\n");
    EXPECT_EQ(s["insmod needs its dependency"].status, 2);
    EXPECT_EQ(s["insmod watchdog"].status, 0) << log;
  }
  EXPECT_EQ(s["insmod not elf"].out, "insmod: can't insert '/modules/not-elf.ko': invalid module format\n");
  EXPECT_EQ(s["insmod not elf"].status, 8);
  EXPECT_EQ(s["insmod missing"].out, "insmod: can't insert '/modules/missing.ko': No such file or directory\n");
  EXPECT_EQ(s["insmod missing"].status, 254);
  EXPECT_EQ(s["insmod softdog"].status, 0) << log;

  // rcS loaded the virtio drivers, each after what it needs.
  EXPECT_EQ(s["lsmod"].out.substr(0, 1), "\n");
  EXPECT_TRUE(has(s["lsmod"].out, "\nsoftdog ")) << s["lsmod"].out;
  EXPECT_TRUE(has(s["lsmod"].out, "\nvirtio_blk ")) << s["lsmod"].out;
  EXPECT_TRUE(has(s["lsmod"].out, " virtio_net,")) << "net_failover is used by virtio_net\n" << s["lsmod"].out;
  EXPECT_EQ(s["rmmod busy"].out, "rmmod: can't unload 'failover': Resource temporarily unavailable\n");
  EXPECT_EQ(s["rmmod busy"].status, 1);
  EXPECT_EQ(s["rmmod not loaded"].out,
            "rmmod: can't unload 'no_such_module': unknown symbol in module, or unknown parameter\n");
  EXPECT_EQ(s["rmmod not loaded"].status, 1);
  EXPECT_EQ(s["rmmod -a"].out, "rmmod: removing all unused modules (-a) is not supported by the kernel\n");
  EXPECT_EQ(s["rmmod -a"].status, 1);
  EXPECT_EQ(s["insmod dummy"].status, 0) << log;
  EXPECT_EQ(s["dummy2 exists"].status, 0);
  EXPECT_EQ(s["rmmod unused"].status, 0) << s["rmmod unused"].out;
  EXPECT_EQ(s["dummy0 gone"].status, 1);

  EXPECT_EQ(s["watchdog missing device"].out,
            "watchdog: can't open '/dev/no-watchdog': No such file or directory\n");
  EXPECT_EQ(s["watchdog missing device"].status, 1);
  EXPECT_EQ(s["watchdog"].status, 0) << log;
  EXPECT_EQ(s["timeout programmed"].out, "3\n");
  EXPECT_EQ(s["watchdog stopped"].status, 0);
  EXPECT_EQ(s["past the timeout"].status, 0);

  EXPECT_EQ(s["insmod loop"].status, 0) << log;
  EXPECT_EQ(s["mount image"].status, 0) << log;
  EXPECT_TRUE(has(s["mounted"].out, "/dev/loop0 on /mnt type ext2 (rw,relatime")) << s["mounted"].out;
  EXPECT_EQ(s["umount -d"].status, 0) << log;
  EXPECT_EQ(s["loop released"].out, "0\n");
  EXPECT_EQ(s["mount disk"].status, 0) << log;
  EXPECT_EQ(s["write to disk"].status, 0) << log;

  // The quoted parameter reached the module whole (softdog shows it).
  EXPECT_TRUE(has(s["dmesg"].out, "soft_reboot_cmd=echo hello there")) << s["dmesg"].out;
  EXPECT_TRUE(has(s["dmesg"].out, "tessera-marker-one")) << s["dmesg"].out;
  EXPECT_TRUE(has(s["dmesg -c"].out, "tessera-marker-one")) << s["dmesg -c"].out;
  EXPECT_FALSE(has(s["dmesg after -c"].out, "tessera-marker-one")) << s["dmesg after -c"].out;
  EXPECT_EQ(s["dmesg after -c"].status, 0);
  EXPECT_EQ(s["dmesg -n"].status, 0);
  // At console level 8 the kernel prints the message itself; before, the
  // console (quiet) did not show it.
  EXPECT_TRUE(has(log, "tessera-shown")) << log;
  EXPECT_FALSE(has(s["quiet message"].out, "tessera-hidden")) << log;
  EXPECT_FALSE(has(log, "] tessera-hidden")) << log;
  // The first watchdog was stopped in time: the one reset is the second's.
  EXPECT_EQ(count_of(sys.console, "softdog: Initiating system reboot"), 1u) << log;

  EXPECT_EQ(s["kept"].out, "written before the reboot\n") << log;
  EXPECT_EQ(s["umount disk"].status, 0) << log;
  EXPECT_EQ(s["watchdog to kill"].status, 0) << log;
  EXPECT_EQ(s["watchdog killed"].status, 0) << log;
  EXPECT_EQ(s.count("not reset"), 0u) << log;

  // The reboot's shutdown unmounted the disk: it is clean.
  run_result state = run_command({"dumpe2fs", "-h", sys.disk});
  EXPECT_TRUE(has(state.out, "Filesystem state:         clean\n")) << state.out << state.err;
  run_result check = run_command({"e2fsck", "-fn", sys.disk});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}
