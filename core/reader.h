// A buffered reader of a descriptor: it reads whole blocks and finds
// lines with memchr, never a call per character. A line longer than the
// buffer makes the buffer grow, so lines of any length come out whole.
//
//   reader in(fd);
//   view line;
//   while (in.next_line(line)) ...
//   in.release();
#pragma once
#include <stddef.h>
#include "core/view.h"

struct reader {
  enum : size_t { block_size = 4096 };

  int fd;
  char* buf = nullptr;  // allocated on the first read
  size_t capacity = 0;
  size_t start = 0, end = 0;  // the bytes read but not yet handed out
  bool at_end = false;        // end of file (or a read error) was seen
  bool failed = false;        // a read error; errno tells which
  int ended_by = -1;          // what ended the last line: '\n', the extra end byte, or -1 (end of data)
  size_t read_size = block_size;  // the least a read asks for; larger for big sequential input

  explicit reader(int descriptor) : fd(descriptor) {}

  // The next line, without what ended it. A line ends at '\n' or, when
  // also_ends is given (not '\n'), at that byte too (a NUL, for files
  // that may hold one). False at the end of the data when nothing is left.
  // The view stays valid until the next call.
  bool next_line(view& line, char also_ends = '\n');
  // Every whole line buffered, at least one, each with what ended it, so
  // the block's last byte ends its last line; or the rest of the data at
  // its end. The bytes stay valid until the next call. False at the end.
  bool next_block(view& block, char also_ends = '\n');
  // The next byte, or -1 at the end.
  int next_byte();
  // Frees the buffer; the descriptor stays open (its owner closes it).
  void release();

 private:
  bool fill();
  void end_block(view& block, size_t stop);
};
