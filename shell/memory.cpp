// The shell's memory, its errors and deferred interrupts.
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include "shell/eval.h"
#include "shell/input.h"
#include "shell/jobs.h"
#include "shell/lexer.h"
#include "shell/memory.h"
#include "shell/traps.h"
#include "shell/vars.h"

// Errors, exits and interrupts leave by longjmp to the innermost handler, which run_with_handler
// sets up around a call and replaces with the outer one afterwards. A raise travels as 256 plus
// its kind, so exception_of can tell it from the bare exit code of a core routine. The heap
// wrappers defer interrupts around each libc call, so a pending one is raised between heap
// operations and not inside one.
arena scratch;
jmp_buf* handler;
exception_kind exception;
int interrupts_deferred;
volatile sig_atomic_t interrupt_pending;

void set_handler(jmp_buf* h) {
  handler = h;
  die_jump = h;
}

int run_with_handler(void (*fn)(void*), void* arg) {
  jmp_buf here;
  jmp_buf* outer = handler;
  int v = setjmp(here);
  if (!v) {
    set_handler(&here);
    fn(arg);
  }
  set_handler(outer);
  return v;
}

exception_kind exception_of(int jump_value) {
  // Adding 256 keeps even kind 0 apart from the 0 of setjmp's first return. 260 gives exc_exit,
  // while a plain 2 becomes exit_status 2 and exc_error.
  if (jump_value >= 256) return (exception_kind)(jump_value - 256);
  // fatal_exit of a core routine: its message is out already.
  exit_status = jump_value;
  return exc_error;
}

void shell_raise(exception_kind kind) {
  // Stays raised across the jump, so no interrupt cuts into the cleanup; whoever catches must put
  // the count back, as redir_apply_catching does.
  interrupts_deferred++;
  exception = kind;
  longjmp(*handler, 256 + kind);
}

void message_prefix(text& out) {
  out.add(arg0 ? arg0 : "sh").add(": ");
  if (command_file_name) {
    if (!arg0 || strcmp(command_file_name, arg0) != 0) out.add(command_file_name).add(": ");
    if (!options[opt_interactive] || input_fd() != 0) out.add("line ").add_decimal(token_line).add(": ");
  }
}

void shell_vwarn(const char* fmt, va_list ap) {
  text_buffer<4096 + 256> msg;
  message_prefix(msg);
  msg.vaddf(fmt, ap);
  // A message that fills the buffer is cut, so the newline still fits.
  if (msg.room() < 1) msg.shorten(msg.capacity - 2);
  msg.add('\n');
  fflush(stdout);
  (void)full_write(2, msg.c_str(), msg.size());
}

void shell_warn(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  shell_vwarn(fmt, ap);
  va_end(ap);
}

void shell_error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  shell_vwarn(fmt, ap);
  va_end(ap);
  shell_raise(exc_error);
}

void shell_error_kind(exception_kind kind, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  shell_vwarn(fmt, ap);
  va_end(ap);
  shell_raise(kind);
}

void syntax_error(const char* message) { shell_error("syntax error: %s", message); }

void shell_raise_interrupt() {
  // Cleared before the jump, or the next check would raise the same interrupt again.
  interrupt_pending = 0;
  sigprocmask_all(SIG_UNBLOCK);
  if (!trap_table[SIGINT] && (nesting_level || !options[opt_interactive])) {
    // Die of the signal, so the parent sees how the shell ended.
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
  }
  signal_received[SIGINT] = 0;
  shell_raise(exc_interrupt);
}

void check_interrupt() {
  if (interrupt_pending && !interrupts_deferred) shell_raise_interrupt();
}

void interrupts_on() {
  // With nested pairs, just the outermost call reaches 0 and raises.
  if (--interrupts_deferred == 0 && interrupt_pending) shell_raise_interrupt();
}

void interrupts_force_on() {
  interrupts_deferred = 0;
  if (interrupt_pending) shell_raise_interrupt();
}

static void* checked(void* p) {
  if (!p) shell_error("memory exhausted");
  return p;
}

void* shell_malloc(size_t n) {
  interrupts_off();
  // Size 0 is requested as 1, so a null result means failure.
  void* p = malloc(n ? n : 1);
  interrupts_on();
  return checked(p);
}

void* shell_zalloc(size_t n) { return memset(shell_malloc(n), 0, n); }

void* shell_realloc(void* old, size_t n) {
  interrupts_off();
  void* p = realloc(old, n ? n : 1);
  interrupts_on();
  return checked(p);
}

char* shell_strdup(const char* s) {
  size_t n = strlen(s) + 1;
  return (char*)memcpy(shell_malloc(n), s, n);
}

void shell_free(void* p) {
  interrupts_off();
  free(p);
  interrupts_on();
}
