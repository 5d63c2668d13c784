// The DEFLATE compressor, checked by decoding what it wrote.
//
// Input: one byte that picks the level (1-9) and seeds the sizes of the
// writes, then the data. The gzip member goes to a memory file and must
// decode to the data exactly.
#include <sys/mman.h>
#include "archive/deflate.h"
#include "archive/inflate.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int level = data[0] % 9 + 1;
  uint32_t seed = data[0] * 2654435761u + 1;
  int fd = memfd_create("deflate", 0);
  FUZZ_CHECK(fd >= 0);
  deflater* z = deflate_open(fd, level, "name", 1);
  for (size_t at = 1; at < size;) {
    seed = seed * 1103515245u + 12345u;
    size_t n = (seed >> 8) % 70000 + 1;
    if (n > size - at) n = size - at;
    deflate_write(z, data + at, n);
    at += n;
  }
  FUZZ_CHECK(deflate_finish(z));
  off_t packed = lseek(fd, 0, SEEK_END);
  void* map = packed ? mmap(nullptr, (size_t)packed, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  codec_input in(map, (size_t)packed);
  inflater* d = inflate_open(in, inflate_wrapper::gzip);
  view piece;
  int got;
  size_t at = 1;
  while ((got = inflate_next(d, piece)) > 0) {
    FUZZ_CHECK(piece.len <= size - at && memcmp(piece.ptr, data + at, piece.len) == 0);
    at += piece.len;
  }
  FUZZ_CHECK(got == 0 && at == size && !inflate_trailing_garbage(d));
  inflate_close(d);
  if (map) munmap(map, (size_t)packed);
  close(fd);
  return 0;
}
