// printf FORMAT [ARGUMENT...]: the applet and the shell's built-in.
// The format is repeated while it consumes arguments and some remain.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "core/tessera.h"

// Larger widths and precisions are refused: they would only make the C
// library's printf pad or allocate without bound.
enum { max_field = 1000000 };

struct printf_state {
  char** args;  // the next argument
  bool failed;
};

static void invalid_number(printf_state* s, const char* text) {
  error_msg("%s: invalid number", text);
  s->failed = true;
}

// An argument that begins with a quote stands for the next character's code.
static bool is_quoted(const char* text) { return *text == '\'' || *text == '"'; }

static long long signed_arg(printf_state* s, const char* text) {
  if (is_quoted(text)) return (unsigned char)text[1];
  long long value = strict_strtoll(text, nullptr, 0);
  if (!errno) return value;
  invalid_number(s, text);
  return 0;
}

// "-1" is accepted and prints as the unsigned 64-bit value.
static unsigned long long unsigned_arg(printf_state* s, const char* text) {
  if (is_quoted(text)) return (unsigned char)text[1];
  unsigned long long value = strict_strtoull(text, nullptr, 0);
  if (!errno) return value;
  value = strict_strtoll(text, nullptr, 0);
  if (!errno) return value;
  invalid_number(s, text);
  return 0;
}

static double double_arg(printf_state* s, const char* text) {
  if (is_quoted(text)) return (unsigned char)text[1];
  char* end;
  errno = 0;
  double value = strtod(text, &end);
  if (!errno && end != text && !*end) return value;
  invalid_number(s, text);
  return 0;
}

// A width or precision: digits, or '*' for the next argument (0 when none
// is left). False when the digits are too large.
static bool read_field(printf_state* s, const char** pos, int* value) {
  const char* p = *pos;
  if (*p == '*') {
    *pos = p + 1;
    *value = 0;
    if (!*s->args) return true;
    const char* text = *s->args++;
    int v = strict_strtol(text, nullptr, 10);
    if (errno || v > max_field || v < -max_field)
      invalid_number(s, text);
    else
      *value = v;
    return true;
  }
  int v = 0;
  for (; *p >= '0' && *p <= '9'; p++)
    if ((v = v * 10 + (*p - '0')) > max_field) return false;
  *pos = p;
  *value = v;
  return true;
}

// One conversion starting at its '%'. Returns the position
// after it, or null when it is invalid. The conversion is rebuilt as
// "%[flag][0]*.*[ll]C" so that the C library never sees an unchecked
// field or length.
static const char* convert(printf_state* s, const char* p) {
  text_buffer<16> format;
  format.add(*p++);
  if (*p && strchr("-+ #", *p)) format.add(*p++);
  if (*p == '0') format.add('0');
  int width, precision = -1;  // a negative precision counts as none
  if (!read_field(s, &p, &width)) return nullptr;
  if (*p == '.') {
    p++;
    if (!read_field(s, &p, &precision)) return nullptr;
  }
  while (*p && strchr("lLhz", *p)) p++;
  char c = *p;
  if (!c || !strchr("diouxXfeEgGcs", c)) return nullptr;
  format.add(c == 'c' ? "*" : "*.*");
  if (strchr("diouxX", c)) format.add("ll");
  format.add(c);
  const char* text = *s->args ? *s->args++ : "";
  switch (c) {
    case 'd':
    case 'i':
      printf(format.c_str(), width, precision, signed_arg(s, text));
      break;
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      printf(format.c_str(), width, precision, unsigned_arg(s, text));
      break;
    case 'c':
      printf(format.c_str(), width, (unsigned char)*text);
      break;
    case 's':
      printf(format.c_str(), width, precision, text);
      break;
    default:
      printf(format.c_str(), width, precision, double_arg(s, text));
  }
  return p + 1;
}

// One pass over the format; false when processing must stop ("\c" or an
// invalid conversion).
static bool print_format(printf_state* s, const char* f) {
  while (*f) {
    if (*f == '\\') {
      if (*++f == 'c') return false;
      putchar(decode_escape(&f));
    } else if (*f != '%') {
      putchar(*f++);
    } else if (f[1] == '%') {
      putchar('%');
      f += 2;
    } else if (f[1] == 'b') {
      f += 2;
      if (!*s->args) continue;
      for (const char* a = *s->args++; *a;) {
        if (*a++ != '\\')
          putchar(a[-1]);
        else
          putchar(decode_escape(&a));
      }
    } else {
      const char* next = convert(s, f);
      if (!next) {
        error_msg("%s: invalid format", f);
        s->failed = true;
        return false;
      }
      f = next;
    }
  }
  return true;
}

int printf_main(int argc, char** argv) {
  (void)argc;
  if (fcntl(1, F_GETFL) < 0) return 1;
  char** arg = argv + 1;
  if (*arg && strcmp(*arg, "--") == 0) arg++;
  if (!*arg) {
    error_msg("usage: printf FORMAT [ARGUMENT...]");
    return 2;
  }
  printf_state s = {arg + 1, false};
  clearerr(stdout);
  for (char** start = s.args; print_format(&s, *arg) && s.args != start && *s.args;)
    start = s.args;
  return fflush(stdout) != 0 || ferror(stdout) || s.failed;
}
