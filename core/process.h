// Processes: fork, daemonize, wait, the monotonic clock and the
// set-user-id environment.
#pragma once
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

pid_t xfork();
enum {
  daemon_chdir_root = 1,
  daemon_close_stdio = 2,
  daemon_close_extra_fds = 4,
  daemon_only_sanitize = 8,  // no fork, no new session, no redirection
};
void daemonize(int flags);
void daemonize_no_fork();
pid_t waitpid_retry(pid_t pid, int* status, int options);
pid_t wait_any_nohang(int* status);
void monotonic_now(struct timespec* ts);
uint64_t monotonic_us();

int sanitize_env_for_setuid();
