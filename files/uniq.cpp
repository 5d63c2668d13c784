// uniq [-c] [-d | -u] [-i] [-f FIELDS] [-s CHARS] [-w CHARS] [INPUT [OUTPUT]]
// Writes one line of each group of adjacent equal lines. Lines are
// compared after skipping FIELDS fields (blanks, then non-blanks) and
// CHARS characters, over at most -w characters, ignoring case with -i;
// -c puts the group's size in front, -d keeps only repeated lines and -u
// only lines that are not repeated.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "core/reader.h"
#include "core/tessera.h"

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c | 0x20) : c; }

struct uniq_job {
  uint32_t skip_fields = 0, skip_chars = 0, width = UINT32_MAX;
  bool ignore_case = false;

  // The part of the line that is compared.
  view key(view line) const {
    size_t i = 0;
    for (uint32_t f = 0; f < skip_fields; f++) {
      while (i < line.len && (line[i] == ' ' || line[i] == '\t')) i++;
      while (i < line.len && line[i] != ' ' && line[i] != '\t') i++;
    }
    line = line.skip(i).skip(skip_chars);
    return line.first(width);
  }

  bool same(view a, view b) const {
    a = key(a), b = key(b);
    if (a.len != b.len) return false;
    if (!ignore_case) return a.equals(b);
    for (size_t i = 0; i < a.len; i++)
      if (lower(a[i]) != lower(b[i])) return false;
    return true;
  }
};

// Standard output in large writes, the counts formatted without printf.
struct line_writer {
  enum : size_t { size = 64 * 1024 };
  char* buf = (char*)xmalloc(size);
  size_t used = 0;

  void flush() {
    if (used) fwrite(buf, 1, used, stdout);
    used = 0;
  }
  void add(view v) {
    if (used + v.len > size) flush();
    if (v.len > size) {
      fwrite(v.ptr, 1, v.len, stdout);
      return;
    }
    memcpy(buf + used, v.ptr, v.len);
    used += v.len;
  }
  // The count as "%7lu ".
  void add_count(uint64_t n) {
    char digits[24];
    int len = 0;
    do digits[sizeof digits - 1 - len++] = (char)('0' + n % 10); while (n /= 10);
    while (len < 7) digits[sizeof digits - 1 - len++] = ' ';
    add(view(digits + sizeof digits - len, (size_t)len));
    add(" ");
  }
};

}  // namespace

int uniq_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec uniq_options{"cdiuf:s:w:", "?2"};
  char *fields = nullptr, *chars = nullptr, *width = nullptr;
  auto opts = parse_options<uniq_options>(argv, &fields, &chars, &width);
  uniq_job job;
  if (fields) job.skip_fields = number_u32(fields);
  if (chars) job.skip_chars = number_u32(chars);
  if (width) job.width = number_u32(width);
  job.ignore_case = opts.has<'i'>();
  bool count = opts.has<'c'>();
  bool print_repeated = !opts.has<'u'>(), print_single = !opts.has<'d'>();

  argv += optind;
  int fd = argv[0] ? open_input_or_stdin(argv[0]) : 0;
  if (fd < 0) return 1;
  if (argv[0] && argv[1]) {
    int out = xopen_mode(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    xdup2(out, 1);
    if (out != 1) close(out);
  }

  reader in(fd);
  in.read_size = 64 * 1024;
  line_writer out;
  byte_string kept;  // the first line of the current group
  uint64_t group = 0;
  auto end_group = [&] {
    if (group && (group > 1 ? print_repeated : print_single)) {
      if (count) out.add_count(group);
      out.add(kept.str());
      out.add("\n");
    }
  };
  view line;
  while (in.next_line(line)) {
    if (group && job.same(kept.str(), line)) {
      group++;
      continue;
    }
    end_group();
    kept.len = 0;
    kept.add(line);
    group = 1;
  }
  end_group();
  out.flush();
  bool failed = in.failed;
  if (failed) perror_msg("%s", argv[0] ? argv[0] : "standard input");
  in.release();
  kept.release();
  free(out.buf);
  if (fd) close(fd);
  return failed;
}
