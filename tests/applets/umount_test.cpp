// umount inside private mount namespaces: by mount point and by device
// (every mount of it), -t, busy file systems with -r, -l and -f, and -d
// releasing the loop device.
#include "tests/applets/sysadmin_fixture.h"

TEST(umount, by_mount_point_by_device_and_by_type) {
  REQUIRE_MOUNT_NAMESPACE();
  run_result r = run_in_mount_namespace(R"SH(
mkdir a b c d e
mount -t tmpfs dev1 a; mount -t tmpfs dev1 b; mount -t tmpfs other c; mount -t tmpfs dev1 d
mount -t proc proc1 e
# A device: all its mounts go, newest first.
try run umount dev1
for m in a b c d e; do echo "$m $(info $m | cut -d' ' -f2,3)"; done
# A mount point, given as a relative path with a trailing slash.
try run umount ./c/
info c
# -t without operands: only the newest of those types.
mount -t tmpfs t1 a; mount -t tmpfs t2 b
try run umount -t tmpfs,nfs
echo "a $(info a | cut -d' ' -f3) b $(info b | cut -d' ' -f3) e $(info e | cut -d' ' -f3)"
try run umount -t noproc
echo "a $(info a | cut -d' ' -f3) e $(info e | cut -d' ' -f3)"
try run umount nowhere
try run umount e b
info e
)SH");
  EXPECT_EQ(r.out,
            "status 0\n"
            "a \nb \nc tmpfs other\nd \ne proc proc1\n"
            "status 0\n"
            "\n"
            "status 0\n"
            "a t1 b  e proc1\n"
            "status 0\n"
            "a  e proc1\n"
            "err: umount: can't umount nowhere: No such file or directory\nstatus 1\n"
            "err: umount: can't umount b: Invalid argument\nstatus 1\n"
            "\n");
  EXPECT_EQ(r.err, "");
}

// A busy file system (a process works in it): refused, remounted
// read-only with -r, detached with -l; -f is tried after a plain umount.
TEST(umount, busy_file_systems) {
  REQUIRE_MOUNT_NAMESPACE();
  run_result r = run_in_mount_namespace(R"SH(
mkdir a
mount -t tmpfs busy a
(cd a && exec sleep 30) &
holder=$!
trap 'kill $holder 2>/dev/null' EXIT
# Busy once the holder is inside (at most 20 s).
inside=$(pwd -P)/a
for i in $(seq 200); do [ "$(readlink /proc/$holder/cwd)" = "$inside" ] && break; sleep 0.1; done
try run umount a
info a
try run umount -f a
try run umount -r a
info a
try run umount -l a
info a
)SH");
  EXPECT_EQ(r.out,
            "err: umount: can't umount $D/a: Device or resource busy\nstatus 1\n"
            "rw,relatime tmpfs busy rw\n"
            "err: umount: can't forcibly umount $D/a: Device or resource busy\nstatus 1\n"
            "err: umount: busy busy - remounted read-only\nstatus 0\n"
            "ro,relatime tmpfs busy ro\n"
            "status 0\n"
            "\n");
  EXPECT_EQ(r.err, "");
}

// -d releases the loop device of what it unmounts, every mount of it;
// without -d the device stays attached.
TEST(umount, d_releases_the_loop_device) {
  REQUIRE_MOUNT_NAMESPACE();
  if (run_command({"bash", "-c", "command -v mke2fs"}).status != 0) GTEST_SKIP() << "needs mke2fs (e2fsprogs)";
  run_result r = run_in_mount_namespace(R"SH(
truncate -s 2M img && mke2fs -q -t ext2 -F img >/dev/null 2>&1 || exit 1
mkdir a b
run mount img a
umount a
[ "$(loops | wc -l)" = 1 ] && echo "still attached"
run mount img a && run mount img b
dev=$(source_of b)
try run umount -d "$dev"
info a; info b
[ -z "$(loops)" ] && echo "released"
)SH", true);
  EXPECT_EQ(r.out, "still attached\nstatus 0\n\n\nreleased\n");
  EXPECT_EQ(r.err, "");
}

