// Number parsing. The strict parsers report through errno and never end
// the process; the checked ones end it with a message on any error.
#pragma once
#include <stdint.h>

struct text;

// The value of a hexadecimal digit of either case, or -1.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = (char)(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The first character (after an allowed '-') must be alphanumeric; a stop
// at an alphanumeric character or an overflow gives ERANGE and all ones;
// a stop at another character gives EINVAL and the value so far.
uint32_t strict_strtoul(const char* s, char** end, int base);
int32_t strict_strtol(const char* s, char** end, int base);
uint64_t strict_strtoull(const char* s, char** end, int base);
int64_t strict_strtoll(const char* s, char** end, int base);

// ---- Checked parsers: end the process with "invalid number '%s'" or the
// range message on any error.
struct suffix_multiplier {
  char suffix[4];
  uint32_t multiplier;  // 0 ends a table
};
uint32_t number_u32_in_range(const char* s, int base, uint32_t lower, uint32_t upper,
                             const suffix_multiplier* suffixes);
int32_t number_s32_in_range(const char* s, int base, int32_t lower, int32_t upper,
                            const suffix_multiplier* suffixes);
int32_t number_s32_dec(const char* s, int32_t lower, int32_t upper);
uint32_t number_u32(const char* s);
uint32_t number_u32_sfx(const char* s, const suffix_multiplier* suffixes);
uint32_t number_u32_dec_range(const char* s, uint32_t lower, uint32_t upper);
uint32_t number_u32_dec_range_sfx(const char* s, uint32_t lower, uint32_t upper,
                                  const suffix_multiplier* suffixes);
uint32_t number_u32_base(const char* s, int base);
// A count of 64 bits (a byte count or an offset), with an optional
// suffix of the table; "invalid number" on anything else or an overflow.
uint64_t number_u64_sfx(const char* s, int base, const suffix_multiplier* suffixes);
uint16_t number_u16(const char* s);
int number_nonneg_int(const char* s);
// A 64-bit count with an optional suffix of the table (sizes of head,
// tail, ...); the checked parsers' messages, and the range message when
// the product overflows.
uint64_t number_u64_sfx(const char* s, const suffix_multiplier* suffixes);
// b 512, k/K 1024, KB 1000, M 1024^2, MB 1000^2, G 1024^3, GB 1000^3.
extern const suffix_multiplier size_suffixes[];

// A size in the human form of ls -h, df -h and du -h: below 1024 as it
// is, else in the largest unit of 1024 (K, M, G, ...) that keeps it
// below 1024, rounded up, with one decimal below ten units ("1.5K",
// "12M").
text& add_human_size(text& out, uint64_t bytes);
