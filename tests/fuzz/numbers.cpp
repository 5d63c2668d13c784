// The strict and the checked number parsers.
//
// Input: a header of 11 bytes, then the text.
//   byte 0      the parser (below)
//   byte 1      the base, as a signed byte (invalid bases included)
//   byte 2      the suffix table of the checked parsers
//   bytes 3-10  lower and upper bound, little-endian, of the checked parsers
// A refusal by a checked parser (fatal_exit) jumps back here.
#include <errno.h>
#include <setjmp.h>
#include <ctype.h>
#include "core/numbers.h"
#include "core/messages.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

const suffix_multiplier sizes[] = {{"b", 512}, {"k", 1024}, {"kB", 1000}, {"M", 1048576},
                                   {"MB", 1000000}, {"G", 1073741824}, {"", 0}};
const suffix_multiplier millis[] = {{"ms", 1}, {"", 1000}, {"", 0}};
const suffix_multiplier huge[] = {{"x", 0xffffffffu}, {"y", 0x80000000u}, {"", 0}};
const suffix_multiplier* const tables[] = {nullptr, sizes, millis, huge};

enum parser { u32, s32, u64, s64, checked_u32, checked_s32, parser_count };

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// Where a strict parser stopped: inside the text; at its end when errno is
// 0; at punctuation when it is EINVAL.
void check_strict_end(const char* text, const char* end) {
  FUZZ_CHECK(errno == 0 || errno == EINVAL || errno == ERANGE);
  if (errno == ERANGE) return;
  FUZZ_CHECK(end >= text && end <= text + strlen(text));
  if (errno == 0) FUZZ_CHECK(*end == 0);
  if (errno == EINVAL) FUZZ_CHECK(*end && !isalnum((unsigned char)*end));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  applet_name = "fuzz";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 11) return 0;
  int kind = data[0] % parser_count;
  int base = (int8_t)data[1];
  const suffix_multiplier* suffixes = tables[data[2] % 4];
  uint32_t lower = le32(data + 3), upper = le32(data + 7);
  fuzz_fields f;
  if (!split_fields(&f, data + 11, size - 11)) return 0;
  const char* text = f.field[1];
  char* end = nullptr;

  jmp_buf refused;
  die_jump = &refused;
  if (setjmp(refused) == 0) {
    switch (kind) {
      case u32:
        strict_strtoul(text, &end, base);
        check_strict_end(text, end);
        break;
      case s32:
        strict_strtol(text, &end, base);
        check_strict_end(text, end);
        break;
      case u64:
        strict_strtoull(text, &end, base);
        check_strict_end(text, end);
        break;
      case s64:
        strict_strtoll(text, &end, base);
        check_strict_end(text, end);
        break;
      case checked_u32: {
        uint32_t v = number_u32_in_range(text, base, lower, upper, suffixes);
        FUZZ_CHECK(v >= lower && v <= upper);
        break;
      }
      case checked_s32: {
        int32_t v = number_s32_in_range(text, base, (int32_t)lower, (int32_t)upper, suffixes);
        FUZZ_CHECK(v >= (int32_t)lower && v <= (int32_t)upper);
        break;
      }
    }
  }
  die_jump = nullptr;
  free_fields(&f);
  return 0;
}
