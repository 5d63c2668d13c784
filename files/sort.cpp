// sort [-bcCdfghiMmnRrsuVz] [-k POS1[,POS2]]... [-t CHAR] [-o FILE] [-S SIZE]
//      [-T DIR] [FILE]...
// Sorts lines by keys (bytes, numbers, floating-point numbers, human
// sizes, months, versions, or a random order that keeps equal keys
// together), stable with -s; -u keeps the first of equal lines, -c/-C check the
// order, -m merges sorted files. Input that does not fit in the memory
// limit (-S) is sorted in runs written to temporary files (in -T DIR,
// $TMPDIR or /tmp, unlinked as soon as made) and merged. Output to -o
// goes to a temporary file beside it, renamed over it at the end, so the
// output may be one of the inputs. Status 0, 1 for disorder (-c, -C), 2
// on trouble.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include "core/reader.h"
#include "core/tessera.h"

namespace {

// A line (without its end) and what decides most comparisons without
// reading it (see prefix_holds).
struct line_rec {
  const char* ptr;
  size_t len;
  uint64_t prefix, prefix2;
};

enum class prefix_holds : uint8_t {
  bytes,      // the first sixteen bytes, big-endian and zero-padded
  number,     // prefix: the line as one number (number_order; when sorting in memory)
  first_key,  // where the first key starts in the line, and its length
};

// Eight bytes of p from offset at, big-endian and zero-padded.
inline uint64_t bytes_at(const char* p, size_t len, size_t at) {
  uint64_t v = 0;
  if (len >= at + 8) {
    memcpy(&v, p + at, 8);
    return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? __builtin_bswap64(v) : v;
  }
  for (size_t i = at; i < at + 8; i++) v = v << 8 | (i < len ? (unsigned char)p[i] : 0);
  return v;
}


enum class key_kind : uint8_t { text, numeric, general, human, month, version, random };

struct sort_key {
  uint32_t start_field = 0, start_char = 0;  // 0-based
  uint32_t end_field = UINT32_MAX;           // 1-based as given; UINT32_MAX: the end of the line
  uint32_t end_char = 0;                     // 0: the end of the field
  bool skip_start_blanks = false, skip_end_blanks = false;
  key_kind kind = key_kind::text;
  bool reverse = false, fold = false, dictionary = false, printable = false;
  bool two_kinds = false;  // two number kinds were asked for

  // Whether it orders otherwise than the bytes of the line do (-r aside).
  bool orders_otherwise() const {
    return kind != key_kind::text || fold || dictionary || printable || skip_start_blanks || skip_end_blanks;
  }
};

inline bool blank(char c) { return c == ' ' || c == '\t'; }
inline bool digit(char c) { return c >= '0' && c <= '9'; }
inline unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

struct sort_order {
  growable_array<sort_key> keys;
  int tab = -1;  // the field separator, or -1 for blank runs
  bool stable = false, unique = false, reverse = false;
  prefix_holds prefix = prefix_holds::bytes;

  view key_of(const sort_key& k, view line) const {
    const char* p = line.ptr;
    const char* lim = line.end();
    for (uint32_t f = k.start_field; p < lim && f--;) {
      if (tab >= 0) {
        while (p < lim && *p != (char)tab) p++;
        if (p < lim) p++;
      } else {
        while (p < lim && blank(*p)) p++;
        while (p < lim && !blank(*p)) p++;
      }
    }
    if (k.skip_start_blanks)
      while (p < lim && blank(*p)) p++;
    p = (size_t)(lim - p) < k.start_char ? lim : p + k.start_char;
    const char* e = lim;
    if (k.end_field != UINT32_MAX) {
      e = line.ptr;
      uint32_t fields = k.end_char ? k.end_field - 1 : k.end_field;
      for (uint32_t f = fields; e < lim && f--;) {
        if (tab >= 0) {
          while (e < lim && *e != (char)tab) e++;
          if (e < lim && (f || k.end_char)) e++;
        } else {
          while (e < lim && blank(*e)) e++;
          while (e < lim && !blank(*e)) e++;
        }
      }
      if (k.end_char) {
        if (k.skip_end_blanks)
          while (e < lim && blank(*e)) e++;
        e = (size_t)(lim - e) < k.end_char ? lim : e + k.end_char;
      }
    }
    return e > p ? view(p, (size_t)(e - p)) : view(p, 0);
  }

