// date [-Ru] [-s TIME | -d TIME] [-r FILE] [-I[date|hours|minutes|seconds]] [-D FORMAT] [+FMT] [TIME]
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

// A built-in TIME form: how it is written ('n' a number, '2' or '4' a
// number of at most that many digits, any other character itself) and
// what its numbers are (Y year, y two-digit year, M month, D day, h hour,
// m minute).
struct time_form {
  char pattern[10];
  char fields[6];
};
constexpr time_form colon_forms[] = {
    {"n:n", "hm"}, {"n.n-n:n", "MDhm"}, {"n.n.n-n:n", "YMDhm"}, {"n-n-n n:n", "YMDhm"}};
// By the length up to the first '.': 2, 4, ... 12 characters.
constexpr time_form digit_forms[] = {{"2", "m"},        {"22", "hm"},       {"222", "Dhm"},
                                     {"2222", "MDhm"}, {"22222", "yMDhm"}, {"42222", "YMDhm"}};

bool is_digit_char(char c) { return c >= '0' && c <= '9'; }

// Digits at s, at most max of them (0: any number), as a number kept
// below a billion; false when there is none.
bool read_number(const char*& s, int max, unsigned& value) {
  if (!is_digit_char(*s)) return false;
  value = 0;
  for (int n = 0; is_digit_char(*s) && (!max || n < max); n++, s++)
    if (value < 100000000) value = value * 10 + (unsigned)(*s - '0');
  return true;
}

// Matches the form at the start of s, filling tm; false when it does
// not match. s is left after what matched.
bool match_form(const char*& s, const time_form& form, struct tm* tm) {
  unsigned values[5];
  int count = 0;
  for (const char* p = form.pattern; *p; p++) {
    if (*p == 'n' || *p == '2' || *p == '4') {
      if (!read_number(s, *p == 'n' ? 0 : *p - '0', values[count++])) return false;
    } else if (*s++ != *p) {
      return false;
    }
  }
  for (int i = 0; i < count; i++) {
    int v = (int)values[i];
    switch (form.fields[i]) {
      case 'Y': tm->tm_year = v - 1900; break;
      // Two-digit years by the POSIX rule: 69-99 are 1969-1999, 00-68 2000-2068.
      case 'y': tm->tm_year = v < 69 ? v + 100 : v; break;
      case 'M': tm->tm_mon = v - 1; break;
      case 'D': tm->tm_mday = v; break;
      case 'h': tm->tm_hour = v; break;
      default: tm->tm_min = v; break;
    }
  }
  return true;
}

// Reads TIME in one of the built-in forms into tm (a day YYYY-MM-DD
// alone among them); fields it does not give keep their values. After the form, the text ends or a separator
// (':' after a form with ':', '.' after one of digits) and the seconds
// end it. Dies with "invalid date" on anything else.
void parse_date_time(const char* text, struct tm* tm) {
  const char* s = text;
  bool colon = strchr(text, ':');
  bool matched = false;
  if (colon) {
    for (const time_form& f : colon_forms)
      if (!matched) s = text, matched = match_form(s, f, tm);
  } else if (strchr(text, '-')) {
    static constexpr time_form day{"n-n-n", "YMD"};
    if (!match_form(s, day, tm) || *s) invalid_date(text);
    return;
  } else {
    size_t len = strcspn(text, ".");
    matched = len >= 2 && len <= 12 && len % 2 == 0 && match_form(s, digit_forms[len / 2 - 1], tm);
  }
  if (!matched) invalid_date(text);
  if (!*s) return;
  unsigned seconds;
  if (*s++ != (colon ? ':' : '.') || !read_number(s, 0, seconds) || *s) invalid_date(text);
  tm->tm_sec = (int)seconds;
}

}  // namespace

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
  if (time_text && time_text[0] == '@') {
    // Seconds since the epoch.
    char* end;
    errno = 0;
    long long seconds = strtoll(time_text + 1, &end, 10);
    t = (time_t)seconds;
    if (errno || end == time_text + 1 || *end || !(time_text[1] == '-' || is_digit_char(time_text[1])) ||
        (long long)t != seconds || !localtime_r(&t, &tm))
      invalid_date(time_text);
  } else if (time_text) {
    tm.tm_sec = tm.tm_min = tm.tm_hour = 0;
    if (parse_format) {
      if (!strptime(time_text, parse_format, &tm)) invalid_date(time_text);
    } else {
      parse_date_time(time_text, &tm);
    }
    tm.tm_isdst = -1;
    t = mktime(&tm);
    if (t == (time_t)-1) invalid_date(time_text);
  }
  if (setting) {
    struct timespec ts = {t, 0};
    if (clock_settime(CLOCK_REALTIME, &ts)) {
      perror_msg("cannot set date");
      status = 1;
    }
  }

  text_buffer<64> built;
  if (!format) {
    if (iso >= 0) {
      built.add("%Y-%m-%d");
      if (iso > 0) built.add(nth_string("\0T%H\0T%H:%M\0T%H:%M:%S\0", iso)).add(utc ? "%Z" : "%z");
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
