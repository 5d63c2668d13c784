// A buffered reader of a descriptor (a file, a pipe, a socket with a
// timeout): it reads whole blocks and finds lines with memchr, never a
// call per character. A line longer than the buffer makes the buffer
// grow, so lines of any length come out whole; bounded lines and whole
// runs of bytes are read ahead the same way.
//
//   reader in(fd);
//   view line;
//   while (in.next_line(line)) ...
//   in.release();
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include "core/text.h"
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
  char line_end = '\n';       // what ends a line: '\n', or '\0' for NUL-separated records
  size_t read_size = block_size;  // the least a read asks for; larger for big sequential input
  // When set, a failed read ends the process with this message and the
  // system's error text; otherwise it ends the data and sets failed.
  const char* read_error = nullptr;
  // A read waits at most this long for data (a socket), then fails with
  // ETIMEDOUT; negative: no bound.
  int timeout_ms = -1;
  // When set, the data comes from this instead of the descriptor (a
  // decoder): it puts at most n bytes at to and returns how many, 0 at
  // the end, or -1 with errno set.
  ssize_t (*source)(void* context, char* to, size_t n) = nullptr;
  void* source_context = nullptr;

  constexpr explicit reader(int descriptor) : fd(descriptor) {}

  // The next line, without what ended it. A line ends at line_end or, when
  // also_ends is given (not line_end), at that byte too (a NUL, for files
  // that may hold one). False at the end of the data when nothing is left.
  // The view stays valid until the next call.
  bool next_line(view& line, char also_ends = '\n');
  // The next line, without its '\n', into line, cut to what line holds
  // (line.truncated() says so; the rest of it is read and dropped), so
  // outside input cannot make the buffer grow. ended_by tells whether
  // the '\n' came. False at the end of the data when nothing is left.
  bool next_line(text& line);
  // Every whole line buffered, at least one, each with what ended it, so
  // the block's last byte ends its last line; or the rest of the data at
  // its end. The bytes stay valid until the next call. False at the end.
  bool next_block(view& block, char also_ends = '\n');
  // The next byte, or -1 at the end.
  int next_byte();
  // The next n bytes, whole in the buffer (which grows to hold them) and
  // valid until the next call; null when the data ends first.
  const char* take(size_t n);
  // What is buffered, reading when nothing is: empty only at the end.
  // skip(n) then drops n of those bytes.
  view buffered();
  void skip(size_t n) { start += n; }
  // Reads one more block behind what is buffered (for records that end
  // in something other than a line's end); false at the end of the data.
  bool more() { return fill(); }
  // Drops the next n bytes; what is not buffered is passed over with
  // lseek when the descriptor is a regular file. False when the data
  // ends first (after a seek past the end, the next read finds it).
  bool discard(uint64_t n);
  // Frees the buffer; the descriptor stays open (its owner closes it).
  void release();

 private:
  bool fill();
  enum : uint8_t { seek_untried, seek_allowed, seek_refused } seeking = seek_untried;
  void end_block(view& block, size_t stop);
};
