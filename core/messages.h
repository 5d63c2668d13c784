// Process-wide globals, the message routines and the exit path.
#pragma once
#include <stdarg.h>
#include <sys/types.h>

extern const char* applet_name;     // prefix of every message
extern uid_t startup_real_uid;      // real user id at start
extern int die_exit_code;           // status of fatal_exit, normally 1
extern unsigned die_sleep;          // seconds fatal_exit waits first (init)
extern unsigned log_mode;           // 1: messages go to standard error
extern const char* message_end;     // appended to every message

#define TESSERA_PRINTF(f, a) __attribute__((format(printf, f, a)))

// "applet: message[: error text]\n" to standard error in one write, after
// flushing standard output. err may be null.
void verror_msg(const char* fmt, va_list ap, const char* err);
void error_msg(const char* fmt, ...) TESSERA_PRINTF(1, 2);
[[noreturn]] void error_msg_and_die(const char* fmt, ...) TESSERA_PRINTF(1, 2);
void perror_msg(const char* fmt, ...) TESSERA_PRINTF(1, 2);
[[noreturn]] void perror_msg_and_die(const char* fmt, ...) TESSERA_PRINTF(1, 2);
void perror_msg_str(const char* s);
[[noreturn]] void perror_msg_str_and_die(const char* s);
[[noreturn]] void herror_msg_and_die(const char* fmt, ...) TESSERA_PRINTF(1, 2);

// Sleeps die_sleep seconds when set, then exit(die_exit_code).
[[noreturn]] void fatal_exit();
