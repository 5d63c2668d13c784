// bzip2 stream decoder: the usage texts, bunzip2 and tar. Streams one
// after another are read as one.
#pragma once
#include <stddef.h>

struct unpack_state;

enum {
  unpack_end_of_stream = -1,  // also: a block's CRC did not match
  unpack_not_bzip2 = -2,
  unpack_truncated = -3,
  unpack_corrupt = -5,
  unpack_randomised = -7,
};

// Reads the memory block (may be null), then fd unless it is -1. The stream starts
// at the block-size header "h1".."h9" (the "BZ" signature is not stored).
int unpack_open(unpack_state** state, int fd, const void* block, size_t length);
// Bytes produced (fewer than wanted only at the end), or an error code.
int unpack_read(unpack_state* state, void* out, int wanted);
void unpack_close(unpack_state* state);
// After the end: whether bytes that are not a bzip2 stream followed.
bool unpack_trailing_garbage(const unpack_state* state);
