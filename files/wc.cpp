// wc [-clmwL] [FILE]...: counts the lines, words (runs of bytes other
// than white space) and bytes of each file, and with more than one their
// total. -m counts characters, which are bytes here; -L prints the
// width of the longest line (tabs to multiples of 8, unprintable bytes
// taking no room). The counting loops are chosen by what is asked for:
// a byte count of a regular file is its size, lines alone are a
// vectorised count of newlines.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/tessera.h"

namespace {

enum field { lines, words, chars, bytes, longest, field_count };

struct counts {
  uint64_t n[field_count] = {};
};

// White space ends a word; everything else is part of one.
constexpr struct space_table {
  bool is[256] = {};
  constexpr space_table() {
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) is[c] = true;
  }
} spaces;

// Lines and words; in_space carries over from one block to the next.
void count_words(const unsigned char* p, size_t len, counts& c, bool& in_space) {
  uint64_t w = 0, l = 0;
  bool sp = in_space;
  for (size_t i = 0; i < len; i++) {
    bool now = spaces.is[p[i]];
    w += sp & !now;
    l += p[i] == '\n';
    sp = now;
  }
  in_space = sp;
  c.n[words] += w;
  c.n[lines] += l;
}

// Everything, with the width of the longest line.
void count_widths(const unsigned char* p, size_t len, counts& c, bool& in_space, uint64_t& column) {
  for (size_t i = 0; i < len; i++) {
    unsigned char b = p[i];
    bool now = spaces.is[b];
    c.n[words] += in_space & !now;
    in_space = now;
    if (b == '\n' || b == '\r' || b == '\f') {
      c.n[lines] += b == '\n';
      if (column > c.n[longest]) c.n[longest] = column;
      column = 0;
    } else if (b == '\t') {
      column += 8 - column % 8;
    } else if (b >= 0x20 && b < 0x7f) {
      column++;
    }
  }
}

bool count_fd(int fd, uint32_t wanted, counts& c, char*& buf) {
  enum : size_t { chunk = 128 * 1024 };
  auto want = [&](field f) { return (wanted >> f) & 1; };
  struct stat st;
  if (wanted == 1u << bytes && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= 0) {
      c.n[bytes] = at < st.st_size ? (uint64_t)(st.st_size - at) : 0;
      return true;
    }
  }
  if (!buf) buf = (char*)xmalloc(chunk);
  bool in_space = true;
  uint64_t column = 0, total = 0;
  ssize_t n;
  while ((n = safe_read(fd, buf, chunk)) > 0) {
    const unsigned char* p = (const unsigned char*)buf;
    total += (uint64_t)n;
    if (want(longest))
      count_widths(p, (size_t)n, c, in_space, column);
    else if (want(words))
      count_words(p, (size_t)n, c, in_space);
    else if (want(lines))
      c.n[lines] += count_newlines(p, (size_t)n);
  }
  if (column > c.n[longest]) c.n[longest] = column;
  c.n[chars] = c.n[bytes] = total;
  return n == 0;
}

}  // namespace

int wc_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec wc_options{"lwmcL"};
  auto opts = parse_options<wc_options>(argv);
  // The bits of the options are the fields, in the order they print.
  uint32_t wanted = opts.bits & 0x0f;
  wanted = (wanted & 0x3) | ((wanted >> 2 & 1) << chars) | ((wanted >> 3 & 1) << bytes);
  if (opts.has<'L'>()) wanted |= 1u << longest;
  if (!wanted) wanted = 1u << lines | 1u << words | 1u << bytes;
  argv += optind;
  bool named = *argv;
  argv = operands_or_stdin(argv);

  // The columns are as wide as the total size of the regular files
  // needs, at least 7 when some input is not one; one count of one file
  // is not padded.
  int width = 1;
  // Counted by hand: __builtin_popcount is a libgcc call on plain x86-64,
  // and would link every applet against libgcc_s.
  int fields = 0;
  for (int f = 0; f < field_count; f++) fields += wanted >> f & 1;
  int files = 0;
  uint64_t sizes = 0;
  bool other = false;
  for (char** name = argv; *name; name++, files++) {
    struct stat st;
    bool is_stdin = names_stdin(*name);
    if (is_stdin ? fstat(0, &st) == 0 : stat(*name, &st) == 0) {
      if (S_ISREG(st.st_mode)) sizes += (uint64_t)st.st_size;
      else other = true;
    }
  }
  if (fields > 1 || files > 1) {
    for (; sizes >= 10; sizes /= 10) width++;
    if (other && width < 7) width = 7;
  }

  int status = 0;
  char* buf = nullptr;
  counts total;
  auto print = [&](const counts& c, const char* name) {
    const char* gap = "";
    for (int f = 0; f < field_count; f++)
      if ((wanted >> f) & 1) printf("%s%*llu", gap, width, (unsigned long long)c.n[f]), gap = " ";
    if (name) printf(" %s", name);
    putchar('\n');
  };
  for (char** name = argv; *name; name++) {
    int fd = open_input_or_stdin(*name);
    if (fd < 0) {
      status = 1;
      continue;
    }
    counts c;
    if (!count_fd(fd, wanted, c, buf)) {
      perror_msg("read error: %s", names_stdin(*name) ? standard_input_name : *name);
      status = 1;
    }
    if (fd > 0) close(fd);
    for (int f = 0; f < field_count; f++) total.n[f] = f == longest ? (c.n[f] > total.n[f] ? c.n[f] : total.n[f]) : total.n[f] + c.n[f];
    print(c, named ? *name : nullptr);
  }
  if (files > 1) print(total, "total");
  free(buf);
  return status;
}
