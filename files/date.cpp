// date [-Ru] [-s TIME | -d TIME] [-r FILE] [-I[SPEC]] [-D FORMAT] [+FMT] [TIME]
// Shows the time (now, TIME or FILE's modification time) or sets the clock.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include "core/tessera.h"

namespace {

[[noreturn]] void invalid_date(const char* s) { error_msg_and_die("invalid date '%s'", s); }

// Reads the seconds after the separator at sep: digits that end the text.
void read_seconds(const char* sep, const char* whole, struct tm* tm) {
  unsigned seconds;
  char extra;
  if (sscanf(sep + 1, "%u%c", &seconds, &extra) != 1) invalid_date(whole);
  tm->tm_sec = (int)seconds;
}

// After a match of `fields` fields and a %c: ends the text, or goes on to
// the seconds after `sep`; anything else is refused.
void finish_fields(int matched, int fields, char next, char sep, const char* at, const char* whole,
                   struct tm* tm) {
  if (matched == fields) return;
  if (matched != fields + 1 || next != sep) invalid_date(whole);
  read_seconds(at, whole, tm);
}

}  // namespace

// Reads TIME in one of the built-in forms into tm; fields it does not
// give keep their values. Dies with "invalid date" on anything else.
static void parse_date_time(const char* s, struct tm* tm) {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0;
  char next = 0;
  int n;
  if (strchr(s, ':')) {
    const char* last_colon = strrchr(s, ':');
    if ((n = sscanf(s, "%u:%u%c", &hour, &minute, &next)) >= 2) {
      finish_fields(n, 2, next, ':', last_colon, s, tm);
    } else if ((n = sscanf(s, "%u.%u-%u:%u%c", &month, &day, &hour, &minute, &next)) >= 4) {
      finish_fields(n, 4, next, ':', last_colon, s, tm);
      tm->tm_mon = (int)month - 1, tm->tm_mday = (int)day;
    } else if ((n = sscanf(s, "%u.%u.%u-%u:%u%c", &year, &month, &day, &hour, &minute, &next)) >= 5 ||
               (n = sscanf(s, "%u-%u-%u %u:%u%c", &year, &month, &day, &hour, &minute, &next)) >= 5) {
      finish_fields(n, 5, next, ':', last_colon, s, tm);
      tm->tm_year = (int)year - 1900, tm->tm_mon = (int)month - 1, tm->tm_mday = (int)day;
    } else {
      invalid_date(s);
    }
    tm->tm_hour = (int)hour, tm->tm_min = (int)minute;
    return;
  }
  const char* dot = strchr(s, '.');
  size_t len = dot ? (size_t)(dot - s) : strlen(s);
  int fields;
  switch (len) {
    case 2: fields = 1, n = sscanf(s, "%2u%c", &minute, &next); break;
    case 4: fields = 2, n = sscanf(s, "%2u%2u%c", &hour, &minute, &next); break;
    case 6: fields = 3, n = sscanf(s, "%2u%2u%2u%c", &day, &hour, &minute, &next); break;
    case 8: fields = 4, n = sscanf(s, "%2u%2u%2u%2u%c", &month, &day, &hour, &minute, &next); break;
    case 10: fields = 5, n = sscanf(s, "%2u%2u%2u%2u%2u%c", &year, &month, &day, &hour, &minute, &next); break;
    case 12: fields = 5, n = sscanf(s, "%4u%2u%2u%2u%2u%c", &year, &month, &day, &hour, &minute, &next); break;
    default: invalid_date(s);
  }
  finish_fields(n, fields, next, '.', dot, s, tm);
  tm->tm_min = (int)minute;
  if (fields >= 2) tm->tm_hour = (int)hour;
  if (fields >= 3) tm->tm_mday = (int)day;
  if (fields >= 4) tm->tm_mon = (int)month - 1;
  // Two-digit years by the POSIX rule: 69-99 are 1969-1999, 00-68 2000-2068.
  if (len == 10) tm->tm_year = year < 69 ? (int)year + 100 : (int)year;
  if (len == 12) tm->tm_year = (int)year - 1900;
}

int date_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec date_options{"Rs:ud:r:I::D:", "d--s:s--d:R--I:I--R"};
  char *set_time = nullptr, *show_time = nullptr, *ref_file = nullptr, *iso_spec = nullptr,
       *parse_format = nullptr;
  auto opts = parse_options<date_options>(argv, &set_time, &show_time, &ref_file, &iso_spec, &parse_format);
  const char* time_text = opts.has<'s'>() ? set_time : show_time;
  bool setting = opts.has<'s'>();
  const char* format = nullptr;
  char** arg = argv + optind;
  if (*arg && **arg == '+') format = *arg++ + 1;
  if (!opts.any<'s', 'd'>() && *arg) time_text = *arg++, setting = true;
  if (*arg) print_usage_and_exit();

  int iso = -1;  // index of the -I word
  if (opts.has<'I'>()) {
    iso = iso_spec ? index_in_strings("date\0hours\0minutes\0seconds\0", iso_spec) : 0;
    if (iso < 0) print_usage_and_exit();
  }
  bool utc = opts.has<'u'>();
  if (utc) putenv(const_cast<char*>("TZ=UTC0"));

  time_t t;
  if (ref_file) {
    struct stat st;
    xstat(ref_file, &st);
    t = st.st_mtime;
  } else {
    t = time(nullptr);
  }
  struct tm tm;
  localtime_r(&t, &tm);

  int status = 0;
  if (time_text) {
    tm.tm_sec = tm.tm_min = tm.tm_hour = 0;
    if (parse_format) {
      if (!strptime(time_text, parse_format, &tm)) invalid_date(time_text);
    } else {
      parse_date_time(time_text, &tm);
    }
    tm.tm_isdst = -1;
    t = mktime(&tm);
    if (t == (time_t)-1) invalid_date(time_text);
    if (setting) {
      struct timespec ts = {t, 0};
      if (clock_settime(CLOCK_REALTIME, &ts)) {
        perror_msg("cannot set date");
        status = 1;
      }
    }
  }

  text_buffer<64> built;
  if (!format) {
    if (iso >= 0) {
      built.add("%Y-%m-%d");
      static constexpr const char* iso_times[] = {"", "T%H", "T%H:%M", "T%H:%M:%S"};
      if (iso > 0) built.add(iso_times[iso]).add(utc ? "%Z" : "%z");
    } else if (opts.has<'R'>()) {
      built.add("%a, %d %b %Y %H:%M:%S ").add(utc ? "%Z" : "%z");
    } else {
      built.add("%a %b %e %H:%M:%S %Z %Y");
    }
    format = built.c_str();
  } else if (strncmp(format, "%f", 2) == 0) {
    format = "%Y.%m.%d-%H:%M:%S";
  }
  char out[4097];
  if (!strftime(out, sizeof out, format, &tm)) out[0] = 0;
  puts(out);
  return status;
}
