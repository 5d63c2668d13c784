// Fork, daemonize and wait helpers.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include "core/helpers.h"
#include "core/xfuncs.h"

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
  if (fd < 0) fd = xopen("/", O_RDONLY);
  while (fd >= 0 && fd < 2) fd = dup(fd);  // now 0, 1 and 2 are all open
  if (!(flags & daemon_only_sanitize)) {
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

pid_t wait_any_nohang(int* status) { return waitpid_retry(-1, status, WNOHANG); }
