// What head and tail share: the count of -n and -c, the header before
// each file, the output; and the last N lines or bytes of a stream of
// unknown length (head's "all
// but the last N", tail of a pipe), kept in memory bounded by twice
// their size: what surely lies before them is handed out (or dropped) as
// the data comes.
#pragma once
#include <stdint.h>
#include "core/growable.h"
#include "core/view.h"

// The count of -n or -c, without its sign.
uint64_t count_of(const char* count);
// "==> NAME <==" before a file's lines; blank-line separated after the first.
void print_header(const char* name, bool first);
// Writes to standard output; false once it has failed.
bool write_out(view v);
// How many bytes of block the first left lines (or bytes, with bytes)
// take; left goes down by as many as the block held (head's first lines,
// the lines tail +N passes over).
size_t first_part(view block, uint64_t& left, bool bytes);

struct last_part {
  uint64_t count;
  bool bytes;           // count bytes, not lines
  byte_string held;

  // Reads fd to its end. Whatever surely lies before the last count goes
  // to before (a null one drops it); false on a read error (errno), or
  // when before returns false.
  bool read_all(int fd, bool (*before)(view));
  // After read_all: where the last count begin in held.
  size_t start() const;
};
