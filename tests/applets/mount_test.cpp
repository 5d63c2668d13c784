// mount, checked against the kernel's own record (/proc/self/mountinfo)
// inside private mount namespaces; loop devices are real and shared by
// the machine, so their tests hold its loop-device lock and detach.
#include "tests/applets/sysadmin_fixture.h"

// An ext2 image of 2 MiB in $D/img and the folders a, b, c.
static const char* make_image = R"SH(
truncate -s 2M img && mke2fs -q -t ext2 -F img >/dev/null 2>&1 || { echo "mke2fs failed"; exit 1; }
mkdir a b c
)SH";

static void require_mke2fs() {
  if (run_command({"bash", "-c", "command -v mke2fs"}).status != 0) GTEST_SKIP() << "needs mke2fs (e2fsprogs)";
}

TEST(mount, regular_file_goes_on_a_loop_device_and_a_failed_mount_releases_it) {
  REQUIRE_MOUNT_NAMESPACE();
  require_mke2fs();
  run_result r = run_in_mount_namespace(std::string(make_image) + R"SH(
try run mount img a
info a
[ "$(loops | wc -l)" = 1 ] && echo "one loop device"
run umount -d a
info a
[ -z "$(loops)" ] && echo "none left"
head -c 1048576 /dev/zero > junk
try run mount -t ext2 junk b
[ -z "$(loops)" ] && echo "none left"
)SH", true);
  EXPECT_EQ(r.out,
            "status 0\n"
            "rw,relatime ext2 /dev/loopN rw\n"
            "one loop device\n"
            "\n"
            "none left\n"
            "err: mount: mounting /dev/loopN on b failed: Invalid argument\n"
            "status 255\n"
            "none left\n");
  EXPECT_EQ(r.err, "");
}

// Each option word of the table on a tmpfs, as the kernel records it:
// mount options, then the file system's own (where sync, dirsync and mand
// and the unknown words passed on as data show).
TEST(mount, option_words_set_and_clear_the_kernel_flags) {
  REQUIRE_MOUNT_NAMESPACE();
  struct option_case {
    std::string words, recorded;
  };
  const std::vector<option_case> cases = {
      {"defaults", "rw,relatime rw"},
      {"nosuid", "rw,nosuid,relatime rw"},
      {"nosuid,suid", "rw,relatime rw"},
      {"nodev", "rw,nodev,relatime rw"},
      {"nodev,dev", "rw,relatime rw"},
      {"noexec", "rw,noexec,relatime rw"},
      {"noexec,exec", "rw,relatime rw"},
      {"sync", "rw,relatime rw,sync"},
      {"sync,async", "rw,relatime rw"},
      {"dirsync", "rw,relatime rw,dirsync"},
      {"noatime", "rw,noatime rw"},
      {"noatime,atime", "rw,relatime rw"},
      {"nodiratime", "rw,nodiratime,relatime rw"},
      {"nodiratime,diratime", "rw,relatime rw"},
      {"mand", "rw,relatime rw,mand"},
      {"mand,nomand", "rw,relatime rw"},
      {"relatime", "rw,relatime rw"},
      {"norelatime", "rw,relatime rw"},
      {"ro", "ro,relatime ro"},
      {"RO,NoExec", "ro,noexec,relatime ro"},
      {"ro,rw", "rw,relatime rw"},
      {"loud,loop,_netdev,noauto,sw,swap", "rw,relatime rw"},
      {"size=1m,nosuid,mode=700", "rw,nosuid,relatime rw,size=1024k,mode=700"},
  };
  std::string script;
  for (size_t i = 0; i < cases.size(); i++) {
    std::string dir = "m" + std::to_string(i);
    script += "mkdir " + dir + "; run mount -t tmpfs -o '" + cases[i].words + "' none " + dir +
              " && echo \"$(info " + dir + " | cut -d' ' -f1,4)\"\n";
  }
  // -r and -w come after every -o; --WORD is an option word too.
  script += "mkdir r w; run mount -t tmpfs -w -o ro none w && info w\n";
  script += "run mount -t tmpfs -o rw -r --noexec none r && info r\n";
  run_result r = run_in_mount_namespace(script);
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < r.out.size();) {
    size_t end = r.out.find('\n', pos);
    lines.push_back(r.out.substr(pos, end - pos));
    pos = end + 1;
  }
  ASSERT_EQ(lines.size(), cases.size() + 2) << r.out << r.err;
  for (size_t i = 0; i < cases.size(); i++) EXPECT_EQ(lines[i], cases[i].recorded) << cases[i].words;
  EXPECT_EQ(lines[cases.size()], "rw,relatime tmpfs none rw");
  EXPECT_EQ(lines[cases.size() + 1], "ro,noexec,relatime tmpfs none ro");
  EXPECT_EQ(r.err, "");
}

