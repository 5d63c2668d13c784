// Message composition and the exit path.
#include <errno.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "core/messages.h"
#include "core/xfuncs.h"

const char* applet_name = "tessera";
uid_t startup_real_uid;
int die_exit_code = 1;
unsigned die_sleep;
unsigned log_mode = 1;
const char* message_end = "\n";
jmp_buf* die_jump;

void verror_msg(const char* fmt, va_list ap, const char* err) {
  if (!log_mode) return;
  if (!fmt) fmt = "";
  char* msg;
  int used = vasprintf(&msg, fmt, ap);
  if (used < 0) return;
  size_t name_len = strlen(applet_name);
  size_t err_len = err ? strlen(err) + (fmt[0] ? 2 : 0) : 0;
  size_t end_len = strlen(message_end);
  size_t total = name_len + 2 + (size_t)used + err_len + end_len;
  char* buf = (char*)realloc(msg, total + 1);
  if (!buf) {
    msg[used] = '\n';  // no room: the bare message, as one line
    buf = msg;
    total = (size_t)used + 1;
  } else {
    memmove(buf + name_len + 2, buf, (size_t)used);
    memcpy(buf, applet_name, name_len);
    memcpy(buf + name_len, ": ", 2);
    char* p = buf + name_len + 2 + used;
    if (err) {
      if (fmt[0]) p = (char*)memcpy(p, ": ", 2) + 2;
      p = (char*)memcpy(p, err, strlen(err)) + strlen(err);
    }
    memcpy(p, message_end, end_len + 1);
  }
  if (log_mode & 1) {
    fflush(stdout);
    (void)full_write(2, buf, total);
  }
  free(buf);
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
  if (die_sleep) sleep(die_sleep);
  exit(die_exit_code);
}
