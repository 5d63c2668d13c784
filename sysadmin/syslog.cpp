// The system log's shared pieces; see syslog.h.
#include "sysadmin/syslog.h"
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include "core/tessera.h"

namespace {

struct log_name {
  const char* name;
  int number;
};

// Two names may share a number (auth and security are both 4), and 12 to 15 have no name. "mark"
// is 24, one past local7, so it can't collide with a facility that a message carries.
constexpr log_name facility_names[] = {
    {"kern", 0},    {"user", 1},    {"mail", 2},     {"daemon", 3},   {"auth", 4},     {"security", 4},
    {"syslog", 5},  {"lpr", 6},     {"news", 7},     {"uucp", 8},     {"cron", 9},     {"authpriv", 10},
    {"ftp", 11},    {"local0", 16}, {"local1", 17},  {"local2", 18},  {"local3", 19},  {"local4", 20},
    {"local5", 21}, {"local6", 22}, {"local7", 23},  {"mark", log_mark_facility},
};

constexpr log_name level_names[] = {
    {"emerg", 0},  {"panic", 0}, {"alert", 1}, {"crit", 2},   {"err", 3},   {"error", 3},
    {"warning", 4}, {"warn", 4}, {"notice", 5}, {"info", 6}, {"debug", 7},
};

template <size_t N>
int find_name(const log_name (&names)[N], view name) {
  for (const log_name& n : names)
    if (name.equals(n.name)) return n.number;
  return -1;
}

}  // namespace

int log_facility_by_name(view name, bool with_mark) {
  int n = find_name(facility_names, name);
  // Without with_mark, "mark" counts as unknown, so log_priority_from_text can't build a priority
  // from it.
  return n == log_mark_facility && !with_mark ? -1 : n;
}

int log_level_by_name(view name) { return find_name(level_names, name); }

// Tries a whole number first, then names: "mail.err" gives 2 * 8 + 3 = 19, and "err" alone gives 1
// * 8 + 3 = 11.
int log_priority_from_text(const char* text) {
  char* end;
  long number = strtol(text, &end, 10);
  // Empty text leaves end at text and goes on to the name lookup; numbers run from 0 to 191.
  if (end != text && !*end) return number >= 0 && number < log_facilities * 8 ? (int)number : -1;
  const char* dot = strchr(text, '.');
  int facility = 1;
  if (dot) {
    facility = log_facility_by_name(view(text, (size_t)(dot - text)));
    if (facility < 0) {
      error_msg("unknown facility name: %.*s", (int)(dot - text), text);
      return -1;
    }
    text = dot + 1;
  }
  int level = log_level_by_name(view(text));
  if (level < 0) error_msg("unknown priority name: %s", text);
  return level < 0 ? -1 : facility * 8 + level;
}

void add_log_time(text& out, time_t when) {
  struct tm tm;
  localtime_r(&when, &tm);
  char stamp[32];
  // %e pads a one-digit day with a blank, which keeps the later columns in place for syslogd's
  // starts_with_stamp.
  size_t n = strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &tm);
  out.add(view(stamp, n));
}

bool log_socket_address(const char* path, struct sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  // snprintf returns the length the whole path needs, so a result of the array's size or more
  // means it was cut.
  return (size_t)snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path) < sizeof addr.sun_path;
}

int log_socket_connect(const char* path) {
  struct sockaddr_un addr;
  if (!log_socket_address(path, addr)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
    // close may change errno, so connect's error is kept for the caller.
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}
