// required_literals and fixed_length_sets, what grep's block search
// looks for before (or instead of) running a regular expression. The
// regex library is the judge: when the expression matches a line, the
// line holds one of the texts; when the texts are exact, holding one is
// matching; a row of sets matches exactly the lines the expression does.
//
// Input: one byte of flags (bit 0: extended, bit 1: case folded), the
// expression, a NUL, then the line.
#include "files/literals.h"
#include <ctype.h>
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
  // (The C library's regcomp takes memory and time beyond any bound for
  // stacked repetitions, "a++++...", large intervals, "a{4000}", and long
  // rows of alternatives; that is not what is tested here.)
  size_t repetitions = 0;
  for (const char* p = re_text; *p; p++)
    repetitions += strchr("*+?{|", *p) != nullptr || (isdigit((unsigned char)p[0]) && isdigit((unsigned char)p[1]));
  regex_t re;
  if (repetitions <= 4 && strlen(re_text) <= 48 && regcomp(&re, re_text, REG_NOSUB | (extended ? REG_EXTENDED : 0) | (icase ? REG_ICASE : 0)) == 0) {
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
    byte_set sets[16];
    size_t n = 0;
    // (grep's lines hold no newline, and no set takes one.)
    if (!strchr(line, '\n') && fixed_length_sets(re_text, extended, icase, sets, 16, &n)) {
      FUZZ_CHECK(n >= 1 && n <= 16);
      bool row = false;
      for (size_t at = 0; !row && at + n <= strlen(line); at++) {
        row = true;
        for (size_t i = 0; row && i < n; i++) row = sets[i].has((unsigned char)line[at + i]);
      }
      FUZZ_CHECK(row == (regexec(&re, line, 0, nullptr, 0) == 0));
    }
    texts.release();
    regfree(&re);
  }
  free_fields(&f);
  return 0;
}
