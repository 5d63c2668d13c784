// seq [-w] [-s SEP] [-f FORMAT] [FIRST [INCREMENT]] LAST: the numbers from
// FIRST (1) to LAST in steps of INCREMENT (1), one per line or separated
// by SEP. Integers are counted exactly in 64 bits; other numbers as long
// doubles, printed with as many decimals as the operands have. -w pads
// with zeros to equal width; -f gives a printf format for one number.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "core/tessera.h"

namespace {

struct operand {
  long double value;
  int decimals;    // digits after the point
  int width;       // characters before an exponent
  bool integer;    // fits a 64-bit integer exactly
  long long whole;
};

operand read_operand(const char* s) {
  operand o{};
  char* end;
  errno = 0;
  o.value = strtold(s, &end);
  if (end == s || *end || errno == ERANGE || o.value != o.value) error_msg_and_die("invalid floating point argument: '%s'", s);
  const char* dot = strchr(s, '.');
  const char* exponent = strpbrk(s, "eExXpP");
  o.decimals = dot && !exponent ? (int)strlen(dot + 1) : 0;
  o.width = (int)strlen(s);
  o.whole = strict_strtoll(s, nullptr, 10);
  o.integer = !errno;
  return o;
}

// A format with exactly one floating-point conversion, or null.
bool format_fits(const char* f) {
  int conversions = 0;
  for (const char* p = f; *p; p++) {
    if (*p != '%') continue;
    if (*++p == '%') continue;
    p += strspn(p, "-+ #0'");
    p += strspn(p, "0123456789");
    if (*p == '.') p++, p += strspn(p, "0123456789");
    if (!*p || !strchr("aAeEfFgG", *p)) return false;
    conversions++;
  }
  return conversions == 1;
}

}  // namespace

int seq_main(int argc, char** argv) {
  (void)argc;
  // A negative number ends the options: the options are parsed without
  // the operands from there on.
  char** operands_at = argv + 1;
  for (; *operands_at; operands_at++) {
    const char* a = *operands_at;
    if (strcmp(a, "--") == 0) {
      operands_at++;
      break;
    }
    if (a[0] == '-' && (is_digit(a[1]) || a[1] == '.')) break;
    // "-s" or "-wf" ends in an option whose argument is the next word.
    size_t n = strlen(a);
    if (a[0] == '-' && n > 1 && strcspn(a + 1, "sf") == n - 2 && operands_at[1]) operands_at++;
  }
  char* held = *operands_at;
  *operands_at = nullptr;
  static constexpr option_spec seq_options{"+ws:f:", "w--f:f--w"};
  char *separator = nullptr, *format = nullptr;
  auto opts = parse_options<seq_options>(argv, &separator, &format);
  *operands_at = held;
  argv += optind;
  int count = 0;
  while (argv[count]) count++;
  if (count < 1 || count > 3) print_usage_and_exit();
  operand first = read_operand(count > 1 ? argv[0] : "1");
  operand step = read_operand(count > 2 ? argv[1] : "1");
  operand last = read_operand(argv[count - 1]);
  if (step.value == 0) error_msg_and_die("invalid Zero increment value: '%s'", argv[1]);
  if (format && !format_fits(format)) error_msg_and_die("format '%s' has no or more than one %% directive", format);
  const char* sep = separator ? separator : "\n";
  bool padded = opts.has<'w'>();

  // Integers: counted exactly, printed without a format.
  if (!format && first.integer && step.integer && last.integer) {
    long long n = first.whole, by = step.whole, end = last.whole;
    int width = 0;
    if (padded) {
      text_buffer<24> a, b;
      a.add_decimal(n), b.add_decimal(end);
      width = (int)(a.size() > b.size() ? a.size() : b.size());
    }
    bool any = false;
    for (long long n = first.whole; by > 0 ? n <= end : n >= end;) {
      if (any) fputs(sep, stdout);
      any = true;
      printf(padded ? "%0*lld" : "%*lld", width, n);
      if (ferror(stdout) || __builtin_add_overflow(n, by, &n)) break;
    }
    if (any) putchar('\n');
    return 0;
  }

  int decimals = first.decimals > step.decimals ? first.decimals : step.decimals;
  int width = 0;
  if (padded) {
    // As wide as the widest of FIRST and LAST with the common decimals.
    text_buffer<64> a, b;
    a.addf("%.*Lf", decimals, first.value);
    b.addf("%.*Lf", decimals, last.value);
    width = (int)(a.size() > b.size() ? a.size() : b.size());
  }
  bool any = false;
  for (long long i = 0;; i++) {
    long double x = first.value + (long double)i * step.value;
    if (step.value > 0 ? x > last.value : x < last.value) break;
    if (any) fputs(sep, stdout);
    any = true;
    if (format) printf(format, (double)x);
    else if (padded) printf("%0*.*Lf", width, decimals, x);
    else printf("%.*Lf", decimals, x);
    if (ferror(stdout)) break;
  }
  if (any) putchar('\n');
  return 0;
}
