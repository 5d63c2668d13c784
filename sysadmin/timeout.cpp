// timeout [-s SIGNAL] [-k DURATION] DURATION COMMAND [ARG]...: runs
// COMMAND and sends it SIGNAL (TERM) when it still runs after DURATION,
// then KILL after the -k DURATION. Durations are seconds, with a fraction
// and a unit (s, m, h, d) allowed; 0 is no limit. The status is 124 after
// a timeout (137 when KILL ended it), else the command's; signals sent
// to timeout go on to it.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include "core/tessera.h"

namespace {

struct timeout_state {
  pid_t child;
  int signal;      // sent at the timeout
  double kill_after;
  bool timed_out;
};
constinit timeout_state timeout{};

double duration(const char* text) {
  char* end;
  errno = 0;
  double seconds = strtod(text, &end);
  static constexpr char units[] = "smhd";
  static constexpr int factors[] = {1, 60, 3600, 86400};
  const char* unit = *end ? strchr(units, *end) : nullptr;
  if (unit) seconds *= factors[unit - units], end++;
  if (end == text || *end || errno || !(seconds >= 0) || seconds > 1e9)
    error_msg_and_die("invalid time interval '%s'", text);
  return seconds;
}

void arm(double seconds) {
  struct itimerval t{};
  t.it_value.tv_sec = (time_t)seconds;
  t.it_value.tv_usec = (suseconds_t)((seconds - (double)t.it_value.tv_sec) * 1e6);
  if (seconds > 0 && !t.it_value.tv_sec && !t.it_value.tv_usec) t.it_value.tv_usec = 1;
  setitimer(ITIMER_REAL, &t, nullptr);
}

void on_signal(int sig) {
  if (timeout.child <= 0) return;
  int saved = errno;
  if (sig == SIGALRM) {
    sig = timeout.timed_out ? SIGKILL : timeout.signal;
    if (!timeout.timed_out && timeout.kill_after > 0) arm(timeout.kill_after);
    timeout.timed_out = true;
  }
  kill(timeout.child, sig);
  if (sig != SIGKILL && sig != SIGCONT) kill(timeout.child, SIGCONT);
  errno = saved;
}

}  // namespace

int timeout_main(int argc, char** argv) {
  (void)argc;
  die_exit_code = 125;
  static constexpr option_spec timeout_options{"+s:k:"};
  char *signal_name = nullptr, *kill_after = nullptr;
  parse_options<timeout_options>(argv, &signal_name, &kill_after);
  argv += optind;
  if (!argv[0] || !argv[1]) print_usage_and_exit();
  timeout.signal = signal_name ? signal_number_from_name(signal_name) : SIGTERM;
  if (timeout.signal < 0) error_msg_and_die("invalid signal '%s'", signal_name);
  timeout.kill_after = kill_after ? duration(kill_after) : 0;
  double limit = duration(argv[0]);
  set_signals_action({SIGALRM, SIGTERM, SIGINT, SIGHUP, SIGQUIT}, on_signal);
  sigprocmask_all(SIG_BLOCK);
  fflush(stdout);
  timeout.child = xfork();
  if (!timeout.child) {
    for (int sig : {SIGALRM, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
    sigprocmask_all(SIG_UNBLOCK);
    exec_or_die(argv + 1);
  }
  arm(limit);
  sigprocmask_all(SIG_UNBLOCK);
  int status;
  if (waitpid_retry(timeout.child, &status, 0) < 0) perror_msg_and_die("wait");
  // A command that KILL ended is reported so, even after a timeout.
  if (WIFSIGNALED(status) && (!timeout.timed_out || WTERMSIG(status) == SIGKILL)) return 128 + WTERMSIG(status);
  return timeout.timed_out ? 124 : WEXITSTATUS(status);
}
