// head [-n [-]N | -c [-]N] [-qv] [FILE]...: the first N lines (or bytes)
// of each file, 10 lines by default; with a negative count everything but
// the last N. "-N" alone stands for "-n N". Several files get headers.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "core/tessera.h"
#include "files/last_part.h"

namespace {

enum : size_t { chunk = 64 * 1024 };

struct head_job {
  uint64_t count = 10;
  bool bytes = false;     // -c: count bytes, not lines
  bool all_but = false;   // a negative count: all but the last count
};

// The first count lines or bytes; on a seekable input the offset is left
// just after them, so a following reader of the same descriptor goes on there.
bool head_first(int fd, const head_job& job, char* buf) {
  uint64_t left = job.count;
  while (left) {
    ssize_t n = safe_read(fd, buf, chunk);
    if (n <= 0) return n == 0;
    size_t used = first_part({buf, (size_t)n}, left, job.bytes);
    if (!write_out({buf, used})) return true;
    if (used < (size_t)n) lseek(fd, (off_t)used - n, SEEK_CUR);
  }
  return true;
}

// All but the last count lines or bytes.
bool head_all_but(int fd, const head_job& job) {
  last_part last{job.count, job.bytes, {}};
  bool ok = last.read_all(fd, write_out);
  if (ok) write_out(last.held.str().first(last.start()));
  last.held.release();
  return ok || ferror(stdout);
}

}  // namespace

int head_main(int argc, char** argv) {
  (void)argc;
  // The last of -n and -c counts, as the last of -q and -v.
  static constexpr option_spec head_options{"n:c:qv", "n-c:c-n:q-v:v-q"};
  char* count = old_count_form(argv, false);
  if (count) argv++;
  auto opts = parse_options<head_options>(argv, &count, &count);
  head_job job;
  if (count) {
    job.bytes = opts.has<'c'>();
    job.all_but = *count == '-';
    job.count = count_of(count);
  }
  argv += optind;
  argv = operands_or_stdin(argv);
  bool headers = opts.has<'v'>() || (!opts.has<'q'>() && argv[1]);
  int status = 0;
  char* buf = job.all_but ? nullptr : (char*)xmalloc(chunk);
  bool first_header = true;
  for (char** name = argv; *name; name++) {
    int fd = open_input_or_stdin(*name);
    if (fd < 0) {
      status = 1;
      continue;
    }
    if (headers) print_header(*name, first_header);
    first_header = false;
    bool ok = job.all_but ? head_all_but(fd, job) : head_first(fd, job, buf);
    if (!ok) {
      perror_msg("read error: %s", *name);
      status = 1;
    }
    if (fd > 0) close(fd);
    if (ferror(stdout)) break;
  }
  free(buf);
  return status;
}
