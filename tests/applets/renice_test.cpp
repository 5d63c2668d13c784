// renice on children of the test, checked with getpriority.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include "tests/applets/proc_fixture.h"

namespace {

// A child that waits on a pipe until the test ends it (no signal needed),
// optionally in process group `group` (0: its own new group) or as `uid`.
struct waiting_child {
  pid_t pid;
  int fd;
  explicit waiting_child(pid_t group = -1, uid_t uid = 0) {
    int p[2];
    if (pipe2(p, O_CLOEXEC)) abort();
    pid = fork();
    if (pid == 0) {
      close(p[1]);
      if (group >= 0) setpgid(0, group);
      if (uid && setresuid(uid, uid, uid)) _exit(1);
      char c;
      if (read(p[0], &c, 1) < 0) _exit(1);
      _exit(0);
    }
    if (group >= 0) setpgid(pid, group ? group : pid);  // whichever runs first
    close(p[0]);
    fd = p[1];
  }
  ~waiting_child() {
    close(fd);
    waitpid(pid, nullptr, 0);
  }
  std::string id() const { return std::to_string(pid); }
  int nice() const { return getpriority(PRIO_PROCESS, (id_t)pid); }
};

}  // namespace

TEST(Renice, ProcessesAndGroups) {
  if (!running_as_root()) GTEST_SKIP() << "lowering a nice value needs root";
  waiting_child a, b;
  waiting_child leader(0);
  waiting_child member(leader.pid);
  expect_case({{"renice", "10", "-p", a.id()}, "", "", 0});
  EXPECT_EQ(a.nice(), 10);
  expect_case({{"renice", "-n", "5", "-p", a.id()}, "", "", 0});
  EXPECT_EQ(a.nice(), 15);
  expect_case({{"renice", "-n5", a.id()}, "", "", 0});  // the kernel stops at 19
  EXPECT_EQ(a.nice(), 19);
  expect_case({{"renice", "4", "-p" + a.id(), b.id()}, "", "", 0});
  EXPECT_EQ(a.nice(), 4);
  EXPECT_EQ(b.nice(), 4);
  expect_case({{"renice", "-n", "-3", a.id(), b.id()}, "", "", 0});
  EXPECT_EQ(a.nice(), 1);
  EXPECT_EQ(b.nice(), 1);
  expect_case({{"renice", "7", "-g", leader.id()}, "", "", 0});
  EXPECT_EQ(leader.nice(), 7);
  EXPECT_EQ(member.nice(), 7);
  EXPECT_EQ(getpriority(PRIO_PGRP, (id_t)leader.pid), 7);
  // Kinds switch as they come: a process, then a group.
  expect_case({{"renice", "-n", "2", "-p", a.id(), "-g" + leader.id()}, "", "", 0});
  EXPECT_EQ(a.nice(), 3);
  EXPECT_EQ(member.nice(), 9);
}

TEST(Renice, ErrorsAreCountedAndTheRestDone) {
  waiting_child a;
  std::string usage = usage_text("renice", "{{-n INCREMENT} | PRIORITY} [[-p | -g | -u] ID...]");
  const applet_case cases[] = {
      {{"renice"}, "", usage, 1},
      {{"renice", "-n"}, "", usage, 1},
      {{"renice", "5", "-p"}, "", usage, 1},
      {{"renice", "x"}, "", "renice: invalid number 'x'\n", 1},
      {{"renice", "-n", "1x", "1"}, "", "renice: invalid number '1x'\n", 1},
      {{"renice", "2000000000", "1"}, "", "renice: number 2000000000 is not in -1073741824..1073741823 range\n", 1},
      {{"renice", "6", "-p", "abc", a.id()}, "", "renice: bad value: abc\n", 1},
      {{"renice", "6", "4294967296", "-5", "+1"}, "",
       "renice: bad value: 4294967296\nrenice: bad value: -5\nrenice: bad value: +1\n", 1},
      {{"renice", "6", "-u", "nosuchuser"}, "", "renice: unknown user nosuchuser\n", 1},
      {{"renice", "6", "2147483647"}, "", "renice: setpriority: No such process\n", 1},
      {{"renice", "-n", "1", "2147483647", a.id()}, "", "renice: getpriority: No such process\n", 1},
  };
  for (auto& c : cases) expect_case(c);
  EXPECT_EQ(a.nice(), 7);  // 6, then 1 more: the good ids were still done
}

TEST(Renice, User) {
  REQUIRE_NAMESPACES();
  // A user of its own, named in a passwd file seen only by this fixture.
  waiting_child a(-1, 54321), b(-1, 54321);
  std::string d = make_temp_dir();
  run_result r = run_fixture({"unshare", "--mount"}, d, R"SH(
printf '%s\n' broken:x:54321 renicetest:x:54321:54321::/:/bin/false > "$D/passwd"
mount --bind "$D/passwd" /etc/passwd
run renice 3 -u renicetest
echo "status $?"
)SH");
  EXPECT_EQ(r.out, "status 0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(a.nice(), 3);
  EXPECT_EQ(b.nice(), 3);
}
