// The buffered reader.
#include "core/reader.h"
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/io.h"
#include "core/xfuncs.h"

// Reads one more block behind what is buffered; false at the end.
bool reader::fill() {
  // The end is sticky: once the data has ended or a read has failed, no further read is tried and
  // later calls keep getting false.
  if (at_end) return false;
  if (start > 0) {  // keep the unread bytes at the front
    // Views handed out earlier point into buf, so this move, like the reallocation below, makes
    // them stale.
    memmove(buf, buf + start, end - start);
    end -= start;
    start = 0;
  }
  // With 100 unread bytes in a 4096-byte buffer only 3996 are free, less than a default read, so
  // the capacity doubles to 8192.
  if (capacity - end < read_size) {
    capacity = capacity ? capacity * 2 : read_size;
    buf = (char*)xrealloc(buf, capacity);
  }
  ssize_t n = source                                             ? source(source_context, buf + end, capacity - end)
              : timeout_ms >= 0 && !wait_ready(fd, POLLIN, timeout_ms) ? -1
                                                                       : safe_read(fd, buf + end, capacity - end);
  if (n <= 0) {
    if (n < 0 && read_error) perror_msg_and_die("%s", read_error);
    failed = n < 0;
    at_end = true;
    return false;
  }
  end += (size_t)n;
  return true;
}

bool reader::next_line(view& line, char also_ends) {
  size_t scanned = start;
  for (;;) {
    const char* from = buf + scanned;
    size_t n = end - scanned;
    const char* stop = n ? (const char*)memchr(from, line_end, n) : nullptr;
    if (also_ends != line_end && n) {
      // Only the bytes before the line_end already found are searched, so whichever of the two
      // comes first ends the line.
      const char* other = (const char*)memchr(from, also_ends, stop ? (size_t)(stop - from) : n);
      if (other) stop = other;
    }
    if (stop) {
      line = view{buf + start, (size_t)(stop - (buf + start))};
      ended_by = (unsigned char)*stop;
      start = (size_t)(stop - buf) + 1;
      return true;
    }
    scanned = end - start;  // fill moves the unread bytes to the front
    if (!fill()) {
      // An unended last line is handed out once, with ended_by -1; the next call finds nothing
      // unread and returns false.
      if (start == end) return false;
      line = view{buf + start, end - start};
      ended_by = -1;
      start = end;
      return true;
    }
  }
}

bool reader::next_block(view& block, char also_ends) {
  size_t scanned = start;
  for (;;) {
    const char* last = end > scanned ? (const char*)memrchr(buf + scanned, '\n', end - scanned) : nullptr;
    if (also_ends != '\n' && end > scanned) {
      // An also_ends byte matters only past the last newline, since an earlier one would not
      // lengthen the block.
      const char* from = last ? last + 1 : buf + scanned;
      const char* other = (const char*)memrchr(from, also_ends, (size_t)(buf + end - from));
      if (other) last = other;
    }
    if (last) {
      end_block(block, (size_t)(last - buf) + 1);
      return true;
    }
    scanned = end - start;  // fill moves the unread bytes to the front
    if (!fill()) {
      if (start == end) return false;
      end_block(block, end);
      return true;
    }
  }
}

// Hands out buf[start, stop).
void reader::end_block(view& block, size_t stop) {
  block = {buf + start, stop - start};
  start = stop;
}

bool reader::next_line(text& line) {
  line.clear();
  ended_by = -1;
  bool got = false;
  for (;;) {
    // Reading only when nothing is left unread means fill has no bytes to keep, so a long line
    // does not make the buffer grow.
    if (start == end && !fill()) return got;
    got = true;
    const char* from = buf + start;
    size_t n = end - start;
    const char* nl = (const char*)memchr(from, '\n', n);
    if (nl) n = (size_t)(nl - from);
    line.add(view{from, n});
    // The whole stretch is consumed even when line had room for only part of it.
    start += n;
    if (nl) {
      start++;
      ended_by = '\n';
      return true;
    }
  }
}

int reader::next_byte() {
  if (start == end && !fill()) return -1;
  return (unsigned char)buf[start++];
}

const char* reader::take(size_t n) {
  while (end - start < n)
    if (!fill()) return nullptr;
  // The result is taken from buf after the loop, because fill may have moved the bytes or
  // reallocated the buffer.
  start += n;
  return buf + start - n;
}

view reader::buffered() {
  if (start == end) fill();
  return {buf + start, end - start};
}

bool reader::discard(uint64_t n) {
  for (;;) {
    size_t part = end - start < n ? end - start : (size_t)n;
    start += part;
    n -= part;
    if (!n) return true;
    // Nothing buffered is left: a long stretch of a regular file is
    // passed over (a device might take the seek and not move).
    if (n > read_size && seeking != seek_refused && !source) {
      struct stat st;
      if (seeking == seek_untried && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        seeking = seek_refused;
      } else {
        seeking = seek_allowed;
        // Nothing is buffered here, so the descriptor's offset is the reader's own position and a
        // relative seek is right. Discarding 10000 bytes with 4096 buffered seeks over the
        // remaining 5904.
        if (lseek(fd, (off_t)n, SEEK_CUR) >= 0) return true;
        seeking = seek_refused;
      }
    }
    if (!fill()) return false;
  }
}

void reader::release() {
  free(buf);
  buf = nullptr;
  capacity = start = end = 0;
}
