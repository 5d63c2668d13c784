// The .xz decoder: streams of blocks of LZMA2 data, with the x86 and
// ARM branch filters before it, each checked by its CRC32, CRC64 or
// SHA-256, and the index at each stream's end checked against the
// blocks. Used as the gzip decoder is (archive/inflate.h):
//
//   codec_input in(fd);
//   xz_decoder* x = xz_open(in);
//   while ((status = xz_next(x, piece)) > 0) use(piece);
//   xz_close(x);
#pragma once
#include "archive/codec.h"

struct xz_decoder;

xz_decoder* xz_open(codec_input& in);
int xz_next(xz_decoder* x, view& out);
void xz_close(xz_decoder* x);
// After the end: whether bytes that are not an xz stream followed.
bool xz_trailing_garbage(const xz_decoder* x);
