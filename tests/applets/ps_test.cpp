// ps against a known set of processes in a PID namespace of its own, and
// against a made-up /proc with broken entries.
#include <algorithm>
#include <map>
#include <sstream>
#include "tests/applets/proc_fixture.h"


// Children the fixture starts; each reports "KIND PID".
static const char* children_script = R"SH(
set -u
ln -s "$(command -v sleep)" "$D/a (b) c"
mkfifo "$D/never"
printf '#!/bin/sh\nread x < %s\n' "$D/never" > "$D/abcdefghijklmno"
chmod +x "$D/abcdefghijklmno"
use_fixture_users
start parens "a (b) c" "$D/a (b) c" 1000
start script abcdefghijklmno "$D/abcdefghijklmno"
start nice5 sleep nice -n 5 sleep 1000
start nice-5 sleep nice -n -5 sleep 1000
start nouser sleep setpriv --reuid 4321 --regid 4321 --clear-groups sleep 1000
start longuser sleep setpriv --reuid 4322 --regid 4322 --clear-groups sleep 1000
start long sleep sleep 1000 $(printf '0 %.0s' {1..40})
start_zombie
)SH";

struct child_kind {
  std::string user, state, command;  // command: "" means the kernel's [name]
};

TEST(Ps, KnownProcessesExactly) {
  REQUIRE_NAMESPACES();
  std::string d = make_temp_dir();
  std::string script = std::string(children_script) + R"SH(
ps -e -o pid=,vsz= | sed 's/^/ref /'
(exec $EMU "$APPLETS/ps") > "$D/out" 2> "$D/err" &
pspid=$!
wait $pspid
echo "status $? $pspid"
sed 's/^/out:/' "$D/out"
cat "$D/err"
)SH";
  run_result r = run_in_pid_namespace(d, script);
  ASSERT_EQ(r.err, "");
  std::string zeros;
  for (int i = 0; i < 40; i++) zeros += "0 ";
  std::map<std::string, child_kind> kinds = {
      {"parens", {"root", "S  ", d + "/a (b) c 1000 "}},
      {"script", {"root", "S  ", "/bin/sh " + d + "/abcdefghijklmno "}},
      {"nice5", {"root", "S N", "sleep 1000 "}},
      {"nice-5", {"root", "S <", "sleep 1000 "}},
      {"nouser", {"4321", "S  ", "sleep 1000 "}},
      {"longuser", {"averylon", "S  ", "sleep 1000 "}},
      {"long", {"root", "S  ", "sleep 1000 " + zeros}},
      {"zparent", {"root", "S  ", "sleep 1000 "}},
      {"zombie", {"root", "Z  ", "[sleep]"}},
      {"init", {"root", "S  ", "bash " + d + "/fixture.sh "}},
  };
  fixture_report rep = read_fixture_report(r.out);
  std::map<unsigned, std::string>& kind_of = rep.kind_of;
  kind_of[1] = "init";
  for (auto& [pid, kind] : kind_of) ASSERT_TRUE(kinds.count(kind)) << kind;
  std::vector<std::string>& out = rep.out;
  int status = rep.status;
  unsigned ps_pid = rep.pid;
  ASSERT_EQ(status, 0);
  ASSERT_EQ(kind_of.size(), kinds.size());

  // Every known process exactly, in pid order, and ps itself last.
  std::vector<std::string> expected = {"  PID USER       VSZ STAT COMMAND"};
  for (auto& [pid, kind] : kind_of) {
    const child_kind& k = kinds[kind];
    std::string line = format("%5u %-8.8s %5u %s  ", pid, k.user.c_str(), rep.ref[pid].at(0), k.state.c_str());
    expected.push_back((line + k.command).substr(0, 79));
  }
  ASSERT_EQ(out.size(), expected.size() + 1);
  EXPECT_EQ(out.back().substr(0, 6), format("%5u ", ps_pid));
  out.pop_back();
  EXPECT_EQ(out, expected);
}

TEST(Ps, KernelThreadInBrackets) {
  // Read-only: the host's kthreadd, when this machine shows it as pid 2.
  REQUIRE_NAMESPACES();
  std::ifstream comm("/proc/2/comm");
  std::string name;
  if (!std::getline(comm, name) || name != "kthreadd") GTEST_SKIP() << "pid 2 is not kthreadd here";
  run_result r = run_fixture({"unshare", "--mount"}, make_temp_dir(), "use_fixture_users\nrun ps\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\n    2 root         0 SW   [kthreadd]\n"), std::string::npos) << r.out;
}

