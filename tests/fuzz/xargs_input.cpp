// xargs' splitting of its input into arguments, in each of its modes.
//
// Input: the first byte picks the mode (bit 0: NUL-ended, bit 1: whole
// lines), the rest is the input. The arguments never hold more bytes
// than the input, and the reading ends.
#include <sys/mman.h>
#include "files/batch.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!size) return 0;
  int fd = memfd_create("xargs-input", 0);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(write(fd, data + 1, size - 1) == (ssize_t)(size - 1));
  lseek(fd, 0, SEEK_SET);
  argument_reader in(fd);
  in.nul_ends = data[0] & 1;
  in.whole_lines = data[0] & 2;
  size_t bytes = 0, count = 0;
  bool bad = false;
  while (in.next(bad)) {
    bytes += in.arg.size();
    FUZZ_CHECK(bytes <= size - 1 && ++count <= size);
  }
  in.release();
  close(fd);
  return 0;
}
