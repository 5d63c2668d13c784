// The DEFLATE compressor (RFC 1951) in a gzip member (RFC 1952):
// hash chains over a 32 KiB window, lazy matching, and for each block
// the smallest of a stored, a fixed and a dynamic Huffman coding.
//
//   deflater* z = deflate_open(fd, 6, "name", mtime);
//   deflate_write(z, data, size);   // any number of times
//   bool ok = deflate_finish(z);    // false: a write failed (errno)
//
// Writes go to the descriptor as blocks fill; after a failed write the
// rest is dropped and deflate_finish reports it.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct deflater;

// level 1..9; name (may be null) and mtime go into the gzip header.
deflater* deflate_open(int fd, int level, const char* name, uint32_t mtime);
void deflate_write(deflater* z, const void* data, size_t size);
// Ends the member and frees the compressor. in and out (when not null)
// get the bytes taken and the DEFLATE data's size (without header and
// trailer, for gzip's ratio).
bool deflate_finish(deflater* z, uint64_t* in = nullptr, uint64_t* out = nullptr);