  // The record of a line, its prefixes as the order uses them (a number
  // is filled in by the sort itself).
  line_rec record(const char* p, size_t len) const {
    if (prefix != prefix_holds::first_key) return {p, len, bytes_at(p, len, 0), bytes_at(p, len, 8)};
    view k = key_of(keys[0], {p, len});
    return {p, len, (uint64_t)(k.ptr - p), k.len};
  }

  int compare(const line_rec& a, const line_rec& b) const {
    bool cached = prefix == prefix_holds::first_key;
    for (const sort_key& k : keys) {
      view x = cached ? view(a.ptr + a.prefix, (size_t)a.prefix2) : key_of(k, {a.ptr, a.len});
      view y = cached ? view(b.ptr + b.prefix, (size_t)b.prefix2) : key_of(k, {b.ptr, b.len});
      cached = false;
      int d = compare_key(k, x, y);
      if (d) return k.reverse ? -d : d;
    }
    if (keys.size() && (stable || unique)) return 0;
    int d = prefix == prefix_holds::bytes ? compare_bytes(a, b) : compare_all_bytes(a, b);
    return reverse ? -d : d;
  }

  static int compare_all_bytes(const line_rec& a, const line_rec& b) {
    size_t n = a.len < b.len ? a.len : b.len;
    int d = n ? memcmp(a.ptr, b.ptr, n) : 0;
    return d ? d : (a.len > b.len) - (a.len < b.len);
  }

  [[gnu::always_inline]] static int compare_bytes(const line_rec& a, const line_rec& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    if (a.prefix2 != b.prefix2) return a.prefix2 < b.prefix2 ? -1 : 1;
    size_t n = a.len < b.len ? a.len : b.len;
    int d = n > 16 ? memcmp(a.ptr + 16, b.ptr + 16, n - 16) : 0;
    return d ? d : (a.len > b.len) - (a.len < b.len);
  }

  static int compare_key(const sort_key& k, view a, view b);
};

// Numbers as -n reads them: blanks, an optional '-', digits, an optional
// fraction; anything else ends the number (none at all is zero). Compared
// digit by digit, so any length works.
struct number_text {
  bool negative = false;
  view integer, fraction;  // integer without leading zeros, fraction without trailing ones
  const char* end;         // what follows the number

  explicit number_text(view v) {
    const char* p = v.ptr;
    const char* lim = v.end();
    while (p < lim && blank(*p)) p++;
    if (p < lim && *p == '-') negative = true, p++;
    while (p < lim && *p == '0') p++;
    const char* s = p;
    while (p < lim && digit(*p)) p++;
    integer = {s, (size_t)(p - s)};
    if (p < lim && *p == '.') {
      s = ++p;
      while (p < lim && digit(*p)) p++;
      const char* t = p;
      while (t > s && t[-1] == '0') t--;
      fraction = {s, (size_t)(t - s)};
    }
    end = p;
    if (!integer.len && !fraction.len) negative = false;  // -0 is 0
  }

