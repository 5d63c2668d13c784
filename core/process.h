// Processes: fork, daemonize, wait, running commands, the monotonic clock
// and the set-user-id environment.
#pragma once
#include <stdint.h>
#include <sys/types.h>
#include <stddef.h>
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

// Running other programs (found through PATH). Standard output is flushed
// first, so what the caller printed comes before the program's output.
//
// Replaces the process with argv; when that fails, "can't execute '%s'"
// and status 127 when the program is not there, 126 otherwise (the
// shell's numbers, which nice, nohup, env and timeout keep).
[[noreturn]] void exec_or_die(char** argv);
// Starts argv, with standard input from /dev/null when stdin_null: its
// process id, or -1 after the same message when it could not be started
// (errno tells why).
pid_t spawn_command(char* const* argv, bool stdin_null);
// 127 for a program that is not there (ENOENT), 126 for any other
// reason it could not be started.
int exec_failure_status(int error);
// The bytes that the arguments of a new program may take, as
// sysconf(_SC_ARG_MAX) allows after the environment, with 2048 to spare.
// Each word's pointer counts command_pointer_size: a 64-bit kernel counts
// 8 bytes even for a 32-bit program.
size_t command_line_limit();
constexpr size_t command_pointer_size = 8;
void monotonic_now(struct timespec* ts);
uint64_t monotonic_us();

int sanitize_env_for_setuid();
