// The process scanner: the stat-line reader on captured and broken lines,
// the walk, smaps sums, command lines, user names and the name finder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "proc/proc.h"

namespace {

// The line copied so that its NUL is the last byte before a page that
// cannot be read: a read past the end of the text crashes the test.
struct guarded_text {
  char* base;
  size_t page;
  explicit guarded_text(const std::string& text) {
    page = (size_t)getpagesize();
    base = (char*)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    mprotect(base + page, page, PROT_NONE);
    memcpy(base + page - text.size() - 1, text.c_str(), text.size() + 1);
  }
  ~guarded_text() { munmap(base, 2 * page); }
  const char* str(size_t size) const { return base + page - size - 1; }
};

struct stat_case {
  std::string line;
  bool ok;
  std::string comm, state;
  uint32_t ppid, utime, stime, vsz, rss, tty_major, tty_minor;
};

proc_info parse(const std::string& line, bool* ok) {
  proc_info p{};
  p.page_shift_kb = 2;  // 4 KiB pages
  guarded_text text(line);
  *ok = parse_proc_stat(&p, text.str(line.size()));
  return p;
}

}  // namespace

// Lines as the kernel writes them (from a machine with 4 KiB pages), and
// names that hold the characters the reader must not be fooled by.
TEST(ParseProcStat, CapturedLines) {
  const char* kthread =
      "2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 0 3 0 0 20 0 1 0 51 0 0 18446744073709551615 0 0 0 "
      "0 0 0 0 2147483647 0 1 0 0 0 11 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
  const char* cat =
      "32694 (cat) R 32691 32691 4133 34817 -1 4194304 102 0 0 0 7 2 0 0 20 0 1 0 152388 3133440 406 "
      "18446744073709551615 93835422871552 93835422891433 140735780751744 0 0 0 0 0 0 0 0 0 17 12 0 "
      "0 0 0 0 93835422907440 93835422909056 93836117139456 140735780755901 0\n";
  const char* niced =
      "32695 (cat) R 32691 32691 4133 0 -1 4194304 179 0 0 0 0 0 0 0 39 19 1 0 152388 3133440 390 "
      "18446744073709551615 93894966325248 0\n";
  const char* zombie =
      "32698 (sleep) Z 32696 32691 4133 0 -1 4227084 97 0 0 0 0 0 0 0 20 0 1 0 152388 0 0 "
      "18446744073709551615 0 0 0 0 0 0 0 6 0 1 0 0 17 11 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
  const char* boosted = "7 (a (b) c) S 1 7 7 0 -1 0 0 0 0 0 1 1 0 0 15 -5 1 0 9 8192 2 0\n";
  const char* tricky = "8 (x) S 1 (y)) S 5 6 7 1083436 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 9 4096 1 0\n";
  const stat_case cases[] = {
      {kthread, true, "kthreadd", "SW ", 0, 0, 3, 0, 0, 0, 0},
      {cat, true, "cat", "R  ", 32691, 7, 2, 3060, 1624, 136, 1},
      {niced, true, "cat", "R N", 32691, 0, 0, 3060, 1560, 0, 0},
      {zombie, true, "sleep", "Z  ", 32696, 0, 0, 0, 0, 0, 0},
      {boosted, true, "a (b) c", "S <", 1, 1, 1, 8, 8, 0, 0},
      // The name ends at the last ")"; the terminal 1083436 is 136:300.
      {tricky, true, "x) S 1 (y)", "S  ", 5, 0, 0, 4, 4, 136, 300},
      {"9 (a name much longer than fifteen) S 1 1 1 0\n", true, "a name much lon", "SW ", 1, 0, 0, 0, 0, 0, 0},
  };
  for (const stat_case& c : cases) {
    bool ok;
    proc_info p = parse(c.line, &ok);
    ASSERT_EQ(ok, c.ok) << c.line;
    EXPECT_STREQ(p.comm, c.comm.c_str()) << c.line;
    EXPECT_STREQ(p.state, c.state.c_str()) << c.line;
    EXPECT_EQ(p.ppid, c.ppid) << c.line;
    EXPECT_EQ(p.utime, c.utime) << c.line;
    EXPECT_EQ(p.stime, c.stime) << c.line;
    EXPECT_EQ(p.vsz, c.vsz) << c.line;
    EXPECT_EQ(p.rss, c.rss) << c.line;
    EXPECT_EQ(p.tty_major, c.tty_major) << c.line;
    EXPECT_EQ(p.tty_minor, c.tty_minor) << c.line;
  }
  bool ok;
  proc_info p = parse(cat, &ok);
  EXPECT_EQ(p.pgid, 32691u);
  EXPECT_EQ(p.sid, 4133u);
  EXPECT_EQ(p.start_time, 152388u);
}

