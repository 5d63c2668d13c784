// What the decoders share: their input and their results.
//
// A decoder reads its compressed bytes through a codec_input, from a
// descriptor (after any bytes already read from it, such as the magic
// bytes a caller looked at) or from a block in memory, and hands out
// what it decodes a piece at a time:
//
//   codec_input in(fd);
//   gzip_decoder* d = gzip_open(in);
//   view piece;
//   int status;
//   while ((status = gzip_next(d, piece)) > 0) write(piece);
//   // 0: the end; negative: a codec_error
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "core/view.h"

enum codec_error : int {
  codec_truncated = -1,    // the data ended inside a stream
  codec_corrupt = -2,      // format violated
  codec_bad_check = -3,    // a CRC or digest did not match
  codec_bad_length = -4,   // a stored length did not match
  codec_not_format = -5,   // the magic bytes are not the format's
  codec_read_failed = -6,  // errno tells why
  codec_unsupported = -7,  // a valid feature this decoder lacks
  codec_too_big = -8,      // more memory than it may take
};

// The message for an error, as gzip words them.
const char* codec_message(int error);

struct codec_input {
  enum : size_t { block = 128 * 1024, kept = 16 };

  int fd;                 // -1: the block given is all the input
  unsigned char* buf;     // fd >= 0: capacity bytes, owned
  size_t capacity = 0;
  size_t pos = 0, len = 0;
  bool at_end = false;
  int read_errno = 0;     // set when a read failed (the input then ends)
  uint64_t before = 0;    // bytes that were dropped from the front of buf

  // Reads fd; the bytes of prefix come first.
  explicit codec_input(int descriptor, view prefix = {});
  // Reads the block alone.
  codec_input(const void* data, size_t size);
  codec_input(const codec_input&) = delete;
  codec_input& operator=(const codec_input&) = delete;
  ~codec_input();

  size_t available() const { return len - pos; }
  // Reads more behind what is buffered, keeping the last `kept` bytes
  // that were handed out before pos (a bit reader may give them back).
  // False at the end of the input.
  bool refill();
  // Copies up to n bytes to to, reading when nothing is buffered: how
  // many, 0 at the end of the input.
  size_t copy_to(unsigned char* to, size_t n);
  // The next byte, or -1 at the end.
  int byte() { return pos < len || refill() ? buf[pos++] : -1; }
  // Bytes of the input handed out so far.
  uint64_t offset() const { return before + pos; }
};