TEST(mount, unknown_words_go_to_the_file_system_which_may_refuse_them) {
  REQUIRE_MOUNT_NAMESPACE();
  run_result r = run_in_mount_namespace(R"SH(
mkdir m
try run mount -t tmpfs -o bogus,nosuid none m
try run mount -t nosuchfs none m
try run mount -t tmpfs none no/such/dir
info m
# Not root: the kernel refuses, and mount says why.
try setpriv --reuid=65534 --regid=65534 --clear-groups $EMU "$APPLETS/mount" -t tmpfs none m
)SH");
  EXPECT_EQ(r.out,
            "err: mount: mounting none on m failed: Invalid argument\nstatus 255\n"
            "err: mount: mounting none on m failed: No such device\nstatus 255\n"
            "err: mount: mounting none on no/such/dir failed: No such file or directory\nstatus 255\n"
            "\n"
            "err: mount: permission denied. (are you root?)\nstatus 1\n");
}

// bind (a directory onto a directory without a type, -o bind, --bind),
// move, remount (found in /proc/mounts) and the propagation words.
TEST(mount, bind_move_remount_and_propagation) {
  REQUIRE_MOUNT_NAMESPACE();
  run_result r = run_in_mount_namespace(R"SH(
mkdir t a b c p
run mount -t tmpfs -o size=1m src t && touch t/here
run mount t a && ls a
run mount -o bind t b && info b
run mount --move b c && info c && info b
run mount -o remount,ro,noexec a; echo "status $?"; info a
try run mount -o remount,ro p
run mount -t tmpfs none p && mkdir p/sub && run mount -t tmpfs none p/sub
run mount -o shared p && prop p
run mount -o private p && prop p
run mount -o unbindable p && prop p
run mount -o rshared p && prop p && prop p/sub
mkdir q s; run mount --bind p q && prop q
run mount -o slave q && prop q
mount --rbind p s && run mount -o rslave s && prop s && prop s/sub
run mount -o rprivate p && prop p && prop p/sub
run mount -o runbindable p && prop p && prop p/sub
try run mount -o slave no/such/dir
)SH");
  EXPECT_EQ(r.out,
            "here\n"
            "rw,relatime tmpfs src rw,size=1024k\n"
            "rw,relatime tmpfs src rw,size=1024k\n"
            "\n"
            "status 0\n"
            "ro,noexec,relatime tmpfs src ro,size=1024k\n"
            "err: mount: can't find p in /proc/mounts\nstatus 1\n"
            "prop shared:\n"
            "prop\n"
            "prop unbindable\n"
            "prop shared:\n"
            "prop shared:\n"
            "prop shared:\n"
            "prop master:\n"
            "prop master:\n"
            "prop master:\n"
            "prop\n"
            "prop\n"
            "prop unbindable\n"
            "prop unbindable\n"
            "err: mount: no/such/dir: No such file or directory\nstatus 1\n");
  EXPECT_EQ(r.err, "");
}

// /etc/fstab: -a mounts the automatic entries, -t and -O select, one
// operand is looked up as device or mount point (the last entry wins),
// two operands never look there.
TEST(mount, fstab_entries) {
  REQUIRE_MOUNT_NAMESPACE();
  run_result r = run_in_mount_namespace(R"SH(
mkdir t1 t2 t3 t4 t5 t6 x
cat > fstab <<END
# a comment, and an empty line

tmp1   $D/t1 tmpfs defaults      0 0
tmp2   $D/t2 tmpfs noauto        0 0
tmp3   $D/t3 tmpfs size=1m,_netdev 0 0
/dev/nosuchswap none swap sw     0 0
proc4  $D/t4 proc  defaults      0 0
tmp5   $D/t5 tmpfs bogusword     0 0
tmp6   $D/t6 tmpfs SWAP          0 0
tmp6   $D/t6 tmpfs nosuid        0 0
END
mount --bind fstab /etc/fstab
try run mount -a
for m in t1 t2 t3 t4 t5 t6; do echo "$m $(info $m)"; done
umount t1 t3 t4 t6
try run mount -a -t tmpfs,proc -O _netdev
for m in t1 t3 t4; do echo "$m $(info $m)"; done
umount t3
try run mount -a -t notmpfs
try run mount -a -O no_netdev -t tmpfs
for m in t1 t3 t4; do echo "$m $(info $m)"; done
umount t1 t4 t5 2>/dev/null
try run mount t2
try run mount -o ro tmp6
try run mount $D/t6/../t1/
try run mount nowhere
try run mount -t tmpfs tmp2 x
info t2; info t6; info t1; info x
# With -a a propagation word has no mount point to act on: it is left
# out like the other options of the command line.
umount t1
try run mount -a -t tmpfs -O no_netdev -o private
info t1
)SH");
  EXPECT_EQ(r.out,
            "err: mount: mounting tmp5 on $D/t5 failed: Invalid argument\n"
            "status 1\n"
            "t1 rw,relatime tmpfs tmp1 rw\n"
            "t2 \n"
            "t3 rw,relatime tmpfs tmp3 rw,size=1024k\n"
            "t4 rw,relatime proc proc4 rw\n"
            "t5 \n"
            "t6 rw,nosuid,relatime tmpfs tmp6 rw\n"
            "status 0\n"
            "t1 \n"
            "t3 rw,relatime tmpfs tmp3 rw,size=1024k\n"
            "t4 \n"
            "status 0\n"
            "err: mount: mounting tmp5 on $D/t5 failed: Invalid argument\n"
            "status 1\n"
            "t1 rw,relatime tmpfs tmp1 rw\n"
            "t3 \n"
            "t4 rw,relatime proc proc4 rw\n"
            "status 0\n"
            "status 0\n"
            "status 0\n"
            "err: mount: can't find nowhere in /etc/fstab\n"
            "status 1\n"
            "status 0\n"
            "rw,relatime tmpfs tmp2 rw\n"
            "ro,nosuid,relatime tmpfs tmp6 ro\n"
            "rw,relatime tmpfs tmp1 rw\n"
            "rw,relatime tmpfs tmp2 rw\n"
            "err: mount: mounting tmp5 on $D/t5 failed: Invalid argument\n"
            "status 1\n"
            "rw,relatime tmpfs tmp1 rw\n");
  EXPECT_EQ(r.err, "");
}

