// Boots a root tree (the installed build plus fixture files) with init as
// process 1 in namespaces of its own, through scripts/boot (or under qemu,
// through scripts/qemu: guest.h), with a pseudo-terminal as its console
// that the test reads and types into.
// Every wait has a time limit; a system still running at the end is ended
// by killing unshare, whose --kill-child takes the namespace down.
#pragma once
#include <fcntl.h>
#include <cstdio>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "tests/applets/harness.h"

// Why a boot cannot run here, or "" when it can.
inline std::string boot_unavailable() {
  static std::string reason = [] {
    if (!emulator_prefix().empty())
      return std::string("boot tests need a native build: under qemu-user, init's children cannot run ARM programs");
    if (!running_as_root()) return std::string("boot tests need root (namespaces, chroot)");
    if (run_command({"unshare", "--pid", "--fork", "--kill-child", "--mount", "--uts", "--net", "true"}).status != 0)
      return std::string("unshare cannot make PID, mount, UTS and network namespaces here");
    return std::string();
  }();
  return reason;
}

#define REQUIRE_BOOT()                                                    \
  do {                                                                    \
    std::string why = boot_unavailable();                                 \
    if (!why.empty()) GTEST_SKIP() << why;                                \
  } while (0)

inline bool build_has_applet(const std::string& name) {
  std::ifstream links(TESSERA_BUILD_DIR "/generated/applet_links.txt");
  std::string link;
  while (std::getline(links, link))
    if (link.substr(link.rfind('/') + 1) == name) return true;
  return false;
}

#define REQUIRE_SH()                                                      \
  do {                                                                    \
    if (!build_has_applet("sh")) GTEST_SKIP() << "no sh applet in this build"; \
  } while (0)

inline double seconds_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

inline void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

// One of the machine's programs as the tree sees it, under /host.
inline std::string host_program(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/"})
    if (access((dir + name).c_str(), X_OK) == 0) return "/host" + std::string(dir) + name;
  return "/host/usr/bin/" + name;
}

// A perl program for the tree (the machine's perl).
inline std::string perl_script(const std::string& body) { return "#!" + host_program("perl") + "\n$| = 1;\n" + body; }

inline const std::string host_sleep = host_program("sleep");

struct booted_system {
  std::string root;     // the tree
  std::string console;  // everything the console showed
  size_t cursor = 0;    // expect() searches from here
  int master = -1, slave = -1;
  pid_t pid = -1;       // unshare
  int status = -1;      // of unshare, once it ended (128 + signal when killed)
  rlim_t data_limit = 0;  // RLIMIT_DATA for the whole boot, if set
  std::vector<std::string> prefix;  // a wrapper in front of scripts/boot (setpriv...)
  uid_t console_owner = 0;          // who may open the console
  bool host = true;                 // the machine's root at /host
  // What boots the tree, with its options before the console's name.
  std::vector<std::string> booter = {TESSERA_SOURCE_DIR "/scripts/boot"};

