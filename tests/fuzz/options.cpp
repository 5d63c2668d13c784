// The option parser's engine with any option string, rules and arguments.
//
// Input: NUL-separated fields: the option string, the rules, then the
// arguments (argument zero is "fuzz"). A refusal (print_usage_and_exit,
// or a bad number of an "X+" option, through fatal_exit) jumps back here.
//
// Each destination that layout_of names is a zeroed slot that serves as
// char*, string_list* or int alike. Afterwards every slot must hold what
// its kind says, which is what the typed form's checks rely on; then the
// lists and the arguments that the dash rules rewrote are freed, so that
// leak detection sees only what the parser itself loses.
#include "core/options.h"
#include <setjmp.h>
#include "core/messages.h"
#include "core/strings.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// True when p is one of the first count pointers of list.
bool among(char* p, char* const* list, int count) {
  for (int i = 0; i < count; i++)
    if (list[i] == p) return true;
  return false;
}

// The option letters, as the parser counts them.
int letter_count(const char* optstring) {
  const char* s = optstring + (*optstring == '!');
  s += *s == '+' || *s == '-';
  int n = 0;
  for (; *s; s++) n += *s != ':';
  return n;
}

// Checks each slot against its kind and frees the lists.
void check_and_free_slots(const option_layout& layout, uint64_t* slots) {
  for (int i = 0; i < layout.count; i++) {
    switch (layout.kinds[i]) {
      case option_dest::text:
        if (slots[i]) FUZZ_CHECK(strlen((char*)slots[i]) < 1 << 16);
        break;
      case option_dest::list:
        for (string_list* head = (string_list*)slots[i]; head;)
          FUZZ_CHECK(strlen(string_list_pop(&head)) < 1 << 16);
        break;
      case option_dest::number:
      case option_dest::counter:
        FUZZ_CHECK(slots[i] <= INT32_MAX);  // an int, not negative
        break;
    }
  }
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
  const option_layout layout = layout_of(optstring, rules);
  if (layout.too_many) {
    free_fields(&f);
    return 0;
  }
  // The arguments follow the two strings; "fuzz" goes before them.
  char** argv = f.count > 1 ? f.field + 2 : f.field + 1;
  argv[0] = const_cast<char*>("fuzz");
  int argc = 0;
  char* given[max_fields + 1];
  for (; argv[argc]; argc++) given[argc] = argv[argc];

  uint64_t slots[option_layout::max_destinations] = {};
  void* destinations[option_layout::max_destinations];
  for (int i = 0; i < option_layout::max_destinations; i++) destinations[i] = &slots[i];
  option_rules = rules;
  jmp_buf refused;
  die_jump = &refused;
  if (setjmp(refused) == 0) {
    uint32_t result = parse_opts(argv, optstring, destinations);
    // Bits only for letters of the option string (all ones: a soft refusal).
    int letters = letter_count(optstring);
    if (result != ~0u && letters < 32) FUZZ_CHECK(result >> letters == 0);
  }
  die_jump = nullptr;
  option_rules = nullptr;

  check_and_free_slots(layout, slots);
  // getopt only reorders the vector; the dash rules put new texts in it.
  for (int i = 0; i < argc; i++)
    if (!among(argv[i], given, argc)) free(argv[i]);
  free_fields(&f);
  return 0;
}
