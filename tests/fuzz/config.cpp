// The configuration file tokenizer, with any flags and delimiters.
//
// Input: a byte for the field array's size (1 + the byte modulo 255), the
// minimum field count, a byte whose bits 0-3 pick collapse_delimiters,
// trim_delimiters, greedy_last_field and die_on_bad_line, the delimiters
// (comment character first) up to a NUL, then the file. The file is read through a memfd's /proc/self/fd path; a
// bad line under die_on_bad_line (fatal_exit) jumps back here.
#include "core/config.h"
#include <setjmp.h>
#include <sys/mman.h>
#include <unistd.h>
#include "core/messages.h"
#include "core/streams.h"
#include "tests/fuzz/fuzz_input.h"

static int file_fd;
static char file_path[32];

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  applet_name = "fuzz";
  file_fd = memfd_create("config", 0);
  if (file_fd < 0) abort();
  snprintf(file_path, sizeof file_path, "/proc/self/fd/%d", file_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const unsigned max = 1 + data[0] % 255, min = data[1];
  const unsigned flag_bits[] = {collapse_delimiters, trim_delimiters, greedy_last_field,
                                die_on_bad_line};
  unsigned flags = config_min(min);
  for (int i = 0; i < 4; i++)
    if (data[2] & 1 << i) flags |= flag_bits[i];
  const uint8_t* rest = data + 3;
  size_t rest_size = size - 3;
  const uint8_t* nul = (const uint8_t*)memchr(rest, 0, rest_size);
  if (!nul) return 0;
  char* delims = strndup((const char*)rest, nul - rest);
  const uint8_t* file = nul + 1;
  size_t file_size = rest_size - (nul + 1 - rest);
  if (ftruncate(file_fd, 0) != 0 || pwrite(file_fd, file, file_size, 0) != (ssize_t)file_size)
    abort();

  // Exactly max entries, so a write past the array is caught.
  char** fields = (char**)malloc(max * sizeof(char*));
  config_parser* parser = config_open(file_path, fopen_read);
  FUZZ_CHECK(parser);
  jmp_buf bad_line;
  die_jump = &bad_line;
  if (setjmp(bad_line) == 0) {
    for (size_t lines = 0;; lines++) {
      int n = config_read_fields(parser, fields, max, flags, delims);
      if (n == 0) break;
      FUZZ_CHECK(lines <= file_size);  // each accepted line takes a byte at least
      FUZZ_CHECK(n >= (int)min && n <= (int)max);
      for (int i = 0; i < n; i++) FUZZ_CHECK(fields[i] && strlen(fields[i]) <= file_size);
      for (unsigned i = n; i < max; i++) FUZZ_CHECK(!fields[i]);
    }
  }
  die_jump = nullptr;
  config_close(parser);
  free(fields);
  free(delims);
  return 0;
}
