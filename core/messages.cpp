// Message composition and the exit path.
#include <errno.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "core/io.h"
#include "core/messages.h"

const char* applet_name = "tessera";
void (*message_prefix_hook)(text& out);
uid_t startup_real_uid;
int die_exit_code = 1;
unsigned die_sleep;
unsigned log_mode = 1;
const char* message_end = "\n";
jmp_buf* die_jump;

// Room for the name, a message with a path of the longest length and the
// error text. A longer message is cut, but keeps its line end.
enum { message_capacity = 4096 + 512 };

void verror_msg(const char* fmt, va_list ap, const char* err) {
  if (!log_mode) return;
  if (!fmt) fmt = "";
  // On the stack, not the heap: "memory exhausted" can always be told.
  text_buffer<message_capacity> msg;
  if (message_prefix_hook) message_prefix_hook(msg);
  else msg.add(applet_name).add(": ");
  msg.vaddf(fmt, ap);
  if (err) {
    if (fmt[0]) msg.add(": ");
    msg.add(err);
  }
  view end = message_end;
  if (msg.room() < end.len) msg.shorten(msg.capacity - 1 - end.len);
  msg.add(end);
  if (log_mode & 1) {
    fflush(stdout);
    (void)full_write(2, msg.c_str(), msg.size());
  }
}

void error_msg(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  verror_msg(fmt, ap, nullptr);
  va_end(ap);
}

void error_msg_and_die(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  verror_msg(fmt, ap, nullptr);
  va_end(ap);
  fatal_exit();
}

static const char* errno_text() { return errno ? strerror(errno) : nullptr; }

void perror_msg(const char* fmt, ...) {
  const char* err = errno_text();
  va_list ap;
  va_start(ap, fmt);
  verror_msg(fmt, ap, err);
  va_end(ap);
}

void perror_msg_and_die(const char* fmt, ...) {
  const char* err = errno_text();
  va_list ap;
  va_start(ap, fmt);
  verror_msg(fmt, ap, err);
  va_end(ap);
  fatal_exit();
}

void perror_msg_str(const char* s) { perror_msg("%s", s); }

void perror_msg_str_and_die(const char* s) { perror_msg_and_die("%s", s); }

void herror_msg_and_die(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  verror_msg(fmt, ap, hstrerror(h_errno));
  va_end(ap);
  fatal_exit();
}

void fatal_exit() {
  if (die_jump) longjmp(*die_jump, die_exit_code ? die_exit_code : 1);
  // The whole time: a signal ends sleep early, and init must not exit.
  for (unsigned left = die_sleep; left;) left = sleep(left);
  exit(die_exit_code);
}
