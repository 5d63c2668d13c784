// nl [-p] [-b STYLE] [-h STYLE] [-f STYLE] [-d DELIM] [-l COUNT]
// [-n FORMAT] [-w WIDTH] [-s SEP] [-v START] [-i INCR] [FILE]...:
// numbers lines. The input is logical pages of a header, a body and a
// footer; a line that is only DELIM (\: by default) three times starts a
// header, twice a body, once a footer, and comes out as an empty line.
// Each section has its STYLE: t (lines that are not empty; the body's
// default), a (all), n (none; the header's and footer's) or pBRE (lines
// that match the basic regular expression). Numbering starts again at
// each section unless -p; with -l, only every COUNTth of a run of empty
// lines is numbered. FORMAT: rn (right-aligned, the default), ln
// (left-aligned) or rz (right-aligned, zeros in front). Lines not
// numbered get blanks in place of the number and separator.
#include <errno.h>
#include <regex.h>
#include <stdio.h>
#include <string.h>
#include "core/tessera.h"

namespace {

// Which lines of a section get a number.
struct numbering_style {
  char kind = 'n';  // a n t p
  regex_t pattern;

  void set(const char* style, const char* section) {
    kind = style[0];
    if (kind == 'p') xregcomp(&pattern, style + 1, REG_NOSUB);
    else if (style[1] || !strchr("atn", kind)) error_msg_and_die("invalid %s numbering style '%s'", section, style);
  }
  // copy: room for the line as a C string, which regexec wants.
  bool numbers(view line, byte_string& copy) const {
    if (kind != 'p') return kind == 'a' || (kind == 't' && line.len);
    copy.clear();
    copy.add(line);
    return regexec(&pattern, copy.c_str(), 0, nullptr, 0) == 0;
  }
  void release() {
    if (kind == 'p') regfree(&pattern);
  }
};

// The section a line starts: 0 header, 1 body, 2 footer; -1 for a line of text.
int section_of(view line, view delimiter) {
  if (!line.len || !delimiter.len || line.len % delimiter.len || line.len > 3 * delimiter.len) return -1;
  for (size_t at = 0; at < line.len; at += delimiter.len)
    if (memcmp(line.ptr + at, delimiter.ptr, delimiter.len) != 0) return -1;
  return 3 - (int)(line.len / delimiter.len);
}

}  // namespace

int nl_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec nl_options{"b:h:f:d:l:n:w:s:v:i:p", "w+"};
  char *body = nullptr, *header = nullptr, *footer = nullptr, *delimiters = nullptr, *blanks = nullptr,
       *format = nullptr, *separator = nullptr, *start = nullptr, *increment = nullptr;
  int width = 6;
  auto opts = parse_options<nl_options>(argv, &body, &header, &footer, &delimiters, &blanks, &format, &width,
                                        &separator, &start, &increment);
  if (!separator) separator = const_cast<char*>("\t");
  long long first = start ? strict_strtoll(start, nullptr, 10) : 1;
  if (start && errno) error_msg_and_die("invalid starting line number '%s'", start);
  long long step = increment ? strict_strtoll(increment, nullptr, 10) : 1;
  if (increment && errno) error_msg_and_die("invalid line number increment '%s'", increment);
  long long blank_run = blanks ? strict_strtoll(blanks, nullptr, 10) : 1;
  if (blanks && (errno || blank_run < 1)) error_msg_and_die("invalid line number of blank lines '%s'", blanks);
  if (width < 1) error_msg_and_die("invalid line number field width '%d'", width);
  numbering_style styles[3];  // header, body, footer
  styles[1].kind = 't';
  if (header) styles[0].set(header, "header");
  if (body) styles[1].set(body, "line");
  if (footer) styles[2].set(footer, "footer");
  // One character given: the second stays ':'.
  char delimiter_text[2] = {delimiters ? delimiters[0] : '\\', ':'};
  view delimiter = !delimiters || (delimiters[0] && !delimiters[1]) ? view{delimiter_text, 2} : view(delimiters);
  const char* layout = "%*lld%s";
  if (format) {
    int which = index_in_strings("rn\0ln\0rz\0", format);
    if (which < 0) error_msg_and_die("invalid line number format '%s'", format);
    layout = which == 1 ? "%-*lld%s" : which == 2 ? "%0*lld%s" : layout;
  }
  byte_string copy;
  long long number = first, empty_lines = 0;
  const numbering_style* style = &styles[1];
  auto number_line = [&](view line, bool) {
    int section = section_of(line, delimiter);
    if (section >= 0) {
      style = &styles[section];
      if (!opts.has<'p'>()) number = first;
      empty_lines = 0;
      putc_unlocked('\n', stdout);
      return;
    }
    bool numbered = style->numbers(line, copy);
    // Of a run of empty lines that would all be numbered, every blank_run-th is.
    if (numbered && !line.len && ++empty_lines % blank_run) numbered = false;
    if (line.len) empty_lines = 0;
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
  for (numbering_style& s : styles) s.release();
  copy.release();
  return status;
}
