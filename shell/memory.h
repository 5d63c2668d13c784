// memory.cpp: the scratch arena, the heap wrappers, errors and the
// non-local exits, deferred interrupts.
#pragma once
#include <setjmp.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdio_ext.h>
#include "core/arena.h"
#include "core/tessera.h"

extern arena scratch;  // whatever lives until the current command ends

// Kinds of the non-local exits.
enum exception_kind : int {
  exc_interrupt = 0,
  exc_error = 1,
  exc_exec = 3,
  exc_exit = 4,
};

// The innermost handler; fatal_exit of the core jumps there too
// (die_jump), so a dying applet entry or wrapper becomes a shell error.
// setjmp gives 256 + kind for a raise, die_exit_code for fatal_exit.
extern jmp_buf* handler;
extern exception_kind exception;  // kind of the exception being handled
void set_handler(jmp_buf* h);
// The kind of a setjmp result of the handler.
exception_kind exception_of(int jump_value);

// Runs fn(arg) with a handler of its own: 0 when it returns, or the value
// of a jump out of it (an error, an exit, an interrupt), with the outer
// handler back in place either way.
int run_with_handler(void (*fn)(void*), void* arg);

// body() with a handler of its own (run_with_handler): what body changes
// is the caller's, reached through the lambda's references, so it is in
// memory when a jump comes and no volatile is needed. Nothing between a
// raise and the handler has a destructor to skip.
template <class Body>
int catch_jump(Body body) {
  return run_with_handler([](void* b) { (*static_cast<Body*>(b))(); }, &body);
}
// A caught jump, on to the handler outside.
[[noreturn]] inline void pass_on(int jump_value) { longjmp(*handler, jump_value); }
// Runs body(), then release(), also when a jump leaves body: release
// runs before the jump goes on.
template <class Body, class Release>
void guarded(Body body, Release release) {
  int v = catch_jump(body);
  release();
  if (v) pass_on(v);
}

[[noreturn]] void shell_raise(exception_kind kind);
[[noreturn]] void shell_error(const char* fmt, ...) TESSERA_PRINTF(1, 2);
[[noreturn]] void shell_error_kind(exception_kind kind, const char* fmt, ...) TESSERA_PRINTF(2, 3);
void shell_warn(const char* fmt, ...) TESSERA_PRINTF(1, 2);
void shell_vwarn(const char* fmt, va_list ap);
// The "$0: [file: ][line N: ]" prefix of the shell's messages.
void message_prefix(text& out);
[[noreturn]] void syntax_error(const char* message);
// Flushes standard output and error, when they hold anything: most
// commands write nothing, and fflush takes the stream's lock.
inline void flush_standard() {
  if (__fpending(stdout)) fflush(stdout);
  if (__fpending(stderr)) fflush(stderr);
}

// Deferred interrupts. Signal handlers only set flags; the interrupt is
// raised here, in normal code.
extern int interrupts_deferred;
extern volatile sig_atomic_t interrupt_pending;
inline void interrupts_off() { interrupts_deferred++; }
void interrupts_on();
void interrupts_force_on();
// Raises a pending interrupt now, when interrupts are not deferred.
void check_interrupt();
[[noreturn]] void shell_raise_interrupt();

void* shell_malloc(size_t n);
void* shell_zalloc(size_t n);
void* shell_realloc(void* p, size_t n);
char* shell_strdup(const char* s);
void shell_free(void* p);
