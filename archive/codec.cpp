// The decoders' input.
#include "archive/codec.h"
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include "core/io.h"
#include "core/xfuncs.h"

// Buffers compressed input for the decoders, from a descriptor or from a block in memory. byte and
// copy_to take bytes at pos and call refill once pos reaches len; a memory block, marked by fd -1,
// has nothing to refill. An end or a failed read sets at_end, and refill returns false from then
// on.
codec_input::codec_input(int descriptor, view prefix) : fd(descriptor) {
  capacity = block + kept + prefix.len;
  buf = (unsigned char*)xmalloc(capacity);
  if (prefix.len) memcpy(buf, prefix.ptr, prefix.len);
  len = prefix.len;
}

codec_input::codec_input(const void* data, size_t size) : fd(-1), buf((unsigned char*)data), len(size) {}

// A block given in memory stays the caller's to free.
codec_input::~codec_input() {
  if (fd >= 0) free(buf);
}

bool codec_input::refill() {
  if (at_end || fd < 0) {
    at_end = true;
    return false;
  }
  // With pos 1000 and len 1010, 26 bytes move down from 984, before grows by 984 and pos becomes
  // 16, so offset() still gives 1000.
  size_t keep = pos < kept ? pos : kept;
  size_t unread = len - pos;
  memmove(buf, buf + pos - keep, keep + unread);
  before += pos - keep;
  pos = keep;
  len = keep + unread;
  ssize_t n = safe_read(fd, buf + len, capacity - len);
  if (n <= 0) {
    if (n < 0) read_errno = errno;
    at_end = true;
    return false;
  }
  len += (size_t)n;
  return true;
}

size_t codec_input::copy_to(unsigned char* to, size_t n) {
  if (pos == len && !refill()) return 0;
  if (n > len - pos) n = len - pos;
  memcpy(to, buf + pos, n);
  pos += n;
  return n;
}

const char* codec_message(int error) {
  switch (error) {
    case codec_truncated: return "unexpected end of file";
    case codec_bad_check: return "invalid compressed data--crc error";
    case codec_bad_length: return "invalid compressed data--length error";
    case codec_not_format: return "not in gzip format";
    case codec_read_failed: return "read error";
    case codec_unsupported: return "unsupported compressed data";
    case codec_too_big: return "compressed data needs too much memory";
    default: return "invalid compressed data--format violated";
  }
}
