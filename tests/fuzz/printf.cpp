// The printf built-in over a format and its arguments.
//
// Input: NUL-separated fields, the format first, then the arguments.
#include "core/applets.h"
#include "core/messages.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  applet_name = "fuzz";
  output_to_null();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_fields f;
  if (!split_fields(&f, data, size)) return 0;
  f.field[0] = const_cast<char*>("printf");
  int status = printf_main(f.count + 1, f.field);
  FUZZ_CHECK(status >= 0 && status <= 2);  // 2: a lone "--"
  free_fields(&f);
  return 0;
}
