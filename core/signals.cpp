// Signal names by number, and the signal and clock helpers.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include "core/helpers.h"
#include "core/messages.h"

// Indexed by signal number; entry 0 names the shell's exit pseudo-signal.
static const char signal_names[32][7] = {
    "EXIT", "HUP",  "INT",  "QUIT", "ILL",  "TRAP", "ABRT",   "BUS",  "FPE",   "KILL", "USR1",
    "SEGV", "USR2", "PIPE", "ALRM", "TERM", "STKFLT", "CHLD", "CONT", "STOP",  "TSTP", "TTIN",
    "TTOU", "URG",  "XCPU", "XFSZ", "VTALRM", "PROF", "WINCH", "POLL", "PWR", "SYS"};

int signal_number_from_name(const char* name) {
  int saved = errno;
  uint32_t n = strict_strtoul(name, nullptr, 10);
  bool numeric = errno == 0;
  errno = saved;
  if (numeric) return (int)n;
  if (strncasecmp(name, "SIG", 3) == 0) name += 3;
  for (int i = 0; i < 32; i++)
    if (strcasecmp(name, signal_names[i]) == 0) return i;
  return -1;
}

const char* signal_name_of(int number) {
  static char text[12];
  if (number >= 0 && number < 32 && signal_names[number][0]) return signal_names[number];
  snprintf(text, sizeof text, "%d", number);
  return text;
}

void list_signal_names() {
  for (int i = 1; i < 32; i++) puts(signal_names[i]);
}

void set_signals_handler(uint32_t mask, void (*handler)(int)) {
  for (int sig = 0; sig < 32; sig++)
    if (mask & (1u << sig)) signal(sig, handler);
}

void set_signals_action(uint32_t mask, void (*handler)(int)) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = handler;  // no SA_RESTART: blocked calls return EINTR
  for (int sig = 0; sig < 32; sig++)
    if (mask & (1u << sig)) sigaction(sig, &sa, nullptr);
}

void sigaction_simple(int sig, const struct sigaction* action) { sigaction(sig, action, nullptr); }

void sigprocmask_all(int how) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(how, &all, nullptr);
}

void monotonic_now(struct timespec* ts) {
  if (clock_gettime(CLOCK_MONOTONIC, ts)) error_msg_and_die("clock_gettime(MONOTONIC) failed");
}

uint64_t monotonic_us() {
  struct timespec ts;
  monotonic_now(&ts);
  return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}
