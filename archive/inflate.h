// The DEFLATE decoder (RFC 1951) and the containers around it: gzip
// (RFC 1952, any number of members) and zlib (RFC 1950).
//
//   codec_input in(fd);
//   inflater* z = inflate_open(in, inflate_wrapper::gzip);
//   view piece;
//   int status;
//   while ((status = inflate_next(z, piece)) > 0) use(piece);
//   inflate_close(z);
//
// inflate_next gives the next piece of output (valid until the next
// call): its length, 0 at the end of the data, or a codec_error, which
// stays. Memory is bounded (about 300 KiB) whatever the input.
#pragma once
#include <stdint.h>
#include "archive/codec.h"

enum class inflate_wrapper : uint8_t { raw, gzip, zlib };

// What the first gzip member's header says.
struct gzip_header_info {
  uint32_t mtime = 0;
  bool has_name = false;
  char name[256] = {};  // cut to fit, NUL-terminated
};

struct inflater;

inflater* inflate_open(codec_input& in, inflate_wrapper wrapper);
int inflate_next(inflater* z, view& out);
void inflate_close(inflater* z);
const gzip_header_info& inflate_header(const inflater* z);
// After the end: whether bytes that are not a gzip member followed the
// last one (zeros are not counted), which gzip warns about.
bool inflate_trailing_garbage(const inflater* z);
// The gzip trailer's CRC and length of the last member read, for gzip -l.
uint32_t inflate_last_crc(const inflater* z);
