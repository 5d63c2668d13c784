// split [-l LINES | -b SIZE] [-a LENGTH] [-d] [FILE [PREFIX]]
// Writes FILE (standard input for none or "-") into pieces of LINES lines
// (1000) or SIZE bytes named PREFIX (x) and a suffix of LENGTH (2)
// letters, aa to zz, or digits with -d. A piece is made only when there
// is data for it; a piece that cannot be written whole is removed.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "core/tessera.h"

namespace {

struct splitter {
  const char* prefix;
  uint32_t suffix_length;
  bool digits;
  uint64_t piece_count = 0;  // pieces begun
  int fd = -1;               // the piece being written
  char* name = nullptr;

  void next_piece() {
    close_piece();
    char suffix[64];
    uint64_t n = piece_count++;
    int base = digits ? 10 : 26;
    for (uint32_t i = suffix_length; i--; n /= (uint64_t)base)
      suffix[i] = digits ? (char)('0' + n % 10) : (char)('a' + n % 26);
    if (n) error_msg_and_die("output file suffixes exhausted");
    suffix[suffix_length] = 0;
    name = xasprintf("%s%s", prefix, suffix);
    fd = xopen_mode(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  }

  void write_piece(const char* p, size_t n) {
    if (full_write(fd, p, n) == (ssize_t)n) return;
    int err = errno;
    unlink(name);
    errno = err;
    perror_msg_and_die("write error: %s", name);
  }

  void close_piece() {
    if (fd < 0) return;
    if (close(fd) != 0) {
      int err = errno;
      unlink(name);
      errno = err;
      perror_msg_and_die("write error: %s", name);
    }
    free(name);
    fd = -1, name = nullptr;
  }
};

// A size: a number with b (512), k (1024), m or g, or kB, MB, GB for
// powers of 1000; never 0.
constexpr suffix_multiplier size_suffixes[] = {{"b", 512},     {"k", 1024},     {"K", 1024},       {"m", 1 << 20},
                                               {"M", 1 << 20}, {"g", 1 << 30},  {"G", 1 << 30},    {"kB", 1000},
                                               {"KB", 1000},   {"MB", 1000000}, {"GB", 1000000000}, {"", 0}};
uint64_t piece_size(const char* s) {
  uint64_t n = number_u64_sfx(s, 10, size_suffixes);
  if (!n) error_msg_and_die("invalid number '%s'", s);
  return n;
}

}  // namespace

int split_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec split_options{"l:b:a:d", "?2"};
  char *lines_text = nullptr, *bytes_text = nullptr, *length_text = nullptr;
  auto opts = parse_options<split_options>(argv, &lines_text, &bytes_text, &length_text);
  if (lines_text && bytes_text) error_msg_and_die("cannot split in more than one way");
  argv += optind;
  uint64_t lines = lines_text ? piece_size(lines_text) : 1000;
  if (lines_text && strspn(lines_text, "0123456789") != strlen(lines_text)) error_msg_and_die("invalid number '%s'", lines_text);
  uint64_t bytes = bytes_text ? piece_size(bytes_text) : 0;
  splitter out{argv[0] && argv[1] ? argv[1] : "x", length_text ? number_u32_dec_range(length_text, 1, 60) : 2,
               opts.has<'d'>()};
  if (strlen(out.prefix) > 4000) error_msg_and_die("prefix too long");

  int in = argv[0] ? open_input_or_stdin(argv[0]) : 0;
  if (in < 0) return 1;
  constexpr size_t buffer_size = 64 * 1024;
  char* buffer = (char*)xmalloc(buffer_size);
  uint64_t left = 0;  // bytes or lines the current piece still takes
  ssize_t n;
  while ((n = safe_read(in, buffer, buffer_size)) > 0) {
    const char* p = buffer;
    const char* end = buffer + n;
    while (p < end) {
      if (!left) out.next_piece(), left = bytes ? bytes : lines;
      const char* stop;
      if (bytes) {
        stop = (uint64_t)(end - p) < left ? end : p + left;
        left -= (uint64_t)(stop - p);
      } else {
        stop = p;
        while (left && stop < end) {
          const char* nl = (const char*)memchr(stop, '\n', (size_t)(end - stop));
          if (!nl) {
            stop = end;
            break;
          }
          stop = nl + 1;
          left--;
        }
      }
      out.write_piece(p, (size_t)(stop - p));
      p = stop;
    }
  }
  if (n < 0) perror_msg_and_die("read error: %s", argv[0] ? argv[0] : "standard input");
  out.close_piece();
  free(buffer);
  if (in) close(in);
  return 0;
}
