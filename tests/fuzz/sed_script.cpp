// sed's script parser: addresses, commands, their texts, labels,
// replacements and the regular expressions they compile.
//
// Input: a script, then optionally a NUL and anything: "E" there parses
// it with extended regular expressions. A refused script (fatal_exit)
// jumps back here; everything the parse made is freed either way. Only
// the parse runs: no w file is opened. Scripts with more than twelve
// repetition operators (+ ? {) are skipped: the C library's regcomp
// copies a repeated subexpression for each of them, so stacked ones take
// memory that doubles with each (GNU sed's compiler alike), a known
// limit rather than a fault.
#include <setjmp.h>
#include <string.h>
#include "core/messages.h"
#include "core/view.h"
#include "tests/fuzz/fuzz_input.h"

void sed_parse_script(view text, bool extended);
void sed_release_script();

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  applet_name = "fuzz";
  output_to_null();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* nul = (const uint8_t*)memchr(data, 0, size);
  size_t script_len = nul ? (size_t)(nul - data) : size;
  for (size_t i = 0, repeats = 0; i < script_len; i++)
    if (strchr("+?{", data[i]) && data[i] && ++repeats > 12) return 0;
  bool extended = nul && nul + 1 < data + size && nul[1] == 'E';
  jmp_buf refused;
  die_jump = &refused;
  if (setjmp(refused) == 0) sed_parse_script(view{(const char*)data, script_len}, extended);
  die_jump = nullptr;
  sed_release_script();
  return 0;
}