// umount -a, as a shutdown runs it: in a user namespace (a remount cannot
// reach the machine's file systems), chrooted into a tmpfs of its own, so
// /proc/mounts holds only the test's mounts. Newest first (a mount on top
// of another goes first), the kernel's own left, a busy one refused or
// with -r remounted read-only; -t limits -a to its types. The root cannot
// go: the kernel remounts it read-only instead.
TEST(umount, all_in_reverse_order_but_the_kernels_own) {
  REQUIRE_MOUNT_NAMESPACE();
  if (!emulator_prefix().empty()) GTEST_SKIP() << "the new root holds the native binary and its libraries alone";
  std::string dir = make_temp_dir();
  std::string script = dir + "/all.sh";
  std::ofstream(script) << R"SH(
set -e
new=$D/new
mkdir "$new" && mount -t tmpfs root "$new"
mkdir -p "$new"/{proc,sys,dev/pts,dev/mqueue,bin,a,b,busy}
cp "$TESSERA" "$new/bin/tessera"
cp "$BASH" "$new/bin/bash"
for lib in $({ ldd "$TESSERA"; ldd "$BASH"; } | grep -o '/[^ ]*'); do cp -L --parents "$lib" "$new"; done
mount -t proc proc "$new/proc"
mount -t sysfs sysfs "$new/sys"
mount -t devpts -o newinstance devpts "$new/dev/pts"
mount -t mqueue mqueue "$new/dev/mqueue"
mount -t tmpfs a "$new/a"; mkdir "$new/a/inner"; mount -t tmpfs inner "$new/a/inner"
mount -t tmpfs b "$new/b"; mount -t tmpfs busy "$new/busy"
cat > "$new/inside.sh" <<'INSIDE'
run() { /bin/tessera "$@"; }
table() { while read -r dev dir type opts rest; do echo "$dir $type ${opts%%,*}"; done < /proc/mounts; }
coproc holder { cd /busy && echo ready && exec /bin/tessera sleep 30; }
read -r -u "${holder[0]}" ready
run umount -a; echo "status $?"; table
run mount -t tmpfs b /b
run umount -a -r; echo "status $?"; table
kill $holder_PID; wait $holder_PID
run mount -t tmpfs a /a; run mount -t tmpfs b /b
run umount -a -t tmpfs; echo "status $?"; table
# -a takes no operands.
run umount -a /a; echo "status $?"
INSIDE
exec chroot "$new" /bin/bash /inside.sh
)SH";
  run_options opts;
  opts.env = {"TESSERA=" + tessera_binary(), "D=" + dir};
  std::string host_mounts = read_mountinfo();
  run_result r = run_command({"unshare", "--user", "--map-root-user", "--mount", "--pid", "--fork", "--net", "--ipc",
                              "--propagation", "private", "bash", script},
                             opts);
  EXPECT_EQ(read_mountinfo(), host_mounts) << "the machine's own mounts changed";
  const std::string kernel = "/proc proc rw\n/sys sysfs rw\n/dev/pts devpts rw\n/dev/mqueue mqueue rw\n";
  EXPECT_EQ(r.out, "status 1\n/ tmpfs ro\n" + kernel + "/busy tmpfs rw\n"
                   "status 0\n/ tmpfs ro\n" + kernel + "/busy tmpfs ro\n"
                   "status 0\n/ tmpfs ro\n" + kernel + "status 1\n");
  EXPECT_EQ(r.err.substr(0, r.err.find("Tessera v")), "umount: can't umount /busy: Device or resource busy\n"
                                                     "umount: busy busy - remounted read-only\n");
  EXPECT_NE(r.err.find("\nUsage: umount [-adfilnrv] [-t TYPE,...] [FILESYSTEM|DIRECTORY]...\n"), std::string::npos) << r.err;
}

TEST(umount, needs_an_operand_or_a_type) {
  for (auto argv : std::vector<std::vector<std::string>>{{"umount"}, {"umount", "-Z", "x"}}) {
    run_result r = run_applet(argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: umount [-adfilnrv] [-t TYPE,...] [FILESYSTEM|DIRECTORY]..."), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}
