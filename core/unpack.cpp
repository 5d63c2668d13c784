// bzip2 stream decoder (being written; until then no usage text unpacks).
#include "core/unpack.h"

int unpack_open(unpack_state** state, int, const void*, size_t) {
  *state = nullptr;
  return unpack_not_bzip2;
}
int unpack_read(unpack_state*, void*, int) { return unpack_not_bzip2; }
void unpack_close(unpack_state*) {}
