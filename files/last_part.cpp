// The last N lines or bytes of a stream.
#include "files/last_part.h"
#include <string.h>
#include <stdio.h>
#include "core/io.h"
#include "core/numbers.h"
#include "core/streams.h"

uint64_t count_of(const char* count) {
  return number_u64_sfx(count + (*count == '-' || *count == '+'), size_suffixes);
}

void print_header(const char* name, bool first) {
  printf("%s==> %s <==\n", first ? "" : "\n", names_stdin(name) ? standard_input_name : name);
}

bool write_out(view v) {
  fwrite_unlocked(v.ptr, 1, v.len, stdout);
  return !ferror(stdout);
}

size_t first_part(view block, uint64_t& left, bool bytes) {
  if (bytes) {
    size_t n = left < block.len ? (size_t)left : block.len;
    left -= n;
    return n;
  }
  for (const char* p = block.ptr; left && (p = (const char*)memchr(p, '\n', (size_t)(block.end() - p))); p++)
    if (--left == 0) return (size_t)(p + 1 - block.ptr);
  return block.len;
}

namespace {

// Where the last count lines of data begin (an unended last line counts
// as one): just after the newline before them, or 0. With more, what
// lies before them whatever data follows: before the newline that has
// count more after it.
size_t lines_start(view data, uint64_t count, bool more) {
  if (!count) return data.len;
  size_t end = data.len;
  if (!more && end && data[end - 1] == '\n') end--;
  for (; count + more; count--) {
    const char* nl = end ? (const char*)memrchr(data.ptr, '\n', end) : nullptr;
    if (!nl) return 0;
    end = (size_t)(nl - data.ptr);
  }
  return end + 1;
}

}  // namespace

size_t last_part::start() const {
  if (bytes) return held.len > count ? held.len - (size_t)count : 0;
  return lines_start(held.str(), count, false);
}

bool last_part::read_all(int fd, bool (*before)(view)) {
  enum : size_t { chunk = 64 * 1024 };
  // Looked for only when what is held has doubled, so each byte is
  // scanned and moved a bounded number of times.
  size_t next_look = chunk;
  for (;;) {
    char* into = held.reserve(chunk);
    ssize_t n = safe_read(fd, into, chunk);
    if (n <= 0) return n == 0;
    held.extend((size_t)n);
    if (held.len < next_look) continue;
    size_t cut = bytes ? start() : lines_start(held.str(), count, true);
    if (before && cut && !before({held.data, cut})) return false;
    memmove(held.data, held.data + cut, held.len - cut);
    held.shorten(held.len - cut);
    next_look = held.len * 2 > chunk ? held.len * 2 : chunk;
  }
}
