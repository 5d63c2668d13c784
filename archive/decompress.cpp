// Compressed input as a plain stream.
#include "archive/decompress.h"
#include <stdlib.h>
#include <new>
#include <string.h>
#include "archive/codec.h"
#include "archive/inflate.h"
#include "archive/xz.h"
#include "core/tessera.h"
#include "core/unpack.h"

compression compression_of(view start) {
  const unsigned char* p = (const unsigned char*)start.ptr;
  if (start.len >= 2 && p[0] == 0x1f && p[1] == 0x8b) return compression::gzip;
  if (start.len >= 4 && memcmp(p, "BZh", 3) == 0 && p[3] >= '1' && p[3] <= '9') return compression::bzip2;
  if (start.len >= 6 && memcmp(p, "\xfd" "7zXZ", 6) == 0) return compression::xz;
  return compression::none;
}

struct decompressor {
  compression kind;
  codec_input in;
  inflater* gzip = nullptr;
  unpack_state* bzip2 = nullptr;
  xz_decoder* xz = nullptr;
  view pending;  // decoded and not yet handed out
  bool ended = false;

  decompressor(compression k, int fd, view start) : kind(k), in(fd, start) {}
};

decompressor* decompressor_open(compression kind, int fd, view start) {
  decompressor* d = (decompressor*)xmalloc(sizeof(decompressor));
  new (d) decompressor(kind, fd, start);
  if (kind == compression::gzip) d->gzip = inflate_open(d->in, inflate_wrapper::gzip);
  if (kind == compression::xz) d->xz = xz_open(d->in);
  if (kind == compression::bzip2) {
    // The "BZ" of the signature is not the decoder's; the rest of start
    // is read from the input's copy of it.
    int code = unpack_open(&d->bzip2, fd, d->in.buf + 2, start.len - 2);
    if (code) error_msg_and_die("bzip2 data: %s", codec_message(code == unpack_truncated ? codec_truncated : codec_corrupt));
  }
  return d;
}

[[noreturn]] static void damaged(int code) { error_msg_and_die("%s", codec_message(code)); }

ssize_t decompressor_read(void* self, char* to, size_t n) {
  decompressor* d = (decompressor*)self;
  if (d->kind == compression::bzip2) {
    int got = unpack_read(d->bzip2, to, n > 1 << 30 ? 1 << 30 : (int)n);
    if (got < 0) damaged(got == unpack_truncated ? codec_truncated : got == unpack_end_of_stream ? codec_bad_check : codec_corrupt);
    return got;
  }
  if (d->kind == compression::none) {
    // The bytes looked at first, then the descriptor.
    if (d->in.available()) {
      size_t k = d->in.available() < n ? d->in.available() : n;
      memcpy(to, d->in.buf + d->in.pos, k);
      d->in.pos += k;
      return (ssize_t)k;
    }
    return safe_read(d->in.fd, to, n);
  }
  while (d->pending.empty() && !d->ended) {
    int got = d->kind == compression::gzip ? inflate_next(d->gzip, d->pending) : xz_next(d->xz, d->pending);
    if (got < 0) damaged(got);
    d->ended = got == 0;
  }
  size_t k = d->pending.len < n ? d->pending.len : n;
  memcpy(to, d->pending.ptr, k);
  d->pending = d->pending.skip(k);
  return (ssize_t)k;
}

void decompressor_close(decompressor* d) {
  if (d->gzip) inflate_close(d->gzip);
  if (d->xz) xz_close(d->xz);
  unpack_close(d->bzip2);
  d->~decompressor();
  free(d);
}
