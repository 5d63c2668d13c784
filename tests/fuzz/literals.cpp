// required_literals, the texts that grep's block search looks for before
// it runs a regular expression. The regex library is the judge: when the
// expression matches a line, the line holds one of the texts; when the
// texts are exact, holding one is matching.
//
// Input: one byte of flags (bit 0: extended, bit 1: case folded), the
// expression, a NUL, then the line.
#include "files/literals.h"
#include <regex.h>
#include <string.h>
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool extended = data[0] & 1, icase = data[0] & 2;
  fuzz_fields f;
  if (!split_fields(&f, data + 1, size - 1)) return 0;
  const char* re_text = f.field[1];
  const char* line = f.count > 1 ? f.field[2] : "";
  // (The C library's regcomp takes memory beyond any bound for stacked
  // repetitions, "a++++..."; that is not what is tested here.)
  size_t repetitions = 0;
  for (const char* p = re_text; *p; p++) repetitions += strchr("*+?{", *p) != nullptr;
  regex_t re;
  if (repetitions <= 6 && regcomp(&re, re_text, REG_NOSUB | (extended ? REG_EXTENDED : 0) | (icase ? REG_ICASE : 0)) == 0) {
    byte_string texts;
    bool exact = false;
    if (required_literals(re_text, extended, texts, &exact)) {
      bool any = false;
      for (const char* t = texts.c_str(); t < texts.c_str() + texts.size(); t += strlen(t) + 1) {
        FUZZ_CHECK(*t);
        any = any || (icase ? strcasestr(line, t) : strstr(line, t));
      }
      bool matches = regexec(&re, line, 0, nullptr, 0) == 0;
      FUZZ_CHECK(!matches || any);
      FUZZ_CHECK(!exact || matches == any);
    }
    texts.release();
    regfree(&re);
  }
  free_fields(&f);
  return 0;
}
