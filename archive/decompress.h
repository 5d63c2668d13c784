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
// Damaged data ends the process with the decoder's message.
#pragma once
#include <sys/types.h>
#include "core/view.h"

enum class compression : unsigned char { none, gzip, bzip2, xz };

// The format of data that starts with these bytes (at least 6 of them
// when there are so many).
compression compression_of(view start);

struct decompressor;
// Decodes fd, of which the bytes of start were read already.
decompressor* decompressor_open(compression kind, int fd, view start);
ssize_t decompressor_read(void* d, char* to, size_t n);
void decompressor_close(decompressor* d);
