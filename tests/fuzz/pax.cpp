// The records of a pax extended header.
//
// Input: the header's data. Whatever it holds, the fields set are within
// their ranges and the texts are C strings taken from the input.
#include <initializer_list>
#include "archive/ustar.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pax_fields f, global;
  f.parse(view{(const char*)data, size});
  if (f.has_size) FUZZ_CHECK(f.size <= INT64_MAX);
  FUZZ_CHECK(f.mtime_nsec < 1000000000);
  for (const char* text : {f.path, f.linkpath, f.uname, f.gname})
    if (text) FUZZ_CHECK(strlen(text) < size);
  global.take_over(f);
  FUZZ_CHECK(global.has_size == f.has_size && global.size == f.size);
  f.clear();
  global.clear();
  return 0;
}
