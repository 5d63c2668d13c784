// date's TIME forms, shown in UTC: the built-in forms, or strptime with a
// -D format.
//
// Input: NUL-separated fields: TIME, then optionally a -D format. A
// refused date (fatal_exit) jumps back here. The output goes to /dev/null.
#include <setjmp.h>
#include <stdio.h>
#include "core/messages.h"
#include "tests/fuzz/fuzz_input.h"

int date_main(int argc, char** argv);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  applet_name = "fuzz";
  output_to_null();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_fields f;
  if (!split_fields(&f, data, size)) return 0;
  char* argv[8];
  int argc = 0;
  argv[argc++] = const_cast<char*>("date");
  argv[argc++] = const_cast<char*>("-u");
  if (f.count > 1) {
    argv[argc++] = const_cast<char*>("-D");
    argv[argc++] = f.field[2];
  }
  argv[argc++] = const_cast<char*>("-d");
  argv[argc++] = f.field[1];
  argv[argc++] = const_cast<char*>("+%F %T");
  argv[argc] = nullptr;
  jmp_buf refused;
  die_jump = &refused;
  if (setjmp(refused) == 0) FUZZ_CHECK(date_main(argc, argv) == 0);
  die_jump = nullptr;
  fflush(stdout);
  free_fields(&f);
  return 0;
}