  bool zero() const { return !integer.len && !fraction.len; }
};

int compare_numbers(const number_text& a, const number_text& b) {
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  int d;
  if (a.integer.len != b.integer.len) {
    d = a.integer.len < b.integer.len ? -1 : 1;
  } else {
    d = a.integer.len ? memcmp(a.integer.ptr, b.integer.ptr, a.integer.len) : 0;
    if (!d) {
      size_t n = a.fraction.len < b.fraction.len ? a.fraction.len : b.fraction.len;
      d = n ? memcmp(a.fraction.ptr, b.fraction.ptr, n) : 0;
      if (!d) d = (a.fraction.len > b.fraction.len) - (a.fraction.len < b.fraction.len);
    }
  }
  return a.negative ? -d : d;
}

// The order of a -n number as one integer: the integer part and three
// digits of the fraction, biased so unsigned order is numeric order;
// numbers of more than 15 digits saturate. Equal orders still need the
// full comparison (more fraction digits, or two large numbers).
uint64_t number_order(view line) {
  number_text n(line);
  if (n.integer.len > 15) return n.negative ? 0 : UINT64_MAX;
  int64_t v = 0;
  for (char c : n.integer) v = v * 10 + (c - '0');
  for (size_t i = 0; i < 3; i++) v = v * 10 + (i < n.fraction.len ? n.fraction[i] - '0' : 0);
  return (uint64_t)(n.negative ? -v : v) ^ (uint64_t(1) << 63);
}

// The size of a -h suffix (K, M, G ... Y; k too), 0 for none, negative
// for a negative number; a zero has none.
int suffix_order(const number_text& n) {
  static constexpr char units[] = "KMGTPEZY";
  int order = 0;
  if (*n.end && n.end[0] == 'k') order = 1;
  for (int i = 0; units[i] && !order; i++)
    if (n.end[0] == units[i]) order = i + 1;
  return n.zero() ? 0 : n.negative ? -order : order;
}

int month_of(view v) {
  static constexpr char months[] = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
  size_t i = 0;
  while (i < v.len && blank(v[i])) i++;
  if (v.len - i < 3) return 0;
  for (int m = 0; m < 12; m++)
    if (upper(v[i]) == months[3 * m] && upper(v[i + 1]) == months[3 * m + 1] && upper(v[i + 2]) == months[3 * m + 2])
      return m + 1;
  return 0;
}

// Version order: runs of digits compare as numbers, other characters with
// letters before the rest and '~' before everything, even the end.
int version_rank(view v, size_t i) {
  if (i >= v.len) return -1;
  unsigned char c = (unsigned char)v[i];
  if (digit((char)c)) return 0;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return c;
  return c == '~' ? -2 : c + 256;
}

int compare_version_parts(view a, view b) {
  size_t i = 0, j = 0;
  while (i < a.len || j < b.len) {
    while ((i < a.len && !digit(a[i])) || (j < b.len && !digit(b[j]))) {
      int d = version_rank(a, i) - version_rank(b, j);
      if (d) return d;
      i++, j++;
    }
    while (i < a.len && a[i] == '0') i++;
    while (j < b.len && b[j] == '0') j++;
    int first = 0;
    for (; i < a.len && j < b.len && digit(a[i]) && digit(b[j]); i++, j++)
      if (!first) first = a[i] - b[j];
    if (i < a.len && digit(a[i])) return 1;
    if (j < b.len && digit(b[j])) return -1;
    if (first) return first;
  }
  return 0;
}

// The length of a name without its suffixes (".tar.gz": a dot, a letter
// or '~', then letters, digits and '~').
size_t without_suffixes(view v) {
  size_t prefix = 0;
  for (size_t i = 0; i < v.len;) {
    prefix = ++i;
    auto alnum = [](char c) { return digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '~'; };
    while (i + 1 < v.len && v[i] == '.' && alnum(v[i + 1]) && !digit(v[i + 1]))
      for (i += 2; i < v.len && alnum(v[i]);) i++;
  }
  return prefix;
}

// Names as versions: the empty name first, then ".", "..", other names
// starting with a dot; suffixes decide only between equal stems.
int compare_versions(view a, view b) {
  if (!a.len || !b.len) return (a.len > 0) - (b.len > 0);
  if (a[0] == '.' || b[0] == '.') {
    if (a[0] != b[0]) return a[0] == '.' ? -1 : 1;
    for (view dots : {view("."), view("..")}) {
      bool x = a.equals(dots), y = b.equals(dots);
      if (x || y) return y - x;
    }
  }
  size_t stem_a = without_suffixes(a), stem_b = without_suffixes(b);
  int d = compare_version_parts(a.first(stem_a), b.first(stem_b));
  return d || (stem_a == a.len && stem_b == b.len) ? d : compare_version_parts(a, b);
}

// A -g number: what strtold reads at the start of the key (blanks first).
// Its rank: 0 when it reads nothing, 1 for NaN, 2 for -NaN, 3 for a number.
struct general_number {
  long double value;
  int rank;

