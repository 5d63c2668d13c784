// Strict number parsers (report through errno) and checked ones (end the
// process with a message). 32-bit results are range-checked the same way on
// every platform, whatever the width of long.
#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "core/numbers.h"
#include "core/messages.h"
#include "core/text.h"

// The strict parsers share their rules: the text must start with an
// alphanumeric character (after a '-' for the signed ones); a conversion that
// stops at the end returns as the C library gives it; one that stops at an
// alphanumeric character, or overflows first, gives ERANGE and all ones; one
// that stops at punctuation gives EINVAL and the value, for list parsing.
static bool strict_start(const char* s, bool allow_minus) {
  if (allow_minus && *s == '-') s++;
  if (isalnum((unsigned char)*s)) return true;
  errno = ERANGE;
  return false;
}

// True when the converted value stands; false when it becomes all ones.
static bool strict_finish(const char* end, char** end_out) {
  if (end_out) *end_out = const_cast<char*>(end);
  if (*end == 0) return true;
  if (errno || isalnum((unsigned char)*end)) {
    errno = ERANGE;
    return false;
  }
  errno = EINVAL;
  return true;
}

// A base the C library refuses converts nothing (EINVAL); the library need
// not set the end pointer then, so it is not asked.
static bool valid_base(int base) {
  if (base == 0 || (base >= 2 && base <= 36)) return true;
  errno = EINVAL;
  return false;
}

uint64_t strict_strtoull(const char* s, char** end_out, int base) {
  if (!strict_start(s, false)) return UINT64_MAX;
  errno = 0;
  char* end = const_cast<char*>(s);
  unsigned long long v = valid_base(base) ? strtoull(s, &end, base) : 0;
  return strict_finish(end, end_out) ? v : UINT64_MAX;
}

int64_t strict_strtoll(const char* s, char** end_out, int base) {
  if (!strict_start(s, true)) return -1;
  errno = 0;
  char* end = const_cast<char*>(s);
  long long v = valid_base(base) ? strtoll(s, &end, base) : 0;
  return strict_finish(end, end_out) ? v : -1;
}

uint32_t strict_strtoul(const char* s, char** end_out, int base) {
  uint64_t v = strict_strtoull(s, end_out, base);
  if (v > UINT32_MAX) {
    errno = ERANGE;
    return UINT32_MAX;
  }
  return (uint32_t)v;
}

// Out of 32 bits it gives what a 32-bit strtol gives: saturated when the
// number ends the text, all ones when something follows it.
int32_t strict_strtol(const char* s, char** end_out, int base) {
  int64_t v = strict_strtoll(s, end_out, base);
  if (v > INT32_MAX || v < INT32_MIN) {
    bool followed = errno == EINVAL;
    errno = ERANGE;
    return followed ? -1 : v > 0 ? INT32_MAX : INT32_MIN;
  }
  return (int32_t)v;
}

[[noreturn]] static void invalid_number(const char* s) { error_msg_and_die("invalid number '%s'", s); }

// The unsigned number s in base, times the multiplier of the suffix that
// follows its digits (a row for "" gives bare digits theirs); other text
// after the digits dies. A product past 64 bits sets too_big.
static uint64_t suffixed_value(const char* s, int base, const suffix_multiplier* suffixes, bool& too_big) {
  if (*s == '-' || *s == '+' || isspace((unsigned char)*s)) invalid_number(s);
  int saved = errno;
  errno = 0;
  char* end;
  unsigned long long v = strtoull(s, &end, base);
  if (errno || end == s) invalid_number(s);
  errno = saved;
  too_big = false;
  for (const suffix_multiplier* row = suffixes; row && row->multiplier; row++)
    if (strcmp(end, row->suffix) == 0) {
      too_big = v > UINT64_MAX / row->multiplier;
      return v * row->multiplier;
    }
  if (*end) invalid_number(s);
  return v;
}

uint32_t number_u32_in_range(const char* s, int base, uint32_t lower, uint32_t upper,
                             const suffix_multiplier* suffixes) {
  bool too_big;
  uint64_t v = suffixed_value(s, base, suffixes, too_big);
  if (too_big || v < lower || v > upper)
    error_msg_and_die("number %s is not in %llu..%llu range", s, (unsigned long long)lower,
                      (unsigned long long)upper);
  return (uint32_t)v;
}

