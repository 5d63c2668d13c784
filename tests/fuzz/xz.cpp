// The .xz decoder, reading memory.
//
// Input: the file. Decoding stops after max_output bytes, so a small
// input that expands hugely stays quick. Errors stay; a piece is never
// longer than the decoder hands out at once.
#include "archive/xz.h"
#include "tests/fuzz/fuzz_input.h"

enum : size_t { max_output = 4 << 20 };

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  codec_input in(data, size);
  xz_decoder* x = xz_open(in);
  view piece;
  int got;
  size_t total = 0;
  while ((got = xz_next(x, piece)) > 0 && total < max_output) {
    FUZZ_CHECK((size_t)got == piece.len && piece.len <= 256 * 1024);
    total += piece.len;
  }
  if (got < 0) FUZZ_CHECK(xz_next(x, piece) == got);
  if (got == 0) FUZZ_CHECK(xz_next(x, piece) == 0);
  xz_close(x);
  return 0;
}
