// The option parser with any option string, rules and arguments.
//
// Input: NUL-separated fields: the option string, the rules, then the
// arguments (argument zero is "fuzz"). A refusal (print_usage_and_exit,
// or a bad number of an "X+" option, through fatal_exit) jumps back here.
//
// The parser takes one destination per option with an argument and one
// counter per counting group; each needs two characters of the option
// string or rules at least, so 64 zeroed slots are enough for strings of
// up to 128 characters together. A slot serves as char*, string_list* or
// int alike. The string lists of "X::" options and the arguments that the
// dash rules rewrite are never freed, as in the applets (the process exit
// frees them): leak detection is off for this target.
#include "core/options.h"
#include <setjmp.h>
#include <unistd.h>
#include <utility>
#include "core/messages.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

enum { slot_count = 64 };

template <size_t... I>
uint32_t parse_with_slots(char** argv, const char* optstring, uint64_t* slots,
                          std::index_sequence<I...>) {
  return parse_opts(argv, optstring, (void*)&slots[I]...);
}

// The option letters, as the parser counts them.
int letter_count(const char* optstring) {
  const char* s = optstring + (*optstring == '!');
  s += *s == '+' || *s == '-';
  int n = 0;
  for (; *s; s++) n += *s != ':';
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  applet_name = "fuzz";  // no applet: a refusal prints no usage text
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_fields f;
  if (!split_fields(&f, data, size)) return 0;
  const char* optstring = f.field[1];
  const char* rules = f.count > 1 ? f.field[2] : "";
  if (strlen(optstring) + strlen(rules) > 2 * slot_count) {
    free_fields(&f);
    return 0;
  }
  // The arguments follow the two strings; "fuzz" goes before them.
  char** argv = f.count > 1 ? f.field + 2 : f.field + 1;
  argv[0] = const_cast<char*>("fuzz");
  uint64_t slots[slot_count] = {};
  option_rules = rules;
  jmp_buf refused;
  die_jump = &refused;
  if (setjmp(refused) == 0) {
    uint32_t result = parse_with_slots(argv, optstring, slots, std::make_index_sequence<slot_count>());
    // Bits only for letters of the option string (all ones: a soft refusal).
    int letters = letter_count(optstring);
    if (result != ~0u && letters < 32) FUZZ_CHECK(result >> letters == 0);
  }
  die_jump = nullptr;
  option_rules = nullptr;
  free_fields(&f);
  return 0;
}
