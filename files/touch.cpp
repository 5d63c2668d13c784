// touch: sets the access and modification times of files (now, a given
// time or another file's), creating the files that are missing.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include "core/tessera.h"

namespace {

// The time of tm (local, or UTC when utc), checked against what mktime
// normalises: a month 13 or a 31st of April is refused.
bool to_time(struct tm tm, bool utc, long nanoseconds, struct timespec& out) {
  struct tm given = tm;
  tm.tm_isdst = -1;
  errno = 0;
  time_t t = utc ? timegm(&tm) : mktime(&tm);
  if (t == (time_t)-1 && errno == EOVERFLOW) return false;
  if (tm.tm_mday != given.tm_mday || tm.tm_mon != given.tm_mon || tm.tm_hour != given.tm_hour ||
      tm.tm_min != given.tm_min || tm.tm_sec != given.tm_sec)
    return false;
  out = {t, nanoseconds};
  return true;
}

// Fraction of a second after '.' or ',': nanoseconds, further digits dropped.
long fraction(const char*& s) {
  long ns = 0;
  int n = 0;
  if (*s == '.' || *s == ',')
    for (s++; *s >= '0' && *s <= '9'; s++, n++)
      if (n < 9) ns = ns * 10 + (*s - '0');
  for (; n < 9; n++) ns *= 10;
  return ns;
}

// -t [[CC]YY]MMDDhhmm[.SS], digits alone; without a year, this year's.
bool parse_stamp(const char* s, struct timespec& out) {
  size_t len = strcspn(s, ".");
  const char* form = len == 12 ? "%Y%m%d%H%M" : len == 10 ? "%y%m%d%H%M" : len == 8 ? "%m%d%H%M" : nullptr;
  if (!form || strspn(s, "0123456789") != len) return false;
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  tm.tm_sec = 0;
  s = strptime(s, form, &tm);
  if (s && *s == '.') s = strlen(s) == 3 && strspn(s + 1, "0123456789") == 2 ? strptime(s + 1, "%S", &tm) : nullptr;
  return s && !*s && to_time(tm, false, 0, out);
}

// -d: "@SECONDS[.FRACTION]", or YYYY-MM-DD[(T| )hh:mm[:SS[.FRACTION]]]
// followed by nothing, "Z" or "UTC" (which make it universal time).
bool parse_date(const char* s, struct timespec& out) {
  if (*s == '@') {
    char* end;
    errno = 0;
    long long seconds = strtoll(s + 1, &end, 10);
    if (end == s + 1 || errno) return false;
    const char* rest = end;
    long ns = fraction(rest);
    out = {(time_t)seconds, ns};
    return !*rest;
  }
  struct tm tm = {};
  s = strptime(s, "%Y-%m-%d", &tm);
  if (!s) return false;
  long ns = 0;
  if (*s == 'T' || *s == ' ') {
    s = strptime(s + 1, "%H:%M", &tm);
    if (s && *s == ':') s = strptime(s + 1, "%S", &tm);
    if (!s) return false;
    ns = fraction(s);
  }
  while (*s == ' ') s++;
  bool utc = *s && (!strcmp(s, "Z") || !strcmp(s, "UTC"));
  return (utc || !*s) && to_time(tm, utc, ns, out);
}

}  // namespace

int touch_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec touch_options{"acmd:t:r:f", "-1:d--tr:t--dr:r--dt"};
  char *date = nullptr, *stamp = nullptr, *reference = nullptr;
  auto opts = parse_options<touch_options>(argv, &date, &stamp, &reference);
  struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  if (reference) {
    struct stat st;
    if (stat(reference, &st) != 0) perror_msg_and_die("failed to get attributes of '%s'", reference);
    times[0] = st.st_atim;
    times[1] = st.st_mtim;
  } else if (date && !parse_date(date, times[0])) {
    error_msg_and_die("invalid date format '%s'", date);
  } else if (stamp && !parse_stamp(stamp, times[0])) {
    error_msg_and_die("invalid date format '%s'", stamp);
  } else if (date || stamp) {
    times[1] = times[0];
  }
  // -a alone leaves the modification time, -m alone the access time.
  if (opts.has<'a'>() && !opts.has<'m'>()) times[1].tv_nsec = UTIME_OMIT;
  if (opts.has<'m'>() && !opts.has<'a'>()) times[0].tv_nsec = UTIME_OMIT;
  int status = 0;
  for (char** operand = argv + optind; *operand; operand++) {
    const char* name = *operand;
    int fd = -1, open_error = 0;
    if (!strcmp(name, "-")) {
      fd = 1;
    } else if (!opts.has<'c'>()) {
      fd = open(name, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY, 0666);
      open_error = errno;
      // A directory or a file that cannot be written may still take times.
      if (fd < 0 && errno != EISDIR && errno != EACCES && errno != EPERM && errno != ETXTBSY) {
        perror_msg("cannot touch '%s'", name);
        status = 1;
        continue;
      }
    }
    int r = fd >= 0 ? futimens(fd, times) : utimensat(AT_FDCWD, name, times, 0);
    if (fd > 1) close(fd);
    if (r != 0 && !(opts.has<'c'>() && errno == ENOENT)) {
      // When the open failed too, its reason is the one told.
      if (fd < 0 && !opts.has<'c'>()) errno = open_error;
      perror_msg(fd < 0 && !opts.has<'c'>() ? "cannot touch '%s'" : "setting times of '%s'", name);
      status = 1;
    }
  }
  return status;
}
