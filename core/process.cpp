// Fork, daemonize, wait and run helpers and the set-user-id environment.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>
#include "core/process.h"
#include "core/xfuncs.h"

// Wraps process calls so that callers need not handle failed forks, interrupted waits or a missing
// monotonic clock. daemonize first makes sure descriptors 0 to 2 are occupied, then, unless only
// sanitizing, forks, starts a session and points all three at the descriptor it opened.
pid_t xfork() {
  pid_t pid = fork();
  if (pid < 0) perror_msg_and_die("fork");
  return pid;
}

void daemonize(int flags) {
  if (flags & daemon_chdir_root) xchdir("/");
  if (flags & daemon_close_stdio) {
    close(0);
    close(1);
    close(2);
  }
  int fd = open("/dev/null", O_RDWR);
  // Any open descriptor will do to fill the low slots when /dev/null cannot be opened.
  if (fd < 0) fd = xopen("/", O_RDONLY);
  while (fd >= 0 && fd < 2) fd = dup(fd);  // now 0, 1 and 2 are all open
  if (!(flags & daemon_only_sanitize)) {
    // The parent leaves; the child is no process group leader, which setsid requires.
    if (xfork()) exit(0);
    setsid();
    xdup2(fd, 0);
    xdup2(fd, 1);
    xdup2(fd, 2);
  }
  if (fd > 2) close(fd);
  if (flags & daemon_close_extra_fds)
    while (--fd > 2) close(fd);
}

void daemonize_no_fork() { daemonize(daemon_only_sanitize); }

pid_t waitpid_retry(pid_t pid, int* status, int options) {
  pid_t r;
  do r = waitpid(pid, status, options);
  while (r < 0 && errno == EINTR);
  return r;
}

// Gives 0 when children exist but none has changed state.
pid_t wait_any_nohang(int* status) { return waitpid_retry(-1, status, WNOHANG); }

int exec_failure_status(int error) { return error == ENOENT ? 127 : 126; }

void exec_or_die(char** argv) {
  fflush(stdout);
  execvp(argv[0], argv);
  int error = errno;
  perror_msg("can't execute '%s'", argv[0]);
  die_exit_code = exec_failure_status(error);
  fatal_exit();
}

pid_t spawn_command(char* const* argv, bool stdin_null) {
  fflush(stdout);
  // The child reports a failed exec through a pipe that the exec closes:
  // one way for every C library and for user-mode emulation alike.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    perror_msg("pipe");
    return -1;
  }
  pid_t pid = vfork();
  if (pid == 0) {
    int fd = stdin_null ? open("/dev/null", O_RDONLY) : -1;
    if (fd > 0) dup2(fd, 0), close(fd);
    execvp(argv[0], argv);
    int error = errno;
    if (write(report[1], &error, sizeof error) < 0) {}
    _exit(127);
  }
  int error = errno;
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    errno = error;
    perror_msg("fork");
    return -1;
  }
  ssize_t n = safe_read(report[0], &error, sizeof error);
  close(report[0]);
  if (n != (ssize_t)sizeof error) return pid;
  int status;
  waitpid_retry(pid, &status, 0);
  errno = error;
  perror_msg("can't execute '%s'", argv[0]);
  errno = error;
  return -1;
}

size_t command_line_limit() {
  long max = sysconf(_SC_ARG_MAX);
  size_t limit = max > 0 ? (size_t)max : 131072, used = 2048;
  for (char** e = environ; *e; e++) used += strlen(*e) + 1 + command_pointer_size;
  return limit > used + 4096 ? limit - used : 4096;
}

int sanitize_env_for_setuid() {
  if (getuid() == geteuid()) return 0;
  static const char unsafe[] =
      "ENV\0BASH_ENV\0HOME\0IFS\0SHELL\0LD_LIBRARY_PATH\0LD_PRELOAD\0LD_TRACE_LOADED_OBJECTS\0"
      "LD_BIND_NOW\0LD_AOUT_LIBRARY_PATH\0LD_AOUT_PRELOAD\0LD_NOWARN\0LD_KEEPDIR\0";
  // The list's last explicit NUL and the literal's own form an empty entry, which ends the loop.
  for (const char* name = unsafe; *name; name += strlen(name) + 1) unsetenv(name);
  // putenv keeps this pointer instead of copying, so the array must be static.
  static char path[] = "PATH=/sbin:/usr/sbin:/bin:/usr/bin";
  putenv(path);
  return 1;
}

void monotonic_now(struct timespec* ts) {
  if (clock_gettime(CLOCK_MONOTONIC, ts)) error_msg_and_die("clock_gettime(MONOTONIC) failed");
}

uint64_t monotonic_us() {
  struct timespec ts;
  monotonic_now(&ts);
  return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}
