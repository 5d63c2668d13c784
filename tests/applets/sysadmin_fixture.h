// Fixtures for the system tools (mount, umount, hostname, ...): bash
// scripts run in namespaces of their own, so the machine's mounts and
// names stay as they are. Scripts that use loop devices hold a lock that
// every suite on the machine shares, and detach theirs on every path.
#pragma once
#include <fstream>
#include <string>
#include <vector>
#include "tests/applets/harness.h"

// Helpers every script gets: "run APPLET ARGS" runs tessera under an
// applet name; "info DIR" prints the newest mount at DIR from
// mountinfo as "MOUNT-OPTIONS TYPE SOURCE SUPER-OPTIONS" (the source's
// folder shortened to $D); "loops" lists the loop devices backed by files
// under $D.
inline const char* sysadmin_prelude = R"SH(
run() { local a=$1; shift; $EMU "$APPLETS/$a" "$@"; }
info() {
  local m; m=$(realpath -m "$1")
  awk -v m="$m" -v d="$D" '$5 == m { for (i = 7; $i != "-"; i++); s = $(i + 2); if (index(s, d) == 1) s = "$D" substr(s, length(d) + 1); sub(/^\/dev\/loop[0-9]+$/, "/dev/loopN", s); line = $6 " " $(i + 1) " " s " " $(i + 3) } END { print line }' /proc/self/mountinfo
}
# "source DIR": the device of the newest mount at DIR, as it is.
source_of() {
  local m; m=$(realpath -m "$1")
  awk -v m="$m" '$5 == m { for (i = 7; $i != "-"; i++); s = $(i + 2) } END { print s }' /proc/self/mountinfo
}
# "private_etc": /etc becomes a tmpfs of links to the machine's files, so
# the script may add and remove files there.
private_etc() {
  mkdir "$D/etc" && mount --bind /etc "$D/etc" && mount -t tmpfs etc /etc || return 1
  local f
  for f in "$D"/etc/* "$D"/etc/.[!.]*; do [ -e "$f" ] && ln -s "$f" /etc/; done
}
# "prop DIR": the propagation fields of the newest mount at DIR, without
# their peer-group numbers.
prop() {
  local m; m=$(realpath -m "$1")
  awk -v m="$m" '$5 == m { line = ""; for (i = 7; $i != "-"; i++) line = line " " $i; gsub(/[0-9]+/, "", line); l = line } END { print "prop" l }' /proc/self/mountinfo
}
# "try CMD...": runs CMD, then prints its standard error as "err: " lines
# and "status N" (loop device numbers as /dev/loopN).
try() {
  "$@" 2>"$D/.err"; local s=$?
  sed -E 's#/dev/loop[0-9]+#/dev/loopN#g; s/^/err: /' "$D/.err"
  echo "status $s"
}
loops() { losetup -n -O NAME,BACK-FILE -l 2>/dev/null | awk -v d="$D" 'index($2, d) == 1 { print $1 }'; }
detach_ours() { local l; for l in $(loops); do losetup -d "$l" 2>/dev/null; done; }
cd "$D"
)SH";

inline bool namespaces_usable() {
  static int ok = -1;
  if (ok < 0) ok = running_as_root() && run_command({"unshare", "--mount", "--uts", "--net", "true"}).status == 0;
  return ok;
}

#define REQUIRE_MOUNT_NAMESPACE()                                                  \
  do {                                                                             \
    if (!namespaces_usable()) GTEST_SKIP() << "needs root and unshare (namespaces)"; \
  } while (0)

inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

// The mount table of the test's own namespace (the machine's).
inline std::string read_mountinfo() {
  std::ifstream in("/proc/self/mountinfo");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the script (after the prelude) with bash in a new private mount,
// UTS and network namespace, in a fresh folder $D; with loop, under the machine's
// loop-device lock and with its loop devices detached at the end. The
// folder's name in the output becomes "$D".
inline run_result run_in_mount_namespace(const std::string& script, bool loop = false,
                                         const std::vector<std::string>& applets = {}) {
  std::string dir = make_temp_dir();
  for (const char* name : {"mount", "umount"}) applet_path(name);
  for (auto& name : applets) applet_path(name);
  std::string applets_dir = applet_path("mount");
  applets_dir = applets_dir.substr(0, applets_dir.rfind('/'));
  std::string path = dir + "/fixture.sh";
  std::string body = std::string(sysadmin_prelude) + (loop ? "trap detach_ours EXIT\n" : "") + script;
  std::ofstream(path) << body;
  std::vector<std::string> argv;
  if (loop) argv = {"flock", "-w", "300", "/tmp/tessera-loop-devices.lock"};
  // Its own network too: a name lookup that the hosts file does not answer
  // cannot leave the machine.
  argv.insert(argv.end(), {"unshare", "--mount", "--uts", "--net", "--propagation", "private", "bash", path});
  std::string emu;
  for (auto& w : emulator_prefix()) emu += (emu.empty() ? "" : " ") + w;
  run_options opts;
  opts.env = {"APPLETS=" + applets_dir, "EMU=" + emu, "D=" + dir};
  std::string host_mounts = read_mountinfo();
  run_result r = run_command(argv, opts);
  EXPECT_EQ(read_mountinfo(), host_mounts) << "the machine's own mounts changed";
  if (loop) {
    // Whatever the script left (it was killed, say): detached here too.
    run_command({"bash", "-c", std::string(sysadmin_prelude) + "detach_ours"}, opts);
  }
  r.out = replace_all(r.out, dir, "$D");
  r.err = replace_all(r.err, dir, "$D");
  return r;
}
