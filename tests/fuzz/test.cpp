// The test evaluator (test, [ and [[).
//
// Input: NUL-separated fields, the argument vector from argument zero on
// (so "[" and "[[" are reached too). File tests look at this machine's
// files; they only read.
#include "core/applets.h"
#include "core/messages.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  applet_name = "fuzz";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_fields f;
  if (!split_fields(&f, data, size)) return 0;
  int status = test_main(f.count, f.field + 1);
  FUZZ_CHECK(status >= 0 && status <= 2);
  free_fields(&f);
  return 0;
}