TEST(Ps, IgnoresArguments) {
  run_result r = run_applet({"ps", "-ef", "x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, 34), "  PID USER       VSZ STAT COMMAND\n");
}

// A made-up /proc: entries that are not processes, a process gone during
// the walk, broken stat lines and a user id without a name.
static const char* fake_proc_script = R"SH(
set -eu
use_fixture_users
P="$D/proc"
# On tmpfs: its small directory offsets suit 32-bit programs under qemu too.
mkdir "$P"
mount -t tmpfs fake "$P"
mkdir -p "$P"/{100,101,102,103,104,105,12a,self,net,+7,-8,' 9'}
stat_line() { printf '%s (%s) %s 1 100 100 0 -1 4194560 100 0 0 0 5 3 0 0 20 %s 1 0 50 %s 300 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n' "$@"; }
stat_line 100 'x) (y' S 0 1234567 > "$P/100/stat"
printf 'prog\0-v\0' > "$P/100/cmdline"
stat_line 101 huge S 0 99999999999999999999999999 > "$P/101/stat"
printf '101 (cut) R 1 1' > "$P/103/stat"
printf 'garbage' > "$P/104/stat"
printf '105 (unnamed) S 1' > "$P/105/stat"
mkdir "$P/106"
stat_line 106 $'evil\e[2J' S 0 4096 > "$P/106/stat"
chown 4321 "$P/105"
for e in 12a self net +7 -8 ' 9'; do stat_line 1 "$e" S 0 4096 > "$P/$e/stat"; done
mount --bind "$P" /proc
run ps
)SH";

TEST(Ps, BrokenProcEntries) {
  REQUIRE_NAMESPACES();
  std::string d = make_temp_dir();
  run_result r = run_fixture({"unshare", "--mount"}, d, fake_proc_script);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // 101's size (26 digits) wraps in 64 bits and shows in exabytes; 102
  // has no stat file; 104's stat line has no "(name) S"; 106's name would
  // clear the screen if it reached the terminal raw.
  // The lines come in the made-up directory's order.
  std::vector<std::string> lines = split_lines(r.out);
  ASSERT_FALSE(lines.empty());
  std::sort(lines.begin() + 1, lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"  PID USER       VSZ STAT COMMAND",
                                             "  100 root      1205 S    prog -v ",
                                             "  101 root     13.7e S    [huge]",
                                             "  103 root         0 RW   [cut]",
                                             "  105 4321         0 SW   [unnamed]",
                                             "  106 root         4 S    [evil [2J]"}));
}

TEST(Ps, WriteErrorIsReported) {
  std::string command = join_words(emulator_prefix()) + " \"$0\" > /dev/full";
  run_result r = run_command({"sh", "-c", command, applet_path("ps")});
  EXPECT_EQ(r.err, "ps: standard output: No space left on device\n");
  EXPECT_EQ(r.status, 1);
}

TEST(Ps, WriteErrorInALongListingIsReported) {
  // More than a buffer of lines, and only the first write fails (strace's
  // fault injection): the failure comes in the middle of the listing, and
  // the writes after it would succeed.
  REQUIRE_NAMESPACES();
  if (run_command({"strace", "-V"}).status != 0) GTEST_SKIP() << "needs strace for fault injection";
  std::string d = make_temp_dir();
  run_result r = run_in_pid_namespace(d, R"SH(
for i in $(seq 120); do sleep 1000 & done
strace -qq -o /dev/null -e trace=write -e inject=write:error=ENOSPC:when=1 $EMU "$APPLETS/ps" > "$D/out"
echo "status $?"
)SH");
  EXPECT_EQ(r.out, "status 1\n");
  EXPECT_EQ(r.err, "ps: standard output: No space left on device\n");
}

TEST(Ps, UnreadableProc) {
  REQUIRE_NAMESPACES();
  // /proc that only root may open, and ps run as nobody.
  std::string d = make_temp_dir();
  run_result r = run_fixture({"unshare", "--mount"}, d, R"SH(
mount -t tmpfs -o mode=0700 fake /proc
setpriv --reuid 65534 --regid 65534 --clear-groups $EMU "$APPLETS/ps"
)SH");
  EXPECT_EQ(r.out, "  PID USER       VSZ STAT COMMAND\n");
  EXPECT_EQ(r.err, "ps: can't open '/proc': Permission denied\n");
  EXPECT_EQ(r.status, 1);
}