  explicit general_number(view v) {
    char small[64];
    char* copy = v.len < sizeof small ? small : (char*)xmalloc(v.len + 1);
    memcpy(copy, v.ptr, v.len);
    copy[v.len] = 0;
    char* end;
    value = strtold(copy, &end);
    rank = end == copy ? 0 : value != value ? 1 + (__builtin_signbit(value) != 0) : 3;
    if (copy != small) free(copy);
  }
};

// -g order: what is no number first, then NaNs, then the numbers.
int compare_general(view a, view b) {
  general_number x(a), y(b);
  if (x.rank != y.rank || x.rank < 3) return x.rank - y.rank;
  return (x.value > y.value) - (x.value < y.value);
}

// The seed of -R, drawn once per run.
uint64_t random_seed;

// -R order: a keyed hash of the key, so equal keys stay together and
// everything else falls in an order that changes from run to run.
uint64_t random_rank(view v) {
  uint64_t h = random_seed;
  for (char c : v) h = (h ^ (unsigned char)c) * 0x100000001b3ull;
  h ^= h >> 33, h *= 0xff51afd7ed558ccdull, h ^= h >> 33, h *= 0xc4ceb9fe1a85ec53ull, h ^= h >> 33;
  return h;
}

int sort_order::compare_key(const sort_key& k, view a, view b) {
  switch (k.kind) {
    case key_kind::numeric: return compare_numbers(number_text(a), number_text(b));
    case key_kind::general: return compare_general(a, b);
    case key_kind::random: {
      uint64_t x = random_rank(a), y = random_rank(b);
      if (x != y) return x < y ? -1 : 1;
      break;  // the same hash: the bytes decide
    }
    case key_kind::human: {
      number_text x(a), y(b);
      int d = suffix_order(x) - suffix_order(y);
      return d ? d : compare_numbers(x, y);
    }
    case key_kind::month: return month_of(a) - month_of(b);
    case key_kind::version: return compare_versions(a, b);
    case key_kind::text: break;
  }
  if (!k.fold && !k.dictionary && !k.printable) {
    size_t n = a.len < b.len ? a.len : b.len;
    int d = n ? memcmp(a.ptr, b.ptr, n) : 0;
    return d ? d : (a.len > b.len) - (a.len < b.len);
  }
  auto ignored = [&k](unsigned char c) {
    if (k.dictionary) return !(blank((char)c) || digit((char)c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'));
    return k.printable && (c < 0x20 || c > 0x7e);
  };
  size_t i = 0, j = 0;
  for (;;) {
    while (i < a.len && ignored((unsigned char)a[i])) i++;
    while (j < b.len && ignored((unsigned char)b[j])) j++;
    if (i == a.len || j == b.len) return (i < a.len) - (j < b.len);
    unsigned char x = (unsigned char)a[i++], y = (unsigned char)b[j++];
    if (k.fold) x = upper(x), y = upper(y);
    if (x != y) return x < y ? -1 : 1;
  }
}

// Stable merge sort of a block, bottom-up: runs of 16 sorted by
// insertion, then passes that merge pairs of runs from one array into the
// other (tmp holds n records), so each pass moves every record once.
template <class Before>
void sort_block(line_rec* a, line_rec* tmp, size_t n, const Before& before) {
  constexpr size_t run = 16;
  for (size_t start = 0; start < n; start += run) {
    size_t end = n - start < run ? n : start + run;
    for (size_t i = start + 1; i < end; i++) {
      line_rec r = a[i];
      size_t j = i;
      for (; j > start && before(r, a[j - 1]); j--) a[j] = a[j - 1];
      a[j] = r;
    }
  }
  line_rec *from = a, *to = tmp;
  for (size_t width = run; width < n; width *= 2) {
    for (size_t start = 0; start < n; start += 2 * width) {
      size_t mid = n - start < width ? n : start + width;
      size_t end = n - mid < width ? n : mid + width;
      size_t i = start, j = mid, out = start;
      // Runs already in order are copied as they are.
      if (mid < end && before(from[mid], from[mid - 1]))
        while (i < mid && j < end) to[out++] = before(from[j], from[i]) ? from[j++] : from[i++];
      memcpy(to + out, from + i, (mid - i) * sizeof *from);
      out += mid - i;
      memcpy(to + out, from + j, (end - j) * sizeof *from);
    }
    line_rec* t = from;
    from = to, to = t;
  }
  if (from != a) memcpy(a, from, n * sizeof *a);
}

// Stable merge sort, top-down over blocks that are sorted whole while
// they and their lines fit in the caches, so only the last merges reach
// all the lines. The left half goes to tmp and is merged back.
template <class Before>
void merge_sort(line_rec* a, line_rec* tmp, size_t n, const Before& before) {
  if (n <= 4096) return sort_block(a, tmp, n, before);
  size_t half = n / 2;
  merge_sort(a, tmp, half, before);
  merge_sort(a + half, tmp + half, n - half, before);
  if (!before(a[half], a[half - 1])) return;
  memcpy(tmp, a, half * sizeof *a);
  size_t i = 0, j = half, out = 0;
  while (i < half && j < n) a[out++] = before(a[j], tmp[i]) ? a[j++] : tmp[i++];
  memcpy(a + out, tmp + i, (half - i) * sizeof *a);
}

// Buffered output to a descriptor, every write checked.
struct sort_writer {
  enum : size_t { size = 128 * 1024 };
  int fd;
  const char* name;
  char* buf = (char*)xmalloc(size);
  size_t used = 0;

  void flush() {
    if (used && full_write(fd, buf, used) != (ssize_t)used) perror_msg_and_die("write error: %s", name);
    used = 0;
  }
  void add(const char* p, size_t len) {
    if (used + len > size) flush();
    if (len > size) {
      if (full_write(fd, p, len) != (ssize_t)len) perror_msg_and_die("write error: %s", name);
      return;
    }
    memcpy(buf + used, p, len);
    used += len;
  }
  void line(view l, char eol) {
    if (used + l.len + 1 <= size) {
      memcpy(buf + used, l.ptr, l.len);
      used += l.len;
      buf[used++] = eol;
      return;
    }
    add(l.ptr, l.len);
    add(&eol, 1);
  }
  void release() {
    flush();
    free(buf);
  }
};

// The lines of a sorted run or input, ended by eol alone (a NUL with -z).
reader run_reader(int fd, char eol) {
  reader r(fd);
  r.line_end = eol;
  r.read_size = 64 * 1024;
  r.read_error = "read error";
  return r;
}

// The -o file: written to a temporary file beside it and renamed over it
// when complete, so a failure leaves the old file whole; the temporary
// file is removed on every exit before that.
char* pending_output;
void remove_pending_output() {
  if (pending_output) unlink(pending_output);
}

struct output_file {
  const char* target = nullptr;
  int fd = -1;

  int open(const char* path) {
    target = path;
    struct stat st;
    bool exists = stat(path, &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return fd = xopen(path, O_WRONLY | O_TRUNC);  // a device, a FIFO
    const char* slash = strrchr(path, '/');
    pending_output = xasprintf("%.*s.sortXXXXXX", slash ? (int)(slash - path + 1) : 0, path);
    atexit(remove_pending_output);
    fd = mkstemp(pending_output);
    if (fd < 0) perror_msg_and_die("can't create %s", pending_output);
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, exists ? st.st_mode & 07777 : 0666 & ~mask) != 0) perror_msg_and_die("%s", path);
    return fd;
  }
  void commit() {
    if (close(fd) != 0) perror_msg_and_die("write error: %s", target);
    if (pending_output && rename(pending_output, target) != 0) perror_msg_and_die("can't rename to %s", target);
    free(pending_output);
    pending_output = nullptr;
  }
};

struct sorter {
  sort_order order;
  char eol = '\n';
  size_t limit;         // bytes of lines and records held at once
  const char* tmp_dir;
  growable_array<int> runs;  // descriptors of the sorted runs written so far

  char* data = nullptr;  // the lines read, each ended by eol
  size_t size = 0, capacity = 0;
  size_t lines = 0;      // complete lines in data

  bool before(const line_rec& a, const line_rec& b) const { return order.compare(a, b) < 0; }

  int make_temp() {
    char* path = xasprintf("%s/sortXXXXXX", tmp_dir);
    int fd = mkstemp(path);
    if (fd < 0) perror_msg_and_die("can't create temporary file in %s", tmp_dir);
    unlink(path);
    free(path);
    return fd;
  }

  // Sorts the complete lines held and writes them to out; what follows the
  // last line stays.
  void sort_lines(sort_writer& out) {
    line_rec* recs = (line_rec*)xmalloc((2 * lines + 1) * sizeof(line_rec));
    line_rec* tmp = recs + lines;
    size_t n = 0;
    const char* p = data;
    const char* lim = data + size;
    for (const char* e; n < lines && (e = (const char*)memchr(p, eol, (size_t)(lim - p))); p = e + 1)
      recs[n++] = order.record(p, (size_t)(e - p));
    // Lines in byte order are compared inline; one numeric key of the
    // whole line has the numbers in the prefixes, which decide most
    // comparisons; everything else goes through the order's keys.
    bool bytes = !order.keys.size() && !order.reverse;
    bool numeric = order.prefix == prefix_holds::number, reversed = numeric && order.keys[0].reverse;
    for (size_t i = 0; numeric && i < n; i++) recs[i].prefix = number_order({recs[i].ptr, recs[i].len});
    merge_sort(recs, tmp, n, [this, bytes, numeric, reversed](const line_rec& a, const line_rec& b) {
      if (bytes) return sort_order::compare_bytes(a, b) < 0;
      if (numeric && a.prefix != b.prefix) return reversed ? a.prefix > b.prefix : a.prefix < b.prefix;
      return before(a, b);
    });
    for (size_t i = 0; i < n; i++)
      if (!order.unique || !i || order.compare(recs[i - 1], recs[i]) != 0) out.line({recs[i].ptr, recs[i].len}, eol);
    free(recs);
    size_t used = (size_t)(p - data);
    memmove(data, p, size - used);
    size -= used;
    lines = 0;
  }

  size_t held() const { return size + 2 * lines * sizeof(line_rec); }

  void spill() {
    int fd = make_temp();
    sort_writer w{fd, "temporary file"};
    sort_lines(w);
    w.release();
    runs.push(fd);
  }

  // Reads one input into data, spilling sorted runs whenever the limit is reached.
  void read_input(const char* name) {
    int fd = open_input_or_stdin(name);
    if (fd < 0) fatal_exit();
    // Room for a whole regular file that fits, so it is read without copies.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && (uint64_t)st.st_size < limit / 2 &&
        size + (size_t)st.st_size + 1 > capacity)
      data = (char*)xrealloc(data, capacity = size + (size_t)st.st_size + 1);
    for (;;) {
      if (size == capacity) {
        if (held() >= limit && lines) {
          spill();
          continue;
        }
        capacity = capacity ? capacity * 2 : 64 * 1024;
        data = (char*)xrealloc(data, capacity);
      }
      ssize_t n = safe_read(fd, data + size, capacity - size);
      if (n < 0) perror_msg_and_die("read error: %s", name);
      if (n == 0) break;
      for (const char* p = data + size; (p = (const char*)memchr(p, eol, (size_t)(data + size + n - p))); p++) lines++;
      size += (size_t)n;
      if (held() >= limit && lines) spill();
    }
    if (size && data[size - 1] != eol) {
      if (size == capacity) data = (char*)xrealloc(data, capacity += 1);
      data[size++] = eol;
      lines++;
    }
    if (fd) close(fd);
  }

  // Merges the sorted inputs in[0..count) into out, the earlier input first among equals.
  void merge(int* in, size_t count, sort_writer& out) {
    struct head {
      reader r;
      line_rec line;
      bool live;
      void advance(const sort_order& order) {
        view v;
        live = r.next_line(v, r.line_end);
        line = order.record(v.ptr, v.len);
      }
    };
    head* heads = (head*)xzalloc(count * sizeof(head));
    for (size_t i = 0; i < count; i++) {
      heads[i].r = run_reader(in[i], eol);
      heads[i].advance(order);
    }
    byte_string last;
    bool have_last = false;
    for (;;) {
      head* best = nullptr;
      for (size_t i = 0; i < count; i++)
        if (heads[i].live && (!best || before(heads[i].line, best->line))) best = &heads[i];
      if (!best) break;
      if (order.unique) {
        if (have_last && order.compare(order.record(last.c_str(), last.size()), best->line) == 0) {
          best->advance(order);
          continue;
        }
        last.len = 0;
        last.add({best->line.ptr, best->line.len});
        have_last = true;
      }
      out.line({best->line.ptr, best->line.len}, eol);
      best->advance(order);
    }
    for (size_t i = 0; i < count; i++) heads[i].r.release();
    free(heads);
    last.release();
  }

  // Merges runs, at most fan_in at a time, until one merge into out is left.
  void merge_runs(sort_writer& out) {
    constexpr size_t fan_in = 16;
    while (runs.size() > fan_in) {
      growable_array<int> next;
      for (size_t i = 0; i < runs.size(); i += fan_in) {
        size_t n = runs.size() - i < fan_in ? runs.size() - i : fan_in;
        int fd = make_temp();
        sort_writer w{fd, "temporary file"};
        rewind_runs(&runs[i], n);
        merge(&runs[i], n, w);
        w.release();
        for (size_t j = 0; j < n; j++) close(runs[j + i]);
        next.push(fd);
      }
      runs.release();
      runs = next;
    }
    rewind_runs(runs.items, runs.size());
    merge(runs.items, runs.size(), out);
    for (int fd : runs) close(fd);
  }

  static void rewind_runs(int* fds, size_t n) {
    for (size_t i = 0; i < n; i++) xlseek(fds[i], 0, SEEK_SET);
  }
};

// -S: a number of KiB, or of bytes with b, K, M, G, T, or a % of memory.
size_t memory_limit(const char* s) {
  const char* end = s;
  uint64_t n = 0;
  for (; digit(*end); end++) n = n > UINT64_MAX / 10 - 9 ? UINT64_MAX : n * 10 + (uint64_t)(*end - '0');
  if (end == s) error_msg_and_die("invalid -S argument '%s'", s);
  uint64_t memory = (uint64_t)sysconf(_SC_PHYS_PAGES) * (uint64_t)sysconf(_SC_PAGESIZE);
  static constexpr char units[] = "bKMGT";
  const char* unit = *end ? strchr(units, *end) : units + 1;
  if (*end == '%') n = memory / 100 * (n > 100 ? 100 : n);
  else if (!unit || (*end && end[1])) error_msg_and_die("invalid -S argument '%s'", s);
  else for (int i = (int)(unit - units); i--;) n = n > UINT64_MAX / 1024 ? UINT64_MAX : n * 1024;
  if (n < 16 * 1024) n = 16 * 1024;  // room for a few lines at least
  return n > SIZE_MAX / 2 ? SIZE_MAX / 2 : (size_t)n;
}

bool set_kind(sort_key& k, key_kind kind) {
  k.two_kinds |= k.kind != key_kind::text && k.kind != kind;
  k.kind = kind;
  return true;
}

// The options letters of a key or of the command line.
bool set_ordering(sort_key& k, char c, bool at_end) {
  switch (c) {
    case 'b': (at_end ? k.skip_end_blanks : k.skip_start_blanks) = true; break;
    case 'd': k.dictionary = true; break;
    case 'f': k.fold = true; break;
    case 'i': k.printable = true; break;
    case 'n': return set_kind(k, key_kind::numeric);
    case 'h': return set_kind(k, key_kind::human);
    case 'M': return set_kind(k, key_kind::month);
    case 'V': return set_kind(k, key_kind::version);
    case 'g': return set_kind(k, key_kind::general);
    case 'R': return set_kind(k, key_kind::random);
    case 'r': k.reverse = true; break;
    default: return false;
  }
  return true;
}

// One way of reading a key: a number kind, or -d / -i.
void check_compatible(const sort_key& k, const char* key_text) {
  if (k.two_kinds || (k.kind != key_kind::text) + (k.dictionary || k.printable) > 1) {
    if (key_text) error_msg_and_die("incompatible orderings in key '%s'", key_text);
    error_msg_and_die("incompatible ordering options");
  }
}

uint32_t key_number(const char*& p, const char* key_text) {
  if (!digit(*p)) error_msg_and_die("invalid key '%s'", key_text);
  uint64_t n = 0;
  while (digit(*p)) {
    n = n * 10 + (uint64_t)(*p++ - '0');
    if (n > UINT32_MAX - 1) n = UINT32_MAX - 1;
  }
  return (uint32_t)n;
}

// POS1[,POS2], each F[.C][OPTS]; a key without letters takes the global ones.
sort_key parse_key(const char* key_text, const sort_key& global) {
  sort_key k;
  const char* p = key_text;
  bool own = false;
  uint32_t f = key_number(p, key_text), c = 1;
  if (*p == '.') c = key_number(++p, key_text);
  if (!f || !c) error_msg_and_die("invalid key '%s': fields and characters count from 1", key_text);
  k.start_field = f - 1, k.start_char = c - 1;
  for (; *p && *p != ','; p++, own = true)
    if (!set_ordering(k, *p, false)) error_msg_and_die("invalid key '%s'", key_text);
  if (*p == ',') {
    p++;
    k.end_field = key_number(p, key_text);
    if (!k.end_field) error_msg_and_die("invalid key '%s': fields count from 1", key_text);
    if (*p == '.') k.end_char = key_number(++p, key_text);
    for (; *p; p++, own = true)
      if (!set_ordering(k, *p, true)) error_msg_and_die("invalid key '%s'", key_text);
  }
  if (own) check_compatible(k, key_text);
  if (!own) {
    uint32_t sf = k.start_field, sc = k.start_char, ef = k.end_field, ec = k.end_char;
    k = global;
    k.start_field = sf, k.start_char = sc, k.end_field = ef, k.end_char = ec;
  }
  return k;
}

// -c, -C: the first line out of order ends the check with status 1.
int check_order(sorter& s, const char* name, bool quiet) {
  int fd = open_input_or_stdin(name);
  if (fd < 0) return 2;
  reader in = run_reader(fd, s.eol);
  byte_string previous;
  view line;
  int status = 0;
  for (uint64_t number = 1; in.next_line(line, s.eol); number++) {
    line_rec rec = s.order.record(line.ptr, line.len);
    if (number > 1) {
      int d = s.order.compare(s.order.record(previous.c_str(), previous.size()), rec);
      if (d > 0 || (d == 0 && s.order.unique)) {
        if (!quiet)
          fprintf(stderr, "%s: %s:%llu: disorder: %.*s\n", applet_name, fd ? name : "-", (unsigned long long)number,
                  (int)line.len, line.ptr);
        status = 1;
        break;
      }
    }
    previous.len = 0;
    previous.add(line);
  }
  in.release();
  previous.release();
  if (fd) close(fd);
  return status;
}

}  // namespace