// A missing /etc/fstab, and one whose lines are garbage: a message and
// the documented status, nothing mounted by accident.
TEST(mount, missing_or_garbage_fstab) {
  REQUIRE_MOUNT_NAMESPACE();
  run_result r = run_in_mount_namespace(R"SH(
printf 'garbage\n\001\002 \377\n   \t\n# x y z\nonly two\n' > fstab
mount --bind fstab /etc/fstab
try run mount -a -t tmpfs
try run mount garbage
umount /etc/fstab
# The same /etc without its fstab.
private_etc && rm /etc/fstab
try run mount -a
try run mount /x
)SH");
  EXPECT_EQ(r.out,
            "status 0\n"
            "err: mount: mounting garbage on  failed: No such file or directory\n"
            "status 255\n"
            "err: mount: cannot read /etc/fstab\nstatus 1\n"
            "err: mount: cannot read /etc/fstab\nstatus 1\n");
  EXPECT_EQ(r.err, "");
}

// Without a type, the types of /etc/filesystems and then /proc/filesystems
// are tried, skipping "nodev" ones, comments and '*'.
TEST(mount, probes_the_type_and_falls_back_to_read_only) {
  REQUIRE_MOUNT_NAMESPACE();
  require_mke2fs();
  run_result r = run_in_mount_namespace(std::string(make_image) + R"SH(
private_etc && printf 'nodev\ttmpfs\n# comment\n*\n  ext2  \n' > /etc/filesystems
try run mount img a
info a
run umount -d a
# A write-protected medium: the image on a read-only mount.
mkdir ro; mount --bind . ro; mount -o remount,bind,ro ro
try run mount ro/img a
info a
run umount -d a
try run mount -t ext2 -o loud ro/img b
info b
run umount -d b
try run mount -o rw,loud ro/img c
info c
)SH", true);
  EXPECT_EQ(r.out,
            "status 0\n"
            "rw,relatime ext2 /dev/loopN rw\n"
            "status 0\n"
            "ro,relatime ext2 /dev/loopN ro\n"
            "err: mount: /dev/loopN is write-protected, mounting read-only\n"
            "status 0\n"
            "ro,relatime ext2 /dev/loopN ro\n"
            "err: mount: /dev/loopN is write-protected, mounting read-only\n"
            "status 0\n"
            "ro,relatime ext2 /dev/loopN ro\n");
  EXPECT_EQ(r.err, "");
}

