// Unit tests of routines that read files under /etc (the password and
// group files, the resolver's): they run in a child process that sees
// fixture files of the test in their place, never the machine's own.
#pragma once
#include <errno.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <initializer_list>
#include <string>

// Runs fn in a child process with a mount namespace of its own (and those
// of `more`: CLONE_NEWNET for a network of its own) where DIR/NAME is
// bound over /etc/NAME for each of NAMES. fn appends what went wrong to
// its argument. Returns that text, or "skip: ..." when the namespaces or
// the binds cannot be made here.
template <class F>
std::string with_etc_files(const std::string& dir, std::initializer_list<const char*> names, int more, F fn) {
  int p[2];
  if (pipe(p)) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    std::string failures;
    if (unshare(CLONE_NEWNS | more) || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) {
      failures = std::string("skip: cannot make namespaces: ") + strerror(errno);
    } else {
      for (const char* name : names) {
        std::string from = dir + "/" + name, to = std::string("/etc/") + name;
        if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr))
          failures += "skip: cannot bind " + to + ": " + strerror(errno) + "\n";
      }
      if (failures.empty()) fn(failures);
    }
    if (write(p[1], failures.data(), failures.size()) < 0) _exit(2);
    _exit(0);
  }
  close(p[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
  close(p[0]);
  int status;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status)) out += "child ended badly\n";
  return out;
}
