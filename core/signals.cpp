// Signal names by number, and the signal helpers.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include "core/numbers.h"
#include "core/signals.h"
#include "core/text.h"

// Names and numbers from the C library's constants: the numbers differ
// between architectures (SIGUSR1 is 10 on x86 and ARM, 16 on MIPS), so
// no table may be indexed by a fixed layout. Number 0 names the shell's
// exit pseudo-signal.
struct signal_entry {
  unsigned char number;
  char name[7];
};
static constexpr signal_entry signal_table[] = {
    {0, "EXIT"},       {SIGHUP, "HUP"},     {SIGINT, "INT"},     {SIGQUIT, "QUIT"},
    {SIGILL, "ILL"},   {SIGTRAP, "TRAP"},   {SIGABRT, "ABRT"},   {SIGBUS, "BUS"},
    {SIGFPE, "FPE"},   {SIGKILL, "KILL"},   {SIGUSR1, "USR1"},   {SIGSEGV, "SEGV"},
    {SIGUSR2, "USR2"}, {SIGPIPE, "PIPE"},   {SIGALRM, "ALRM"},   {SIGTERM, "TERM"},
#ifdef SIGSTKFLT
    {SIGSTKFLT, "STKFLT"},
#endif
    {SIGCHLD, "CHLD"}, {SIGCONT, "CONT"},   {SIGSTOP, "STOP"},   {SIGTSTP, "TSTP"},
    {SIGTTIN, "TTIN"}, {SIGTTOU, "TTOU"},   {SIGURG, "URG"},     {SIGXCPU, "XCPU"},
    {SIGXFSZ, "XFSZ"}, {SIGVTALRM, "VTALRM"}, {SIGPROF, "PROF"}, {SIGWINCH, "WINCH"},
    {SIGPOLL, "POLL"},
#ifdef SIGPWR
    {SIGPWR, "PWR"},
#endif
    {SIGSYS, "SYS"},
};

static const signal_entry* entry_of(int number) {
  for (const signal_entry& e : signal_table)
    if (e.number == number) return &e;
  return nullptr;
}

int signal_number_from_name(const char* name) {
  int saved = errno;
  uint32_t n = strict_strtoul(name, nullptr, 10);
  bool numeric = errno == 0;
  errno = saved;
  if (numeric) return (int)n;
  if (strncasecmp(name, "SIG", 3) == 0) name += 3;
  for (const signal_entry& e : signal_table)
    if (strcasecmp(name, e.name) == 0) return e.number;
  return -1;
}

const char* signal_name_of(int number) {
  static text_buffer<12> digits;
  if (const signal_entry* e = entry_of(number)) return e->name;
  digits.clear();
  return digits.addf("%d", number).c_str();
}

void list_signal_names() {
  for (int n = 1; n < 32; n++)
    if (const signal_entry* e = entry_of(n)) puts(e->name);
}

void set_signals_handler(signal_list signals, void (*handler)(int)) {
  for (int sig : signals) signal(sig, handler);
}

void set_signals_action(signal_list signals, void (*handler)(int)) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = handler;  // no SA_RESTART: blocked calls return EINTR
  for (int sig : signals) sigaction(sig, &sa, nullptr);
}

void sigaction_simple(int sig, const struct sigaction* action) { sigaction(sig, action, nullptr); }

void sigprocmask_all(int how) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(how, &all, nullptr);
}