  // mkroot_options: scripts/mkroot's own (--kernel DIR).
  explicit booted_system(const std::vector<std::string>& mkroot_options = {}) {
    root = make_temp_dir() + "/root";
    run_options opts;
    opts.env = {std::string("CMAKE=") + CMAKE_COMMAND};
    std::vector<std::string> mkroot = {TESSERA_SOURCE_DIR "/scripts/mkroot"};
    mkroot.insert(mkroot.end(), mkroot_options.begin(), mkroot_options.end());
    mkroot.insert(mkroot.end(), {TESSERA_BUILD_DIR, root});
    run_result r = run_command(mkroot, opts);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  booted_system(const booted_system&) = delete;
  booted_system& operator=(const booted_system&) = delete;
  ~booted_system() {
    // A failure that did not show the console shows it now.
    if (::testing::Test::HasFailure() && !shown) std::printf("%s\n", transcript().c_str());
    if (pid > 0 && status < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }

  void file(const std::string& path, const std::string& text, mode_t mode = 0644) {
    write_file(root + path, text, mode);
  }
  void inittab(const std::string& text) { file("/etc/inittab", text); }

  // Boots: init gets args, and env is added to its environment.
  void boot(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {}) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string name = ptsname(master);
    // Kept open here, so the console never hangs up while init reopens it.
    slave = open(name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    if (console_owner) {
      ASSERT_EQ(fchown(slave, console_owner, (gid_t)-1), 0);
    }
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), booter.begin(), booter.end());
    if (host) argv.push_back("--host");
#ifdef __SANITIZE_ADDRESS__
    argv.push_back("--proc");  // the sanitizer needs it from the start
#endif
    argv.insert(argv.end(), {name, root});
    argv.insert(argv.end(), args.begin(), args.end());
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setsid();
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // a crashed test leaves no system behind
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      for (int fd = 3; fd < 256; fd++) close(fd);
      // init gets what a kernel would give it, and env.
      const char* path = getenv("PATH");
      std::string search = path ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
      clearenv();
      setenv("PATH", search.c_str(), 1);
      for (auto& e : env) putenv(strdup(e.c_str()));
      if (data_limit) {
        rlimit limit = {data_limit, data_limit};
        setrlimit(RLIMIT_DATA, &limit);
      }
      std::vector<char*> v;
      for (auto& a : argv) v.push_back(const_cast<char*>(a.c_str()));
      v.push_back(nullptr);
      execvp(v[0], v.data());
      _exit(127);
    }
  }

  // Reads what the console shows for at most the given time (less when
  // the system ends).
  void read_for(double seconds) {
    double end = seconds_now() + seconds;
    for (;;) {
      double left = end - seconds_now();
      if (left <= 0) return;
      pollfd p = {master, POLLIN, 0};
      int n = poll(&p, 1, (int)(left * 1000) + 1);
      if (n > 0 && (p.revents & POLLIN)) {
        char buf[4096];
        ssize_t got = read(master, buf, sizeof buf);
        if (got > 0) console.append(buf, (size_t)got);
        continue;
      }
      if (ended()) return;
    }
  }

  // Waits at most the given time for text after the cursor; moves the
  // cursor past it.
  bool expect(const std::string& text, double seconds = 10) {
    double end = seconds_now() + seconds;
    for (;;) {
      size_t at = console.find(text, cursor);
      if (at != std::string::npos) {
        cursor = at + text.size();
        return true;
      }
      double left = end - seconds_now();
      if (left <= 0 || ended()) {
        read_for(0.05);
        at = console.find(text, cursor);
        if (at == std::string::npos) return false;
        cursor = at + text.size();
        return true;
      }
      read_for(left < 0.1 ? left : 0.1);
    }
  }

  // How often text shows after the cursor.
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (size_t at = console.find(text, cursor); at != std::string::npos; at = console.find(text, at + 1)) n++;
    return n;
  }

  void type(const std::string& text) { ASSERT_EQ(write(master, text.data(), text.size()), (ssize_t)text.size()); }

  bool ended() {
    if (status >= 0) return true;
    int s;
    if (waitpid(pid, &s, WNOHANG) != pid) return false;
    status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
    return true;
  }

  // The exit status of the namespace, or -1 when it still runs after the
  // given time.
  int wait_end(double seconds = 15) {
    double end = seconds_now() + seconds;
    while (!ended() && seconds_now() < end) read_for(0.1);
    read_for(0.05);
    return ended() ? status : -1;
  }

  // init as the machine sees it: the child of unshare.
  pid_t init_pid(double seconds = 10) {
    double end = seconds_now() + seconds;
    do {
      for (pid_t child : children_of(pid)) {
        std::istringstream in(proc_file(child, "status"));
        std::string line;
        while (std::getline(in, line))
          if (line.rfind("NSpid:", 0) == 0 && line.size() > 2 && line.substr(line.size() - 2) == "\t1") return child;
      }
      read_for(0.05);
    } while (seconds_now() < end);
    return -1;
  }

  // A file of /proc/PID, or "" once the process is gone. Read with read():
  // a stream would throw when the process ends between open and read.
  static std::string proc_file(pid_t p, const std::string& name) {
    std::string text;
    int fd = open(("/proc/" + std::to_string(p) + "/" + name).c_str(), O_RDONLY);
    if (fd < 0) return text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
    close(fd);
    return text;
  }

  // Where a link of /proc/PID points ("ns/user"...), or "".
  static std::string link_of(pid_t p, const std::string& name) {
    char target[256];
    ssize_t n = readlink(("/proc/" + std::to_string(p) + "/" + name).c_str(), target, sizeof target);
    return n > 0 ? std::string(target, (size_t)n) : std::string();
  }

  static std::vector<pid_t> children_of(pid_t parent) {
    std::istringstream in(proc_file(parent, "task/" + std::to_string(parent) + "/children"));
    std::vector<pid_t> out;
    pid_t p;
    while (in >> p) out.push_back(p);
    return out;
  }

  // The state letter of a process (R, S, Z...), or 0 when it is gone.
  static char state_of(pid_t p) {
    std::string text = proc_file(p, "stat");
    size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() ? 0 : text[paren + 2];
  }

  static std::string comm_of(pid_t p) {
    std::istringstream in(proc_file(p, "comm"));
    std::string name;
    std::getline(in, name);
    return name;
  }

  // The command line of a process, words joined by blanks.
  static std::string cmdline_of(pid_t p) {
    std::string text = proc_file(p, "cmdline");
    for (char& c : text)
      if (!c) c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

  // Waits until init has a child running exactly that command line;
  // returns its pid (as the machine sees it), or -1.
  pid_t wait_child(pid_t init, const std::string& command, double seconds = 10) {
    double end = seconds_now() + seconds;
    do {
      for (pid_t c : children_of(init))
        if (cmdline_of(c) == command && state_of(c) != 'Z') return c;
      read_for(0.05);
    } while (seconds_now() < end);
    return -1;
  }

  // What the test failed on: the console so far.
  std::string transcript() const {
    shown = true;
    return "console:\n" + console;
  }
  mutable bool shown = false;  // whether transcript() was called
};
