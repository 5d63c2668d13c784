// Process-wide globals, the message routines and the exit path.
#pragma once
#include <setjmp.h>
#include <stdarg.h>
#include <sys/types.h>
#include "core/text.h"

extern const char* applet_name;     // prefix of every message
// When set, writes a message's prefix ("name: ") in place of applet_name:
// the shell's built-ins give theirs the script's file and line, composed
// only when a message is told.
extern void (*message_prefix_hook)(text& out);
extern uid_t startup_real_uid;      // real user id at start
extern int die_exit_code;           // status of fatal_exit, normally 1
extern unsigned die_sleep;          // seconds fatal_exit waits first (init)
extern unsigned log_mode;           // 1: messages go to standard error
extern const char* message_end;     // appended to every message

// "applet: message[: error text]\n" to standard error in one write, after
// flushing standard output, composed on the stack without allocating.
// err may be null.
void verror_msg(const char* fmt, va_list ap, const char* err);
void error_msg(const char* fmt, ...) TESSERA_PRINTF(1, 2);
[[noreturn]] void error_msg_and_die(const char* fmt, ...) TESSERA_PRINTF(1, 2);
void perror_msg(const char* fmt, ...) TESSERA_PRINTF(1, 2);
[[noreturn]] void perror_msg_and_die(const char* fmt, ...) TESSERA_PRINTF(1, 2);
void perror_msg_str(const char* s);
[[noreturn]] void perror_msg_str_and_die(const char* s);
[[noreturn]] void herror_msg_and_die(const char* fmt, ...) TESSERA_PRINTF(1, 2);

// When set, fatal_exit jumps there (with die_exit_code, at least 1)
// instead of ending the process: the shell recovers from errors in its
// built-ins this way, and the fuzz targets from inputs that are refused.
// Only frames that own nothing with a destructor may lie in between.
extern jmp_buf* die_jump;

// Jumps to die_jump when set; otherwise sleeps die_sleep seconds when set,
// then exit(die_exit_code).
[[noreturn]] void fatal_exit();
