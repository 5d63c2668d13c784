// The bzip2 decoder, reading from memory.
//
// Input: one byte that seeds the sizes of the reads, then the stream from
// its "h1".."h9" header on (without the "BZ" signature). Decoding stops
// after max_output bytes, so a small input that expands hugely stays quick.
#include "core/unpack.h"
#include <stdint.h>
#include <stdlib.h>
#include "tests/fuzz/fuzz_input.h"

enum { max_output = 1 << 20, max_piece = 70000 };

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t seed = data[0] * 2654435761u + 1;
  unpack_state* state;
  int code = unpack_open(&state, -1, data + 1, size - 1);
  FUZZ_CHECK(code == 0 || code < -1);
  if (code) {
    FUZZ_CHECK(!state);
    return 0;
  }
  char* out = (char*)malloc(max_piece);
  for (int total = 0; total < max_output;) {
    seed = seed * 1103515245u + 12345u;
    int wanted = (int)(seed >> 8) % max_piece;
    int got = unpack_read(state, out, wanted);
    if (got < 0) {
      // Errors are sticky.
      FUZZ_CHECK(unpack_read(state, out, 1) == got);
      break;
    }
    FUZZ_CHECK(got <= wanted);
    if (got < wanted) {
      // Short only at the end: the next read gives nothing more.
      int again = unpack_read(state, out, 1);
      FUZZ_CHECK(again <= 0);
      break;
    }
    total += got;
  }
  free(out);
  unpack_close(state);
  return 0;
}
