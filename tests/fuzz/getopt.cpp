// getopt's two forms with any option string and parameters.
//
// Input: NUL-separated fields, the arguments after the program name
// ("getopt"), with GETOPT_COMPATIBLE set when the input's first byte is
// odd. The normalised words go to /dev/null (the messages to standard
// error, which scripts/fuzz closes); a refusal (a missing option
// string, a usage error) jumps back here through fatal_exit.
#include <getopt.h>
#include <setjmp.h>
#include <stdlib.h>
#include "core/messages.h"
#include "tests/fuzz/fuzz_input.h"

int getopt_main(int argc, char** argv);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  applet_name = "getopt";
  output_to_null();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz_fields f;
  if (!split_fields(&f, data + 1, size - 1)) return 0;
  if (data[0] & 1) setenv("GETOPT_COMPATIBLE", "1", 1);
  else unsetenv("GETOPT_COMPATIBLE");
  char name[] = "getopt";
  f.field[0] = name;
  jmp_buf refused;
  die_jump = &refused;
  if (setjmp(refused) == 0) {
    int status = getopt_main(f.count + 1, f.field);
    FUZZ_CHECK(status == 0 || status == 1 || status == 4);
  }
  die_jump = nullptr;
  fflush(stdout);
  free_fields(&f);
  return 0;
}
