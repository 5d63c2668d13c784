// Compressed input as a plain stream.
#include "archive/decompress.h"
#include <errno.h>
#include <stdlib.h>
#include <new>
#include <string.h>
#include "archive/codec.h"
#include "archive/inflate.h"
#include "archive/xz.h"
#include "core/tessera.h"
#include "core/unpack.h"

// Recognizes a compression format by its first bytes and runs the matching decoder behind one
// interface. decompressor_open puts the bytes already read back in front of the descriptor, and
// decompressor_next then hands out decoded pieces and remembers the first error. decompressor_read
// wraps that in a reader's callback, copying from the pending piece. Questions about garbage,
// offset or read errors have to come before decompressor_close, which frees the state they look
// at.
compression compression_of(view start) {
  const unsigned char* p = (const unsigned char*)start.ptr;
  if (start.len >= 2 && p[0] == 0x1f && p[1] == 0x8b) return compression::gzip;
  if (start.len >= 4 && memcmp(p, "BZh", 3) == 0 && p[3] >= '1' && p[3] <= '9') return compression::bzip2;
  if (start.len >= 6 && memcmp(p, "\xfd" "7zXZ", 6) == 0) return compression::xz;
  return compression::none;
}

struct decompressor {
  compression kind;
  // The gzip and xz decoders are opened on this member, so it is closed after them and the object
  // stays at one address.
  codec_input in;
  inflater* gzip = nullptr;
  unpack_state* bzip2 = nullptr;
  xz_decoder* xz = nullptr;
  view pending;  // decoded and not yet handed out (as a reader's source)
  bool ended = false;
  int error = 0;
  char* buffer = nullptr;  // bzip2's output, or the plain input
  enum : size_t { buffer_size = 64 * 1024 };

  decompressor(compression k, int fd, view start) : kind(k), in(fd, start) {}
};

decompressor* decompressor_open(compression kind, int fd, view start) {
  // Memory comes from xmalloc and the object is constructed in place, so decompressor_close has to
  // run the destructor and free separately.
  decompressor* d = (decompressor*)xmalloc(sizeof(decompressor));
  new (d) decompressor(kind, fd, start);
  if (kind == compression::gzip) d->gzip = inflate_open(d->in, inflate_wrapper::gzip);
  if (kind == compression::xz) d->xz = xz_open(d->in);
  if (kind == compression::bzip2) {
    // The "BZ" of the signature is not the decoder's; the rest of start
    // is read from the input's copy of it.
    int code = unpack_open(&d->bzip2, fd, d->in.buf + 2, start.len - 2);
    // A failed open still returns a decompressor; the caller meets the error at its first
    // decompressor_next.
    if (code) d->error = code == unpack_truncated ? codec_truncated : codec_corrupt;
  }
  return d;
}

int decompressor_next(decompressor* d, view& piece) {
  if (d->error) return d->error;
  int got;
  switch (d->kind) {
    case compression::gzip: got = inflate_next(d->gzip, piece); break;
    case compression::xz: got = xz_next(d->xz, piece); break;
    case compression::bzip2:
      if (!d->buffer) d->buffer = (char*)xmalloc(decompressor::buffer_size);
      got = unpack_read(d->bzip2, d->buffer, decompressor::buffer_size);
      if (got < 0) got = got == unpack_truncated ? codec_truncated : got == unpack_end_of_stream ? codec_bad_check : codec_corrupt;
      piece = view{d->buffer, got > 0 ? (size_t)got : 0};
      break;
    default:
      // The bytes looked at first, then the descriptor.
      if (d->in.available()) {
        piece = view{(const char*)d->in.buf + d->in.pos, d->in.available()};
        d->in.pos = d->in.len;
        got = (int)piece.len;
        break;
      }
      if (!d->buffer) d->buffer = (char*)xmalloc(decompressor::buffer_size);
      got = (int)safe_read(d->in.fd, d->buffer, decompressor::buffer_size);
      if (got < 0) d->in.read_errno = errno, got = codec_read_failed;
      piece = view{d->buffer, got > 0 ? (size_t)got : 0};
  }
  if (got < 0) d->error = got;
  return got;
}

ssize_t decompressor_read(void* self, char* to, size_t n) {
  decompressor* d = (decompressor*)self;
  // Zero tells the reader that the data has ended, so an empty piece is not passed on until the
  // decoder itself reports the end.
  while (d->pending.empty() && !d->ended) {
    int got = decompressor_next(d, d->pending);
    if (got == codec_read_failed) {
      errno = d->in.read_errno;
      return -1;
    }
    // A failed read goes back to the reader as -1 with errno, while damaged data stops the process
    // here.
    if (got < 0) error_msg_and_die("%s", codec_message(got));
    d->ended = got == 0;
  }
  // A pending piece of 100 bytes read with n = 64 gives 64 and then 36.
  size_t k = d->pending.len < n ? d->pending.len : n;
  if (k) memcpy(to, d->pending.ptr, k);
  d->pending = d->pending.skip(k);
  return (ssize_t)k;
}

bool decompressor_trailing_garbage(const decompressor* d) {
  return d->gzip ? inflate_trailing_garbage(d->gzip) : d->xz ? xz_trailing_garbage(d->xz)
         : d->bzip2 ? unpack_trailing_garbage(d->bzip2)
                    : false;
}

int decompressor_read_errno(const decompressor* d) { return d->in.read_errno; }
uint64_t decompressor_offset(const decompressor* d) { return d->kind == compression::bzip2 ? 0 : d->in.offset(); }

void decompressor_close(decompressor* d) {
  // Decoders are closed while the input they were opened on still exists.
  if (d->gzip) inflate_close(d->gzip);
  if (d->xz) xz_close(d->xz);
  unpack_close(d->bzip2);
  free(d->buffer);
  d->~decompressor();
  free(d);
}
