// nl [-b STYLE] [-n FORMAT] [-w WIDTH] [-s SEP] [-v START] [-i INCR]
// [FILE]...: numbers lines. STYLE: t (lines that are not empty, the
// default), a (all), n (none) or pBRE (lines that match the basic
// regular expression). FORMAT: rn (right-aligned, the default), ln
// (left-aligned) or rz (right-aligned, zeros in front). Lines not
// numbered get blanks in place of the number and separator.
#include <errno.h>
#include <regex.h>
#include <stdio.h>
#include <string.h>
#include "core/tessera.h"

int nl_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec nl_options{"b:n:w:s:v:i:", "w+"};
  char *style = nullptr, *format = nullptr, *separator = nullptr, *start = nullptr, *increment = nullptr;
  int width = 6;
  parse_options<nl_options>(argv, &style, &format, &width, &separator, &start, &increment);
  if (!separator) separator = const_cast<char*>("\t");
  long long number = start ? strict_strtoll(start, nullptr, 10) : 1;
  if (start && errno) error_msg_and_die("invalid starting line number '%s'", start);
  long long step = increment ? strict_strtoll(increment, nullptr, 10) : 1;
  if (increment && errno) error_msg_and_die("invalid line number increment '%s'", increment);
  if (width < 1) error_msg_and_die("invalid line number field width '%d'", width);
  char kind = style ? style[0] : 't';
  regex_t pattern;
  if (!style) {
  } else if (kind == 'p') {
    xregcomp(&pattern, style + 1, REG_NOSUB);
  } else if (style[1] || !strchr("atn", kind)) {
    error_msg_and_die("invalid line numbering style '%s'", style);
  }
  const char* layout = "%*lld%s";
  if (format) {
    int which = index_in_strings("rn\0ln\0rz\0", format);
    if (which < 0) error_msg_and_die("invalid line number format '%s'", format);
    layout = which == 1 ? "%-*lld%s" : which == 2 ? "%0*lld%s" : layout;
  }
  byte_string copy;
  auto number_line = [&](view line, bool) {
    bool numbered = kind == 'a' || (kind == 't' && line.len);
    if (kind == 'p') {
      copy.clear();
      copy.add(line);  // regexec wants a C string
      numbered = regexec(&pattern, copy.c_str(), 0, nullptr, 0) == 0;
    }
    if (numbered) {
      printf(layout, width, number, separator);
      number += step;
    } else {
      printf("%*s", width + (int)strlen(separator), "");
    }
    fwrite_unlocked(line.ptr, 1, line.len, stdout);
    putc_unlocked('\n', stdout);
  };
  int status = for_each_line(argv + optind, number_line);
  if (kind == 'p') regfree(&pattern);
  copy.release();
  return status;
}