// The same image mounted again reuses its loop device (the same file: its
// device and inode, whatever its name, and the offset); two files whose
// long names share their first 63 characters get one each. A failed mount
// leaves a reused device alone. A read-write mount of what is mounted
// read-only is busy, which mount -a lets pass.
TEST(mount, same_file_reuses_its_loop_device_and_a_busy) {
  REQUIRE_MOUNT_NAMESPACE();
  require_mke2fs();
  run_result r = run_in_mount_namespace(std::string(make_image) + R"SH(
long=$(printf '%070d' 0)
cp img ${long}1; cp img ${long}2
ln img img-link
try run mount -o ro img a
try run mount -o ro img-link b
[ "$(loops | wc -l)" = 1 ] && echo "one loop device"
try run mount -o ro ${long}1 c
try run mount -o ro ${long}2 c
[ "$(loops | wc -l)" = 3 ] && echo "three loop devices"
umount c; umount c
# Set up by someone else, unmounted: a failed mount keeps it attached.
cp img img3; losetup -f img3
try run mount -t ext2 img3 no/such/dir
[ -n "$(losetup -n -O NAME -j "$D/img3")" ] && echo "still attached"
[ "$(source_of a)" = "$(losetup -n -O NAME -j "$D/img")" ] && echo "a on img's device"
[ "$(source_of a)" = "$(source_of b)" ] && echo "b on it too"
echo "$D/img $D/c ext2 defaults 0 0" > fstab
mount --bind fstab /etc/fstab
try run mount c
try run mount -a
)SH", true);
  EXPECT_EQ(r.out,
            "status 0\nstatus 0\n"
            "one loop device\n"
            "status 0\nstatus 0\n"
            "three loop devices\n"
            "err: mount: mounting /dev/loopN on no/such/dir failed: No such file or directory\n"
            "status 255\n"
            "still attached\n"
            "a on img's device\n"
            "b on it too\n"
            "err: mount: mounting /dev/loopN on $D/c failed: Device or resource busy\n"
            "status 255\n"
            "status 0\n");
  EXPECT_EQ(r.err, "");
}

TEST(mount, lists_what_is_mounted) {
  REQUIRE_MOUNT_NAMESPACE();
  run_result r = run_in_mount_namespace(R"SH(
mkdir m
mount -t tmpfs -o size=1m,noexec listed m
run mount | grep "^listed "
run mount -t tmpfs | grep -c "type tmpfs" | sed 's/^[1-9][0-9]*$/some/'
run mount -t tmpf | grep -c . 
run mount -t tmpfs | grep -vc "type tmpfs"
)SH");
  EXPECT_EQ(r.out, "listed on $D/m type tmpfs (rw,noexec,relatime,size=1024k)\nsome\n0\n0\n");
}

TEST(mount, bad_usage) {
  for (auto argv : std::vector<std::vector<std::string>>{{"mount", "a", "b", "c"}, {"mount", "-Z"}}) {
    run_result r = run_applet(argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: mount [-afinrsvw] [-t TYPE] [-o OPT,OPT] [-O OPT,OPT] [DEVICE] [NODE]"), std::string::npos) << r.err;
  }
}

// A free device that another user takes between the look and LOOP_SET_FD
// (made here by failing that call with EBUSY): mount moves on to the next
// device and never touches the taken one (no status set, nothing cleared).
TEST(mount, loop_device_taken_meanwhile_is_left_alone) {
  REQUIRE_MOUNT_NAMESPACE();
  require_mke2fs();
  if (!emulator_prefix().empty()) GTEST_SKIP() << "strace of the emulator would see its calls, not the applet's";
  if (run_command({"bash", "-c", "command -v strace"}).status != 0) GTEST_SKIP() << "needs strace";
  run_result r = run_in_mount_namespace(std::string(make_image) + R"SH(
strace -f -y -o trace -e trace=ioctl -e inject=ioctl:error=EBUSY:when=2 "$APPLETS/mount" img a; echo "status $?"
taken=$(grep -o 'LOOP_SET_FD.*INJECTED' trace >/dev/null && grep 'INJECTED' trace | grep -o 'ioctl([0-9]*<[^>]*>' | sed 's/.*<//; s/>//')
[ -n "$taken" ] && echo "one LOOP_SET_FD refused"
[ "$(source_of a)" != "$taken" ] && echo "mounted on another device"
grep -c "^[0-9]* *ioctl([0-9]*<$taken>, LOOP_SET_STATUS64\|LOOP_CLR_FD" trace
)SH", true);
  EXPECT_EQ(r.out, "status 0\none LOOP_SET_FD refused\nmounted on another device\n0\n");
  EXPECT_EQ(r.err, "");
}

// Where the folder /dev/loop exists, its devices /dev/loop/N are used.
TEST(mount, loop_devices_in_a_dev_loop_folder) {
  REQUIRE_MOUNT_NAMESPACE();
  require_mke2fs();
  run_result r = run_in_mount_namespace(std::string(make_image) + R"SH(
mount -t tmpfs dev /dev && mkdir /dev/loop && mknod /dev/null c 1 3 || exit 1
for i in 0 1 2 3 4 5 6 7; do mknod /dev/loop/$i b 7 $i; done
try run mount img a
source_of a | sed 's/[0-9]*$/N/'
run umount -d a
[ -z "$(loops)" ] && echo "released"
)SH", true);
  EXPECT_EQ(r.out, "status 0\n/dev/loop/N\nreleased\n");
  EXPECT_EQ(r.err, "");
}
