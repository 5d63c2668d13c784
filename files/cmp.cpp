// cmp [-l | -s] [-n LIMIT] FILE1 FILE2 [SKIP1 [SKIP2]]
// Compares two files byte by byte: status 0 when they are the same, 1
// when they differ, 2 on trouble. The first difference is told as
// "FILE1 FILE2 differ: char N, line M"; -l lists every differing byte
// (its position in decimal, both bytes in octal); -s says nothing.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "core/tessera.h"

namespace {

uint64_t byte_count(const char* s) { return number_u64_sfx(s, 10, nullptr); }

struct cmp_input {
  const char* name;
  int fd;
  char* buffer;
  size_t start = 0, end = 0;  // the bytes read and not yet compared
  bool at_end = false;

  // Reads more when everything read is compared; false at the end.
  bool fill() {
    if (start < end) return true;
    if (at_end) return false;
    ssize_t n = safe_read(fd, buffer, cmp_buffer_size);
    if (n < 0) perror_msg_and_die("%s", name);
    start = 0, end = (size_t)n;
    at_end = n == 0;
    return n > 0;
  }
  void skip(uint64_t count) {
    if (count && lseek(fd, (off_t)count, SEEK_CUR) >= 0) return;
    for (; count && fill(); ) {
      size_t n = end - start < count ? end - start : (size_t)count;
      start += n, count -= n;
    }
  }
  enum : size_t { cmp_buffer_size = 64 * 1024 };
};

}  // namespace

int cmp_main(int argc, char** argv) {
  (void)argc;
  die_exit_code = 2;
  static constexpr option_spec cmp_options{"lsn:", "-2:?4"};
  char* limit_text = nullptr;
  auto opts = parse_options<cmp_options>(argv, &limit_text);
  if (opts.has<'l'>() && opts.has<'s'>()) error_msg_and_die("options -l and -s are incompatible");
  argv += optind;
  uint64_t limit = limit_text ? byte_count(limit_text) : UINT64_MAX;
  cmp_input in[2] = {{argv[0], 0, nullptr}, {argv[1], 0, nullptr}};
  for (cmp_input& i : in)
    if ((i.fd = open_input_or_stdin(i.name)) < 0) return 2;
  for (cmp_input& i : in) i.buffer = (char*)xmalloc(cmp_input::cmp_buffer_size);
  for (int i = 0; i < 2 && argv[2 + i]; i++) in[i].skip(byte_count(argv[2 + i]));

  bool list = opts.has<'l'>(), silent = opts.has<'s'>();
  uint64_t position = 0, line = 1;  // of the next byte to compare
  int status = 0;
  while (position < limit) {
    bool more0 = in[0].fill(), more1 = in[1].fill();
    if (!more0 || !more1) {
      if (more0 != more1) {
        if (!silent) error_msg("EOF on %s after char %llu", in[more0].name, (unsigned long long)position);
        status = 1;
      }
      break;
    }
    size_t n = in[0].end - in[0].start;
    if (in[1].end - in[1].start < n) n = in[1].end - in[1].start;
    if (limit - position < n) n = (size_t)(limit - position);
    const unsigned char* a = (const unsigned char*)in[0].buffer + in[0].start;
    const unsigned char* b = (const unsigned char*)in[1].buffer + in[1].start;
    size_t same = 0;
    while (same < n) {
      if (memcmp(a + same, b + same, n - same) == 0) {
        same = n;
        break;
      }
      // Find the first differing byte; lines are counted only for the message.
      size_t i = same;
      while (a[i] == b[i]) i++;
      status = 1;
      if (silent) break;
      if (!list) {
        line += count_newlines(a, i);
        printf("%s %s differ: char %llu, line %llu\n", in[0].name, in[1].name,
               (unsigned long long)(position + i + 1), (unsigned long long)line);
        break;
      }
      printf("%llu %o %o\n", (unsigned long long)(position + i + 1), a[i], b[i]);
      same = i + 1;
    }
    if (status && !list) break;
    if (!list)
      line += count_newlines(a, n);
    position += n;
    in[0].start += n, in[1].start += n;
  }
  for (cmp_input& i : in) {
    free(i.buffer);
    if (i.fd) close(i.fd);
  }
  return status;
}
