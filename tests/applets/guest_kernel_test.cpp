// insmod, lsmod, rmmod, watchdog, dmesg -c/-n and a loop mount under a
// real kernel: a Debian kernel booted under qemu (see guest.h), whose
// serial log is checked step by step.
#include "tests/applets/guest.h"

namespace {

// Both tests put these first. The guest's own /dev holds just the console, so /dev/watchdog,
// /dev/kmsg and the loop device appear with devtmpfs, and the later reads under /sys need sysfs.
const std::vector<guest_step> mounts = {
    {"mount dev", {"/bin/mount", "-t", "devtmpfs", "dev", "/dev"}},
    {"mount proc", {"/bin/mount", "-t", "proc", "proc", "/proc"}},
    {"mount sys", {"/bin/mount", "-t", "sysfs", "sys", "/sys"}},
};

// The order matters: softdog uses symbols of watchdog, and insmod does not load dependencies
// itself. The margin of 7 differs from the timeouts the tests give the daemon, so a 3 read back
// must come from the daemon.
const std::vector<guest_step> load_softdog = {
    {"insmod watchdog", {"/sbin/insmod", "/modules/watchdog.ko"}},
    {"insmod softdog", {"/sbin/insmod", "/modules/softdog.ko", "soft_margin=7", "soft_reboot_cmd=echo hello there"}},
};

// Takes the left list by value and appends to that copy, so the shared lists stay unchanged and a
// chain of + keeps the steps in running order.
std::vector<guest_step> operator+(std::vector<guest_step> a, const std::vector<guest_step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// A macro because GTEST_SKIP returns from the function it stands in, which must be the test
// itself. If making the initramfs failed, skipped is empty, so the test goes on and fails with the
// error as its log.
#define SKIP_OR_REPORT(boot)                                       \
  do {                                                             \
    if (!(boot).skipped.empty()) GTEST_SKIP() << (boot).skipped;   \
    std::printf("the steps ran under %s\n", (boot).init.c_str()); \
  } while (0)

}  // namespace

TEST(guest_kernel, modules_watchdog_kernel_log_and_loop_mount) {
  // Labels must differ, since steps_of keeps one result per label. The first softdog attempt has
  // to come before load_softdog, while its symbols are still missing.
  std::vector<guest_step> steps = mounts + std::vector<guest_step>{
      {"insmod needs its dependency", {"/sbin/insmod", "/modules/softdog.ko"}},
      {"insmod not elf", {"/sbin/insmod", "/modules/not-elf.ko"}},
      {"insmod missing", {"/sbin/insmod", "/modules/missing.ko"}},
  } + load_softdog + std::vector<guest_step>{
      {"lsmod", {"/sbin/lsmod"}},
      {"rmmod busy", {"/sbin/rmmod", "watchdog"}},
      {"rmmod not loaded", {"/sbin/rmmod", "no-such-module.ko"}},
      {"rmmod -a", {"/sbin/rmmod", "-a"}},
      {"insmod dummy", {"/sbin/insmod", "/modules/dummy.ko", "numdummies=3"}},
      {"dummy2 exists", {"/usr/bin/test", "-e", "/sys/class/net/dummy2"}},
      {"rmmod unused", {"/sbin/rmmod", "/modules/dummy.ko"}},
      {"dummy0 gone", {"/usr/bin/test", "-e", "/sys/class/net/dummy0"}},
      {"watchdog missing device", {"/sbin/watchdog", "/dev/no-watchdog"}},
      {"watchdog", {"/sbin/watchdog", "-T", "3500ms", "-t", "500ms", "/dev/watchdog"}},
      {"timeout programmed", {"@cat", "/sys/class/watchdog/watchdog0/timeout"}},
      {"watchdog stopped", {"/usr/bin/killall", "-TERM", "watchdog"}},
      {"past the timeout", {"@sleep", "4500"}},
      {"marker", {"@write", "/dev/kmsg", "<6>tessera-marker-one"}},
      {"dmesg", {"/bin/dmesg"}},
      {"dmesg -c", {"/bin/dmesg", "-c", "-s", "100"}},
      {"dmesg after -c", {"/bin/dmesg"}},
      {"quiet message", {"@write", "/dev/kmsg", "<6>tessera-hidden"}},
      {"dmesg -n", {"/bin/dmesg", "-n", "8"}},
      {"loud message", {"@write", "/dev/kmsg", "<6>tessera-shown"}},
      {"insmod loop", {"/sbin/insmod", "/modules/loop.ko"}},
      {"mount image", {"/bin/mount", "/img", "/mnt"}},
      {"mounted", {"/bin/mount", "-t", "ext2"}},
      {"umount -d", {"/bin/umount", "-d", "/mnt"}},
      {"loop released", {"@cat", "/sys/block/loop0/size"}},
  };
  guest_boot boot = boot_guest(steps);
  SKIP_OR_REPORT(boot);
  // A label that never showed up in the log reads as status -1 with empty output, so its status
  // check fails.
  auto s = steps_of(boot.log);
  const std::string& log = boot.log;
  // With -no-reboot a reset ends qemu too, so the kernel's power-down line is needed to show that
  // the script reached its final poweroff.
  EXPECT_EQ(boot.status, 0) << log;
  EXPECT_TRUE(has(log, "reboot: Power down")) << log;
  for (auto& step : mounts) EXPECT_EQ(s[step.label].status, 0) << step.label << "\n" << log;

  EXPECT_EQ(s["insmod needs its dependency"].out,
            "insmod: can't insert '/modules/softdog.ko': unknown symbol in module, or unknown parameter\n");
  EXPECT_EQ(s["insmod needs its dependency"].status, 2);
  EXPECT_EQ(s["insmod not elf"].out, "insmod: can't insert '/modules/not-elf.ko': invalid module format\n");
  EXPECT_EQ(s["insmod not elf"].status, 8);
  EXPECT_EQ(s["insmod missing"].out, "insmod: can't insert '/modules/missing.ko': No such file or directory\n");
  // 254 is -2, the negated ENOENT, cut to the 8 bits of an exit status.
  EXPECT_EQ(s["insmod missing"].status, 254);
  EXPECT_EQ(s["insmod watchdog"].status, 0) << log;
  EXPECT_EQ(s["insmod softdog"].status, 0) << log;

  // The listing opens with a blank line, so even the first module follows a newline. The patterns
  // below use that newline to match names at a line's start, not in another module's list of
  // users.
  EXPECT_EQ(s["lsmod"].out.substr(0, 1), "\n");
  EXPECT_TRUE(has(s["lsmod"].out, "\nsoftdog ")) << s["lsmod"].out;
  EXPECT_TRUE(has(s["lsmod"].out, "\nwatchdog ")) << s["lsmod"].out;
  EXPECT_TRUE(has(s["lsmod"].out, " softdog,")) << "watchdog is used by softdog\n" << s["lsmod"].out;
  EXPECT_EQ(s["rmmod busy"].out, "rmmod: can't unload 'watchdog': Resource temporarily unavailable\n");
  EXPECT_EQ(s["rmmod busy"].status, 1);
  // The name is reduced before the kernel sees it: "no-such-module.ko" loses its suffix and its
  // dashes become underscores.
  EXPECT_EQ(s["rmmod not loaded"].out,
            "rmmod: can't unload 'no_such_module': unknown symbol in module, or unknown parameter\n");
  EXPECT_EQ(s["rmmod not loaded"].status, 1);
  EXPECT_EQ(s["rmmod -a"].out, "rmmod: removing all unused modules (-a) is not supported by the kernel\n");
  EXPECT_EQ(s["rmmod -a"].status, 1);
  EXPECT_EQ(s["insmod dummy"].status, 0) << log;
  // Three dummies are numbered from 0, so dummy2 exists only if numdummies=3 reached the module.
  EXPECT_EQ(s["dummy2 exists"].status, 0);
  EXPECT_EQ(s["rmmod unused"].status, 0) << s["rmmod unused"].out;
  EXPECT_EQ(s["dummy0 gone"].status, 1);

  EXPECT_EQ(s["watchdog missing device"].out,
            "watchdog: can't open '/dev/no-watchdog': No such file or directory\n");
  EXPECT_EQ(s["watchdog missing device"].status, 1);
  EXPECT_EQ(s["watchdog"].status, 0) << log;
  // The device counts whole seconds, so 3500ms is programmed as 3.
  EXPECT_EQ(s["timeout programmed"].out, "3\n");
  EXPECT_EQ(s["watchdog stopped"].status, 0);
  EXPECT_EQ(s["past the timeout"].status, 0);
  // The 4500 ms sleep outlasts the 3 second timeout, so a device left armed after SIGTERM would
  // have fired by then.
  EXPECT_FALSE(has(log, "Initiating system reboot")) << log;

  // The quoted parameter reached the module whole (softdog shows it).
  EXPECT_TRUE(has(s["dmesg"].out, "soft_reboot_cmd=echo hello there")) << s["dmesg"].out;
  EXPECT_TRUE(has(s["dmesg"].out, "tessera-marker-one")) << s["dmesg"].out;
  EXPECT_TRUE(has(s["dmesg -c"].out, "tessera-marker-one")) << s["dmesg -c"].out;
  // The marker was there for -c to print, so its absence now shows that the buffer was cleared.
  EXPECT_FALSE(has(s["dmesg after -c"].out, "tessera-marker-one")) << s["dmesg after -c"].out;
  EXPECT_EQ(s["dmesg after -c"].status, 0);
  EXPECT_EQ(s["dmesg -n"].status, 0);
  // At console level 8 the kernel prints the message itself; before, the
  // console (quiet) did not show it.
  EXPECT_TRUE(has(log, "tessera-shown")) << log;
  EXPECT_FALSE(has(s["quiet message"].out, "tessera-hidden")) << log;
  // The kernel puts a bracketed timestamp before what it prints on the console, hence the "] " in
  // the pattern.
  EXPECT_FALSE(has(log, "] tessera-hidden")) << log;

  EXPECT_EQ(s["insmod loop"].status, 0) << log;
  EXPECT_EQ(s["mount image"].status, 0) << log;
  // The mount step named a plain file and no loop option, so /dev/loop0 as the source shows that
  // mount set up the device itself.
  EXPECT_TRUE(has(s["mounted"].out, "/dev/loop0 on /mnt type ext2 (rw,relatime")) << s["mounted"].out;
  EXPECT_EQ(s["umount -d"].status, 0) << log;
  // A loop device with no file behind it has size 0, so this shows that -d detached the image.
  EXPECT_EQ(s["loop released"].out, "0\n");
}

// A watchdog killed with SIGKILL cannot disarm the device: it resets the
// guest (which ends qemu, started with -no-reboot).
TEST(guest_kernel, killed_watchdog_resets_the_guest) {
  // The sleep of 8 seconds is well past the 2 second timeout, so the reset should cut off
  // "waiting" and the last step should never start.
  std::vector<guest_step> steps = mounts + load_softdog + std::vector<guest_step>{
      {"watchdog", {"/sbin/watchdog", "-T", "2", "-t", "200ms", "/dev/watchdog"}},
      {"watchdog killed", {"/usr/bin/killall", "-KILL", "watchdog"}},
      {"waiting", {"@sleep", "8000"}},
      {"not reset", {"@cat", "/proc/version"}},
  };
  guest_boot boot = boot_guest(steps);
  SKIP_OR_REPORT(boot);
  auto s = steps_of(boot.log);
  EXPECT_EQ(s["watchdog"].status, 0) << boot.log;
  EXPECT_EQ(s["watchdog killed"].status, 0) << boot.log;
  EXPECT_TRUE(has(boot.log, "softdog: Initiating system reboot")) << boot.log;
  // Uses count because s[...] would insert the label. steps_of adds an entry as soon as it reads a
  // step's heading, so 0 means the step did not even begin.
  EXPECT_EQ(s.count("not reset"), 0u) << boot.log;
  EXPECT_FALSE(has(boot.log, "reboot: Power down")) << boot.log;
}
