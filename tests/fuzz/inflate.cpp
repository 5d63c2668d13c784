// The DEFLATE decoder and its gzip and zlib containers, reading memory.
//
// Input: one byte whose low two bits pick the container (0 raw, 1 gzip,
// 2 zlib, 3 gzip again), then the stream. Decoding stops after max_output
// bytes, so a small input that expands hugely stays quick. Errors stay;
// every piece fits the decoder's window.
#include "archive/inflate.h"
#include "tests/fuzz/fuzz_input.h"

enum : size_t { max_output = 4 << 20 };

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr inflate_wrapper wrappers[4] = {inflate_wrapper::raw, inflate_wrapper::gzip, inflate_wrapper::zlib,
                                                  inflate_wrapper::gzip};
  codec_input in(data + 1, size - 1);
  inflater* z = inflate_open(in, wrappers[data[0] & 3]);
  view piece;
  int got;
  size_t total = 0;
  while ((got = inflate_next(z, piece)) > 0 && total < max_output) {
    FUZZ_CHECK((size_t)got == piece.len && piece.len <= 256 * 1024);
    total += piece.len;
  }
  if (got < 0) FUZZ_CHECK(inflate_next(z, piece) == got);
  if (got == 0) FUZZ_CHECK(inflate_next(z, piece) == 0);
  FUZZ_CHECK(in.pos <= in.len);
  inflate_close(z);
  return 0;
}
