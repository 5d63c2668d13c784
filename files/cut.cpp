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
  // lo <= hi holds for each range parse_list builds; an open end is stored as to_end.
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
  // Parsing cuts the caller's text apart with zero bytes, so the same list cannot be parsed twice.
  // "3-5,-2,7-" gives 2..4, 0..1 and 6..to_end before sorting.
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
  // The merge works in place: kept never passes the range being read, so a slot is overwritten
  // only after its range was read.
  uint32_t kept = 0;
  for (const cut_range& r : ranges) {
    // Touching ranges join too: 1-3,4-6 is 0..2 and 3..5, and 3 <= 2 + 1 makes them 0..5. The 1 is
    // left out at to_end, where adding it would overflow an int.
    if (kept && r.lo <= ranges[kept - 1].hi + (ranges[kept - 1].hi < to_end)) {
      if (r.hi > ranges[kept - 1].hi) ranges[kept - 1].hi = r.hi;
    } else {
      ranges[kept++] = r;
    }
  }
  ranges.count = kept;
  return ranges;
}

// Cuts lines as they come, a piece at a time, so a line of any length
// takes no more memory than its first field (held with -f until a
// delimiter says whether the line has fields). A NUL is data.
struct cut_job {
  growable_array<cut_range> ranges;
  bool fields;
  char delimiter;
  bool only_delimited;

  // Where the current line is.
  uint64_t pos = 0;           // bytes: of the next byte; fields: the field's index
  uint64_t line_number = 0;   // -d '\n': lines are the fields
  bool delimited = false;     // a delimiter was met on this line
  bool printed = false;       // a field was printed on this line
  bool in_field = false;      // the current field has begun to be printed
  byte_string first;          // the first field, while it is held

  bool selects(uint64_t n) const {
    for (const cut_range& r : ranges)
      if (n >= (uint64_t)r.lo && n <= (uint64_t)r.hi) return true;
    return false;
  }

  // The first field is held unless it is printed whatever follows.
  bool holds_first() const { return only_delimited || !selects(0); }

  void put(view v) { fwrite_unlocked(v.ptr, 1, v.len, stdout); }

  // A piece of the current field.
  void field_piece(view v) {
    if (pos == 0 && holds_first()) {
      first.add(v);
    } else if (selects(pos)) {
      if (!in_field && printed) putc_unlocked(delimiter, stdout);
      in_field = printed = true;
      put(v);
    }
  }

  void field_ends() {
    if (pos == 0 && holds_first() && selects(0)) {
      put(first.str());
      printed = true;
    }
    first.shorten(0);
    pos++;
    in_field = false;
  }

  // A piece of a line, no newline in it.
  void piece(view v) {
    if (!fields) {
      for (const cut_range& r : ranges) {
        uint64_t lo = (uint64_t)r.lo, hi = r.hi == to_end ? UINT64_MAX : (uint64_t)r.hi + 1;
        if (lo >= pos + v.len) break;
        if (hi <= pos) continue;
        uint64_t from = lo > pos ? lo - pos : 0, to = hi - pos < v.len ? hi - pos : v.len;
        put({v.ptr + from, (size_t)(to - from)});
      }
      pos += v.len;
      return;
    }
    if (delimiter == '\n') {
      if (selects(line_number)) put(v);
      return;
    }
    for (;;) {
      const char* d = v.find(delimiter);
      if (!d) {
        field_piece(v);
        return;
      }
      field_piece({v.ptr, (size_t)(d - v.ptr)});
      delimited = true;
      field_ends();
      v = {d + 1, (size_t)(v.end() - d - 1)};
    }
  }

  void line_ends() {
    bool newline = true;
    if (!fields) {
    } else if (delimiter == '\n') {
      newline = selects(line_number);
    } else if (delimited) {
      field_ends();
    } else if (only_delimited) {
      newline = false;  // no fields: left out with -s, else shown as it is
    } else if (holds_first()) {
      put(first.str());
    }
    if (newline) putc_unlocked('\n', stdout);
    first.shorten(0);
    pos = 0;
    line_number++;
    delimited = printed = in_field = false;
  }

  // Cuts all of the input; false after a read error.
  bool cut(reader& in) {
    bool mid_line = false;
    for (view b; (b = in.buffered()).len;) {
      const char* nl = b.find('\n');
      size_t n = nl ? (size_t)(nl - b.ptr) : b.len;
      if (n) piece({b.ptr, n});
      mid_line = !nl;
      if (nl) line_ends();
      in.skip(nl ? n + 1 : n);
    }
    if (mid_line) line_ends();
    return !in.failed;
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
    if (!job.cut(in)) {
      perror_msg("%s", *argv);
      status = 1;
    }
    in.release();
    if (close_input(f)) status = 1;
  }
  job.ranges.release();
  job.first.release();
  return status;
}
