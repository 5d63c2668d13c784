// Signals and traps: the dispositions the shell wants for each signal,
// the handler that only sets flags, the traps run in normal code, and the
// built-in trap.
#include <stdlib.h>
#include <string.h>
#include "shell/builtins.h"
#include "shell/eval.h"
#include "shell/jobs.h"
#include "shell/traps.h"
#include "shell/vars.h"

char* trap_table[65];
char** trap_list_table = trap_table;
volatile sig_atomic_t pending_signal;
volatile sig_atomic_t signal_received[65];
uint8_t signal_mode[65];

static void on_signal(int signo) {
  signal_received[signo] = 1;
  if (signo == SIGINT && !trap_table[SIGINT]) {
    interrupt_pending = 1;
    return;
  }
  pending_signal = signo;
}

void signal_set_disposition(int signo) {
  int wanted;
  if (trap_table[signo]) wanted = trap_table[signo][0] ? 2 : 3;
  else {
    wanted = 1;
    if (nesting_level == 0) {
      if (signo == SIGINT && (options[opt_interactive] || !options[opt_stdin])) wanted = 2;
      if (signo == SIGQUIT && options[opt_interactive]) wanted = 3;
      if (signo == SIGTERM && options[opt_interactive]) wanted = 3;
      if ((signo == SIGTSTP || signo == SIGTTOU) && job_control_on) wanted = 3;
    }
  }
  int mode = signal_mode[signo];
  if (mode == 0) {
    struct sigaction old;
    if (sigaction(signo, nullptr, &old) < 0) return;
    bool stop_signal = signo == SIGTSTP || signo == SIGTTIN || signo == SIGTTOU;
    if (old.sa_handler == SIG_IGN && !(stop_signal && options[opt_monitor] == 1)) {
      signal_mode[signo] = 4;
      return;
    }
    mode = old.sa_handler == SIG_IGN ? 3 : old.sa_handler == SIG_DFL ? 1 : 0;
  }
  if (mode == 4 || mode == wanted) return;
  struct sigaction act = {};
  act.sa_handler = wanted == 2 ? on_signal : wanted == 3 ? SIG_IGN : SIG_DFL;
  sigfillset(&act.sa_mask);
  act.sa_flags = 0;
  sigaction(signo, &act, nullptr);
  signal_mode[signo] = (uint8_t)wanted;
}

void signals_init() {
  signal(SIGCHLD, SIG_DFL);
}

void traps_clear_for_child() {
  for (int i = 0; i < 65; i++) {
    if (trap_table[i] && trap_table[i][0]) {
      free(trap_table[i]);
      trap_table[i] = nullptr;
      if (i) signal_set_disposition(i);
    }
  }
}

int trap_exit_status = -1;

int run_trap_action(const char* action, int status_before) {
  int outer = trap_exit_status;
  trap_exit_status = status_before;
  int skip = eval_string(action, skip_all);
  trap_exit_status = outer;
  return skip;
}

void run_pending_traps() {
  pending_signal = 0;
  int saved = exit_status;
  for (int i = 1; i < 65; i++) {
    if (!signal_received[i]) continue;
    if (i == SIGINT && !trap_table[SIGINT]) continue;
    signal_received[i] = 0;
    if (!trap_table[i] || !trap_table[i][0]) continue;
    // A copy: the action may set its own trap again.
    char* action = shell_strdup(trap_table[i]);
    int skip = run_trap_action(action, saved);
    free(action);
    // errexit fired in the action: the shell ends with its status.
    if (skip) shell_raise(exc_exit);
    exit_status = saved;
  }
}

static void print_traps() {
  for (int i = 0; i < 65; i++) {
    if (!trap_list_table[i]) continue;
    char* q = quote_shell_alloc(trap_list_table[i]);
    printf("trap -- %s %s\n", q, signal_name_of(i));
    free(q);
  }
}

static int trap_signal_number(const char* name) {
  if (strcasecmp(name, "EXIT") == 0 || strcmp(name, "0") == 0) return 0;
  int n = signal_number_from_name(name);
  // Only signals the table has room for: 1 to 64, and those the system knows.
  if (n <= 0 || n > 64 || n >= NSIG) return -1;
  return n;
}

int trap_builtin(int argc, char** argv) {
  (void)argc;
  builtin_argv = argv + 1;
  while (builtin_next_option("")) {
  }
  char** a = builtin_argv;
  if (!*a) {
    print_traps();
    return 0;
  }
  // One operand, or a first one that is a number: every operand is a
  // condition to reset.
  const char* action = a[0];
  if (!a[1] || (*action && strspn(action, "0123456789") == strlen(action))) {
    action = nullptr;
  } else {
    a++;
    if (strcmp(action, "-") == 0) action = nullptr;
  }
  int status = 0;
  for (; *a; a++) {
    int n = trap_signal_number(*a);
    if (n < 0) {
      // The command fails; the script goes on with the other conditions.
      shell_warn("%s: bad trap", *a);
      status = 1;
      continue;
    }
    char* copy = action ? shell_strdup(action) : nullptr;
    interrupts_off();
    free(trap_table[n]);
    trap_table[n] = copy;
    if (n) signal_set_disposition(n);
    interrupts_on();
  }
  return status;
}