int sort_main(int argc, char** argv) {
  (void)argc;
  die_exit_code = 2;
  static constexpr option_spec sort_options{"bcCdfghiMmnRrsuVzk:t:o:T:S:", "k::"};
  string_list* key_specs = nullptr;
  char *tab = nullptr, *output = nullptr, *tmp_dir = nullptr, *size = nullptr;
  auto opts = parse_options<sort_options>(argv, &key_specs, &tab, &output, &tmp_dir, &size);

  sorter s;
  sort_key global;
  for (char c : "bdfghiMnRrV")
    if (c && (opts.bits & (1u << option_index(sort_options.letters, c)))) {
      set_ordering(global, c, false);
      if (c == 'b') global.skip_end_blanks = true;
    }
  check_compatible(global, nullptr);
  s.order.reverse = global.reverse;
  s.order.stable = opts.has<'s'>();
  s.order.unique = opts.has<'u'>();
  s.eol = opts.has<'z'>() ? '\0' : '\n';
  if (tab) {
    if (tab[0] && tab[1] && strcmp(tab, "\\0") != 0) error_msg_and_die("multi-character tab '%s'", tab);
    s.order.tab = tab[0] == '\\' ? 0 : (unsigned char)tab[0];
  }
  while (key_specs) s.order.keys.push(parse_key(string_list_pop(&key_specs), global));
  // Global options alone make the whole line a key; -r alone reverses the byte order.
  if (!s.order.keys.size() && global.orders_otherwise()) s.order.keys.push(global);
  for (const sort_key& k : s.order.keys)
    if (k.kind == key_kind::random && !random_seed && getrandom(&random_seed, sizeof random_seed, 0) != sizeof random_seed)
      random_seed = (uint64_t)getpid() << 32 ^ (uint64_t)time(nullptr);
  if (s.order.keys.size() == 1) {
    const sort_key& k = s.order.keys[0];
    if (k.kind == key_kind::numeric && !k.start_field && !k.start_char && k.end_field == UINT32_MAX)
      s.order.prefix = prefix_holds::number;
  }
  if (s.order.keys.size() && s.order.prefix == prefix_holds::bytes) s.order.prefix = prefix_holds::first_key;

  argv += optind;
  if (opts.has<'c'>() || opts.has<'C'>()) {
    if (argv[0] && argv[1]) error_msg_and_die("extra operand '%s' not allowed with -c", argv[1]);
    return check_order(s, argv[0] ? argv[0] : "-", opts.has<'C'>());
  }
  s.tmp_dir = tmp_dir ? tmp_dir : getenv("TMPDIR") && *getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
  if (size) {
    s.limit = memory_limit(size);
  } else {
    // A quarter of the memory, so a device keeps room for everything else.
    uint64_t memory = (uint64_t)sysconf(_SC_PHYS_PAGES) * (uint64_t)sysconf(_SC_PAGESIZE) / 4;
    s.limit = memory < 1024 * 1024 ? 1024 * 1024 : memory > SIZE_MAX / 2 ? SIZE_MAX / 2 : (size_t)memory;
  }

  output_file out_file;
  sort_writer out{1, "standard output"};
  if (output) out.fd = out_file.open(output), out.name = output;

  char** inputs = operands_or_stdin(argv);
  if (opts.has<'m'>()) {
    growable_array<int> fds;
    for (char** name = inputs; *name; name++) {
      int fd = open_input_or_stdin(*name);
      if (fd < 0) fatal_exit();
      fds.push(fd);
    }
    s.merge(fds.items, fds.size(), out);
    for (int fd : fds)
      if (fd) close(fd);
    fds.release();
  } else {
    for (char** name = inputs; *name; name++) s.read_input(*name);
    if (!s.runs.size()) {
      s.sort_lines(out);
    } else {
      if (s.lines) s.spill();
      s.merge_runs(out);
    }
  }
  out.release();
  if (output) out_file.commit();
  free(s.data);
  s.order.keys.release();
  s.runs.release();
  return 0;
}
