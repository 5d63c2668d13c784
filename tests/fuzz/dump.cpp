// The dump-format engine (hexdump's format language), on a format string
// and the data it is applied to.
//
// Input: the format string, a NUL, then the data (at most 4 KiB of it is
// used). A refused format (fatal_exit) jumps back here. The output goes to
// /dev/null. Formats with a number of more than four digits are skipped:
// a count in the billions is a valid request for that much output, not a
// fault, and would only stall the run.
#include "files/dump.h"
#include <fcntl.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include "core/messages.h"
#include "tests/fuzz/fuzz_input.h"

namespace {
int data_fd = -1;
char data_path[32];
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  applet_name = "fuzz";
  output_to_null();
  data_fd = memfd_create("dump-data", 0);
  if (data_fd < 0) abort();
  snprintf(data_path, sizeof data_path, "/proc/self/fd/%d", data_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* nul = (const uint8_t*)memchr(data, 0, size);
  size_t format_len = nul ? (size_t)(nul - data) : size;
  for (size_t i = 0, digits = 0; i < format_len; i++)
    if ((digits = data[i] >= '0' && data[i] <= '9' ? digits + 1 : 0) > 4) return 0;
  char* format = strndup((const char*)data, format_len);
  size_t data_len = nul ? size - format_len - 1 : 0;
  if (data_len > 4096) data_len = 4096;
  if (ftruncate(data_fd, 0) || (data_len && pwrite(data_fd, nul + 1, data_len, 0) != (ssize_t)data_len)) abort();
  char* files[] = {data_path, nullptr};
  static dump_state d;  // static: a longjmp may leave the frame mid-change
  d = dump_state{};
  d.length = 2048;
  jmp_buf refused;
  die_jump = &refused;
  if (setjmp(refused) == 0) {
    dump_add_format(d, format);
    int status = dump_run(d, files);
    FUZZ_CHECK(status == 0);
  }
  die_jump = nullptr;
  fflush(stdout);
  d.release();
  free(format);
  return 0;
}
