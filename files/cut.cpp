// cut -b LIST | -c LIST | -f LIST [-d CHAR] [-s] [-n] [FILE]...
// Prints the selected bytes (characters are bytes) or delimited fields
// of each line. Positions come out in ascending order, each once, so the
// list becomes a sorted set of disjoint ranges first.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "core/reader.h"
#include "core/tessera.h"

namespace {

// Positions lo..hi (0-based, inclusive).
struct cut_range {
  int lo, hi;
};
constexpr int to_end = INT32_MAX;

int by_start(const void* a, const void* b) {
  int x = ((const cut_range*)a)->lo, y = ((const cut_range*)b)->lo;
  return (x > y) - (x < y);
}

// A position of the list: 1-based text, 0 counting as 1.
int position(const char* s) {
  int n = number_nonneg_int(s);
  return n ? n - 1 : 0;
}

// Parses LIST into sorted disjoint ranges.
growable_array<cut_range> parse_list(char* list) {
  growable_array<cut_range> ranges;
  for (char* item; (item = strsep(&list, ","));) {
    if (!*item) continue;
    char* dash = strchr(item, '-');
    if (dash) *dash = 0;
    cut_range r;
    r.lo = *item ? position(item) : 0;
    if (!dash) {
      r.hi = r.lo;
    } else if (!dash[1]) {
      r.hi = to_end;
    } else {
      int end = number_nonneg_int(dash + 1);
      r.hi = end ? end - 1 : to_end;
      if (r.hi < r.lo) r.hi = r.lo;  // a range that ends before it starts selects its start
    }
    ranges.push(r);
  }
  if (ranges.empty()) error_msg_and_die("missing list of positions");
  qsort(ranges.items, ranges.size(), sizeof(cut_range), by_start);
  uint32_t kept = 0;
  for (const cut_range& r : ranges) {
    if (kept && r.lo <= ranges[kept - 1].hi + (ranges[kept - 1].hi < to_end)) {
      if (r.hi > ranges[kept - 1].hi) ranges[kept - 1].hi = r.hi;
    } else {
      ranges[kept++] = r;
    }
  }
  ranges.count = kept;
  return ranges;
}

struct cut_job {
  growable_array<cut_range> ranges;
  bool fields;
  char delimiter;
  bool only_delimited;

  bool selects(unsigned long n) const {
    for (const cut_range& r : ranges)
      if (n >= (unsigned long)r.lo && n <= (unsigned long)r.hi) return true;
    return false;
  }

  void line(view l, unsigned long number) const {
    if (!fields) {
      for (const cut_range& r : ranges) {
        if ((size_t)r.lo >= l.len) break;
        size_t hi = (size_t)r.hi < l.len ? (size_t)r.hi + 1 : l.len;
        fwrite_unlocked(l.ptr + r.lo, 1, hi - (size_t)r.lo, stdout);
      }
      putc_unlocked('\n', stdout);
      return;
    }
    if (delimiter == '\n') {
      if (selects(number)) fwrite_unlocked(l.ptr, 1, l.len, stdout), putc_unlocked('\n', stdout);
      return;
    }
    const char* p = l.ptr;
    const char* end = l.end();
    const char* d = l.find(delimiter);
    if (!d) {
      if (!only_delimited) fwrite_unlocked(p, 1, l.len, stdout), putc_unlocked('\n', stdout);
      return;
    }
    bool first = true;
    const cut_range* r = ranges.begin();
    for (int field = 0; r != ranges.end(); field++) {
      if (field > r->hi && ++r == ranges.end()) break;
      if (field >= r->lo) {
        if (!first) putc_unlocked(delimiter, stdout);
        fwrite_unlocked(p, 1, (size_t)(d - p), stdout);
        first = false;
      }
      if (d == end) break;
      p = d + 1;
      d = (const char*)memchr(p, delimiter, (size_t)(end - p));
      if (!d) d = end;
    }
    putc_unlocked('\n', stdout);
  }
};

}  // namespace

int cut_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec cut_options{"b:c:f:d:sn", "b--bcf:c--bcf:f--bcf"};
  char *list = nullptr, *delimiter = nullptr;
  auto opts = parse_options<cut_options>(argv, &list, &list, &list, &delimiter);
  if (!opts.any<'b', 'c', 'f'>()) error_msg_and_die("expected a list of bytes, characters, or fields");
  cut_job job;
  job.fields = opts.has<'f'>();
  job.only_delimited = opts.has<'s'>();
  job.delimiter = '\t';
  if (delimiter) {
    if (delimiter[0] && delimiter[1]) error_msg_and_die("the delimiter must be a single character");
    job.delimiter = delimiter[0];
  }
  if (!job.fields) {
    static constexpr char only_fields[] = " only when operating on fields";
    if (job.only_delimited) error_msg_and_die("suppressing non-delimited lines makes sense%s", only_fields);
    if (job.delimiter != '\t') error_msg_and_die("a delimiter may be specified%s", only_fields);
  }
  job.ranges = parse_list(list);

  argv += optind;
  argv = operands_or_stdin(argv);
  int status = 0;
  for (; *argv; argv++) {
    FILE* f = fopen_input_or_stdin(*argv);
    if (!f) {
      status = 1;
      continue;
    }
    reader in(fileno(f));
    in.read_size = 128 * 1024;
    view l;
    for (unsigned long number = 0; in.next_line(l, '\0'); number++) job.line(l, number);
    if (in.failed) {
      perror_msg("%s", *argv);
      status = 1;
    }
    in.release();
    if (close_input(f)) status = 1;
  }
  job.ranges.release();
  return status;
}
