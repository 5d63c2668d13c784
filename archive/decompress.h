// Compressed input read as a plain stream, in whichever format its
// first bytes show: tar's archives. The decoder runs in the process,
// behind a reader:
//
//   reader in(fd);
//   decompressor* d = decompressor_open(compression_of(start), fd, start);
//   in.source = decompressor_read;
//   in.source_context = d;
//   ...
//   decompressor_close(d);
//
#pragma once
#include <stdint.h>
#include <sys/types.h>
#include "core/view.h"

enum class compression : unsigned char { none, gzip, bzip2, xz };

// The format of data that starts with these bytes (at least 6 of them
// when there are so many).
compression compression_of(view start);

struct decompressor;
// Decodes fd, of which the bytes of start were read already.
decompressor* decompressor_open(compression kind, int fd, view start);
// The next piece of output, valid until the next call: its length, 0
// at the end, or a codec_error (archive/codec.h), which stays.
int decompressor_next(decompressor* d, view& piece);
// As a reader's source: damaged data ends the process with its message.
ssize_t decompressor_read(void* d, char* to, size_t n);
// After the end: whether bytes that are no stream of the format followed.
bool decompressor_trailing_garbage(const decompressor* d);
int decompressor_read_errno(const decompressor* d);
// The input bytes taken (0 for bzip2, whose decoder reads by itself).
uint64_t decompressor_offset(const decompressor* d);
void decompressor_close(decompressor* d);