TEST(ParseProcStat, BrokenLinesAreRefusedOrReadAsFarAsTheyGo) {
  // No "(name) S" part: not a process line.
  for (const char* line : {"", "garbage", "1 (", "1 )", "1 ) (x", "1 (x)", "1 (x) ", "1 (x)S 1"}) {
    bool ok;
    parse(line, &ok);
    EXPECT_FALSE(ok) << line;
  }
  // Cut anywhere after the state: the fields that are there, zeros after.
  bool ok;
  proc_info p = parse("5 (cut) S 17 5", &ok);
  EXPECT_TRUE(ok);
  EXPECT_STREQ(p.comm, "cut");
  EXPECT_EQ(p.ppid, 17u);
  EXPECT_EQ(p.pgid, 5u);
  EXPECT_EQ(p.vsz, 0u);
  EXPECT_STREQ(p.state, "SW ");
  // Numbers beyond 64 bits wrap instead of failing; the size keeps all 64
  // bits (address spaces of many TiB exist).
  p = parse("6 (big) S 99999999999999999999999 1 1 0 -1 0 0 0 0 0 4294967296 1 0 0 20 0 1 0 1 "
            "99999999999999999999999999 1 0\n", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(p.utime, 0u);  // 2^32 cut to 32 bits
  EXPECT_EQ(p.vsz, 15536113069916159u);  // (10^26 mod 2^64) / 1024
}

TEST(ParseProcStat, EveryPrefixOfALineIsSafe) {
  const std::string lines[] = {
      "32694 (cat) R 32691 32691 4133 34817 -1 4194304 102 0 0 0 7 2 0 0 20 -3 1 0 152388 3133440 "
      "406 18446744073709551615 0\n",
      "7 (a (b) c) S 1 7 7 0 -1 0 0 0 0 0 1 1 0 0 15 -5 1 0 9 8192 2 0\n",
      "1 (x y) Z     -  -- 1-2-3 \n",
  };
  for (const std::string& line : lines)
    for (size_t len = 0; len <= line.size(); len++) {
      bool ok;
      parse(line.substr(0, len), &ok);
    }
}

TEST(FormatSize5, Table) {
  const struct {
    uint64_t kb;
    const char* text;
  } cases[] = {
      {0, "    0"},
      {1234, " 1234"},
      {99999, "99999"},
      {100000, "97.6m"},
      {123456, " 120m"},
      {1048575, "1023m"},
      {10485759, " 9.9g"},
      {4294967295u, "4095g"},
      {UINT64_MAX, "15.9z"},
  };
  for (auto& c : cases) {
    text_buffer<6> buf;
    format_size_5(buf, c.kb, " mgtpezy");
    EXPECT_STREQ(buf.c_str(), c.text) << c.kb;
    EXPECT_FALSE(buf.truncated()) << c.kb;
  }
}

namespace {

// A child that blocks reading a pipe until the test closes it; no signal
// is needed to end it.
struct blocked_child {
  pid_t pid = -1;
  int pipe_fd = -1;
  blocked_child(const char* path, std::vector<const char*> argv, const char* comm) {
    int p[2];
    if (pipe2(p, O_CLOEXEC)) abort();  // later children must not hold it open
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      dup2(p[0], 0);
      close(p[0]);
      close(p[1]);
      execv(path, (char**)argv.data());
      _exit(127);
    }
    close(p[0]);
    pipe_fd = p[1];
    // Bounded: until the program runs, at most 5 s. The exec sets the
    // name before the new command line, so both are waited for.
    std::string dir = "/proc/" + std::to_string(pid);
    for (int i = 0; i < 500; i++) {
      std::ifstream f(dir + "/comm"), args(dir + "/cmdline");
      std::string name, first;
      if (std::getline(f, name) && name == comm && std::getline(args, first, '\0') && !first.empty()) break;
      usleep(10000);
    }
  }
  void end() {
    if (pipe_fd >= 0) close(pipe_fd);
    pipe_fd = -1;
    if (pid > 0) waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~blocked_child() { end(); }
};

std::string temp_dir() {
  char tmpl[] = "/tmp/scan-test.XXXXXX";
  return mkdtemp(tmpl);
}

bool contains(const pid_t* pids, pid_t pid) {
  for (; *pids; pids++)
    if (*pids == pid) return true;
  return false;
}

}  // namespace

TEST(ReadCmdline, TextAndSizes) {
  blocked_child child("/bin/sh", {"sh", "-c", "read x"}, "sh");
  const struct {
    unsigned size;
    const char* text;
  } cases[] = {{100, "sh -c read x "}, {5, "sh -c"}, {1, "s"}, {0, ""}};
  for (auto& c : cases) {
    text_buffer<101> buf;
    read_cmdline(buf, c.size, (unsigned)child.pid, "sh");
    EXPECT_STREQ(buf.c_str(), c.text) << c.size;
  }
  // No command line (a kernel thread, a zombie, a process gone): [comm],
  // cut to size - 1 characters. /proc/0 does not exist.
  const struct {
    unsigned size;
    const char* text;
  } gone[] = {{100, "[kthreadd]"}, {5, "[kth"}, {1, ""}, {0, ""}};
  for (auto& c : gone) {
    text_buffer<101> buf;
    read_cmdline(buf, c.size, 0, "kthreadd");
    EXPECT_STREQ(buf.c_str(), c.text) << c.size;
  }
}


TEST(ScanProcesses, WalkFindsOwnChild) {
  blocked_child child("/bin/sh", {"sh", "-c", "read x"}, "sh");
  proc_info* p = nullptr;
  proc_info* first = nullptr;
  bool found = false;
  int count = 0;
  while ((p = scan_processes(p, SCAN_PID | SCAN_UIDGID | SCAN_COMM | SCAN_STATE | SCAN_ARGV0))) {
    if (!first) first = p;
    EXPECT_EQ(p, first);  // one record, reused
    count++;
    if (p->pid == (uint32_t)child.pid) {
      found = true;
      EXPECT_STREQ(p->comm, "sh");
      EXPECT_STREQ(p->argv0, "sh");
      EXPECT_EQ(p->argv_len, 0u);
      EXPECT_EQ(p->uid, (int32_t)geteuid());
      EXPECT_EQ(p->state[0], 'S');
    }
  }
  EXPECT_TRUE(found);
  EXPECT_GT(count, 1);
}

TEST(ScanProcesses, ProcessEndingDuringTheWalkIsSkipped) {
  blocked_child child("/bin/sh", {"sh", "-c", "read x"}, "sh");
  proc_info* p = scan_processes(nullptr, SCAN_PID | SCAN_COMM);
  ASSERT_NE(p, nullptr);
  ASSERT_LT(p->pid, (uint32_t)child.pid);
  pid_t gone = child.pid;
  child.end();  // its directory entry may already be read: its files are not
  testing::internal::CaptureStderr();
  while ((p = scan_processes(p, SCAN_PID | SCAN_COMM))) EXPECT_NE(p->pid, (uint32_t)gone);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A walk left after its first process gives back its directory stream.
TEST(ScanProcesses, EndingAWalkEarlyClosesIt) {
  auto open_fds = [] {
    int n = 0;
    for (int fd = 0; fd < 1024; fd++) n += fcntl(fd, F_GETFD) >= 0;
    return n;
  };
  int before = open_fds();
  proc_info* p = scan_processes(nullptr, SCAN_PID);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(open_fds(), before + 1);
  end_process_scan(p);
  EXPECT_EQ(open_fds(), before);
  end_process_scan(nullptr);  // a walk already over
}

namespace {

// The sums as a plain reading of a process's smaps gives them.
struct smaps_sums {
  uint64_t rw = 0, ro = 0, stack = 0, sums[4] = {};
  bool operator==(const smaps_sums& o) const {
    return rw == o.rw && ro == o.ro && stack == o.stack && sums[0] + sums[2] == o.sums[0] + o.sums[2] &&
           sums[1] + sums[3] == o.sums[1] + o.sums[3];
  }
};

smaps_sums read_smaps_plainly(pid_t pid) {
  smaps_sums r;
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  const char* keys[] = {"Shared_Clean:", "Shared_Dirty:", "Private_Clean:", "Private_Dirty:"};
  for (std::string line; std::getline(smaps, line);) {
    std::istringstream in(line);
    std::string first, perms, offset, dev, inode, path;
    in >> first;
    bool key = false;
    for (int i = 0; i < 4; i++)
      if (first == keys[i]) {
        uint64_t v;
        in >> v;
        r.sums[i] += v;
        key = true;
      }
    size_t dash = first.find('-');
    if (key || dash == std::string::npos || first.find(':') != std::string::npos) continue;
    uint64_t size = (std::stoull(first.substr(dash + 1), nullptr, 16) - std::stoull(first, nullptr, 16)) >> 10;
    in >> perms >> offset >> dev >> inode;
    std::getline(in >> std::ws, path);
    if (path.rfind("/dev/", 0) != 0 || path == "/dev/zero") (perms[1] == 'w' ? r.rw : r.ro) += size;
    if (path == "[stack]") r.stack += size;
  }
  return r;
}

}  // namespace

TEST(ScanProcesses, FullCommandLineAndSmapsSums) {
  blocked_child child("/bin/sh", {"sh", "-c", "read x", "arg0"}, "sh");
  // The program may still be mapping its libraries after its name is set:
  // wait until two readings 20 ms apart agree (at most 5 s).
  smaps_sums want = read_smaps_plainly(child.pid);
  for (int i = 0; i < 250; i++) {
    usleep(20000);
    smaps_sums again = read_smaps_plainly(child.pid);
    if (again == want) break;
    want = again;
  }
  uint64_t rw = want.rw, ro = want.ro, stack = want.stack, *sums = want.sums;
  ASSERT_GT(stack, 0u);

  proc_info* p = nullptr;
  bool found = false;
  while ((p = scan_processes(p, SCAN_PID | SCAN_SMAPS | SCAN_ARGV_FULL))) {
    if (p->pid != (uint32_t)child.pid) continue;
    found = true;
    EXPECT_EQ(std::string(p->argv0, p->argv_len), std::string("sh\0-c\0read x\0arg0\0", 18));
    EXPECT_EQ(p->mapped_rw, rw);
    EXPECT_EQ(p->mapped_ro, ro);
    EXPECT_EQ(p->stack, stack);
    // Pages move between shared and private as other programs start.
    EXPECT_EQ(p->shared_clean + p->private_clean, sums[0] + sums[2]);
    EXPECT_EQ(p->shared_dirty + p->private_dirty, sums[1] + sums[3]);
  }
  EXPECT_TRUE(found);
}

TEST(FindPidsByName, CutNamesScriptsCommandLinesAndExeLinks) {
  std::string dir = temp_dir();
  // A script: its process name is the file name cut to 15 characters, and
  // the interpreter has the file as its second argument.
  std::string script = dir + "/averyveryverylongname.sh";
  std::ofstream(script) << "#!/bin/sh\nread x\n";
  chmod(script.c_str(), 0755);
  // Programs known by their command line and by their exe link.
  std::string cat = access("/bin/cat", X_OK) == 0 ? "/bin/cat" : "/usr/bin/cat";
  std::string daemon = dir + "/averyveryverylongdaemon", other = dir + "/xyz";
  ASSERT_EQ(symlink(cat.c_str(), daemon.c_str()), 0);
  ASSERT_EQ(symlink(cat.c_str(), other.c_str()), 0);
  blocked_child by_script(script.c_str(), {script.c_str()}, "averyveryverylo");
  blocked_child by_argv(daemon.c_str(), {"/usr/sbin/averyveryverylongdaemon"}, "averyveryverylo");
  blocked_child by_exe(other.c_str(), {"foo"}, "xyz");

  const struct {
    const char* name;
    pid_t pid;
    bool found;
  } cases[] = {
      {"averyveryverylongname.sh", by_script.pid, true},
      {"averyveryverylo", by_script.pid, false},
      {"averyveryverylongdaemon", by_argv.pid, true},
      {"xyz", by_exe.pid, true},
      {"foo", by_exe.pid, true},
      {"cat", by_exe.pid, true},
      {"ca", by_exe.pid, false},
  };
  for (auto& c : cases) {
    pid_t* pids = find_pids_by_name(c.name);
    EXPECT_EQ(contains(pids, c.pid), c.found) << c.name;
    free(pids);
  }
  by_script.end();
  by_argv.end();
  by_exe.end();
  unlink(script.c_str());
  unlink(daemon.c_str());
  unlink(other.c_str());
  rmdir(dir.c_str());
}
