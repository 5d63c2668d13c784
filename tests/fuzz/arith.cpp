// Arithmetic expansion over any text: a fault or a value, never a crash,
// and the same answer twice. Variables a..e hold fixed values, f holds a
// value that is not a number, and r is read-only; assignments to the
// others are taken and forgotten.
#include <stdint.h>
#include "shell/arith.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

const char* lookup(void*, view name) {
  if (name.len != 1) return nullptr;
  switch (name[0]) {
    case 'a': return "9223372036854775807";
    case 'b': return "-9223372036854775808";
    case 'c': return "0x1f";
    case 'd': return " -1 ";
    case 'e': return "";
    case 'f': return "1+";
    case 'r': return "7";
    default: return nullptr;
  }
}

bool assign(void*, view name, int64_t) { return !(name.len == 1 && name[0] == 'r'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  arith_vars vars{lookup, assign, nullptr};
  view text((const char*)data, size);
  arith_result first = arith_evaluate(text, vars);
  arith_result again = arith_evaluate(text, vars);
  FUZZ_CHECK(first.fault == again.fault && first.value == again.value);
  FUZZ_CHECK(first.ok() || *first.message());
  return 0;
}