uint64_t number_u64_sfx(const char* s, int base, const suffix_multiplier* suffixes) {
  bool too_big;
  uint64_t v = suffixed_value(s, base, suffixes, too_big);
  if (too_big) invalid_number(s);
  return v;
}

int32_t number_s32_in_range(const char* s, int base, int32_t lower, int32_t upper,
                            const suffix_multiplier* suffixes) {
  bool negative = *s == '-';
  const char* digits = (*s == '-' || *s == '+') ? s + 1 : s;
  uint32_t limit = negative ? 2147483648u : 2147483647u;
  int64_t v = number_u32_in_range(digits, base, 0, limit, suffixes);
  if (negative) v = -v;
  if (v < lower || v > upper)
    error_msg_and_die("number %s is not in %lld..%lld range", s, (long long)lower, (long long)upper);
  return (int32_t)v;
}

int32_t number_s32_dec(const char* s, int32_t lower, int32_t upper) {
  return number_s32_in_range(s, 10, lower, upper, nullptr);
}

uint32_t number_u32(const char* s) { return number_u32_in_range(s, 10, 0, UINT32_MAX, nullptr); }

uint32_t number_u32_sfx(const char* s, const suffix_multiplier* suffixes) {
  return number_u32_in_range(s, 10, 0, UINT32_MAX, suffixes);
}

uint32_t number_u32_dec_range(const char* s, uint32_t lower, uint32_t upper) {
  return number_u32_in_range(s, 10, lower, upper, nullptr);
}

uint32_t number_u32_dec_range_sfx(const char* s, uint32_t lower, uint32_t upper,
                                  const suffix_multiplier* suffixes) {
  return number_u32_in_range(s, 10, lower, upper, suffixes);
}

uint32_t number_u32_base(const char* s, int base) {
  return number_u32_in_range(s, base, 0, UINT32_MAX, nullptr);
}

uint16_t number_u16(const char* s) { return (uint16_t)number_u32_in_range(s, 10, 0, 65535, nullptr); }

int number_nonneg_int(const char* s) { return (int)number_u32_in_range(s, 10, 0, INT32_MAX, nullptr); }

uint64_t number_u64_sfx(const char* s, const suffix_multiplier* suffixes) {
  if (*s == '-' || *s == '+' || isspace((unsigned char)*s)) invalid_number(s);
  int saved = errno;
  errno = 0;
  char* end;
  unsigned long long v = strtoull(s, &end, 10);
  if (end == s) invalid_number(s);
  bool overflow = errno == ERANGE;
  errno = saved;
  if (*end) {
    const suffix_multiplier* row = suffixes;
    while (row && row->multiplier && strcmp(end, row->suffix) != 0) row++;
    if (!row || !row->multiplier) invalid_number(s);
    if (v > UINT64_MAX / row->multiplier) overflow = true;
    v *= row->multiplier;
  }
  if (overflow) error_msg_and_die("number %s is not in 0..%llu range", s, (unsigned long long)UINT64_MAX);
  return v;
}

const suffix_multiplier size_suffixes[] = {
    {"b", 512},           {"k", 1024},       {"K", 1024},         {"KB", 1000}, {"M", 1024 * 1024},
    {"MB", 1000 * 1000}, {"G", 1u << 30}, {"GB", 1000000000}, {"", 0},
};

text& add_human_size(text& out, uint64_t bytes) {
  if (bytes < 1024) return out.add_decimal((int64_t)bytes);
  static constexpr char units[] = "KMGTPE";
  int unit = 0;
  uint64_t scale = 1024;
  while (unit < 5 && bytes / scale >= 1024) scale <<= 10, unit++;
  uint64_t whole = bytes / scale, rest = bytes % scale;
  if (whole < 10) {
    // rest * 10 fits: scale is at most 2^60.
    uint64_t tenths = whole * 10 + (rest * 10 + scale - 1) / scale;
    if (tenths < 100) return out.add_decimal((int64_t)(tenths / 10)).add('.').add_decimal((int64_t)(tenths % 10)).add(units[unit]);
    whole = 10;
  } else {
    whole += rest != 0;
  }
  if (whole == 1024 && unit < 5) return out.add("1.0").add(units[unit + 1]);
  return out.add_decimal((int64_t)whole).add(units[unit]);
}
