// grep [-EFHIacfhiLlnoqrsvwx] [-m N] [-A N] [-B N] [-C N] PATTERN [FILE]...
// Prints the lines that match any of the patterns: basic regular
// expressions, extended ones with -E (egrep), fixed strings with -F
// (fgrep). A pattern with newlines is one pattern per line. Lines end at
// newlines only: a NUL byte is data, but a file that holds one in its
// first 32 KiB or in a line to be printed is binary, and of a binary file
// only "binary file matches" is said (-a: text, -I: a file binary at its
// start never matches).
//
// Speed: input is read in large blocks of whole lines. When every
// matching line must hold one of a few fixed texts (the fixed patterns,
// or a literal run of each alternative of each expression), the whole
// block is searched for them (text_finder: memchr for a rare byte, or a
// vectorised filter of two of the text's bytes, also case-folded) and
// only the lines that hold one are looked at; when holding it is
// matching, no expression runs at all. The lines passed over are counted
// (-n, -v -c) or printed (-v, context) without being matched.
#include <ctype.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/reader.h"
#include "core/speed.h"
#include "core/tessera.h"
#include "core/walk.h"
#include "files/literals.h"

namespace {

// The C locale's case folding and word bytes.
unsigned char fold(unsigned char c) { return (unsigned)(c - 'A') < 26u ? c | 0x20 : c; }
bool is_word_byte(unsigned char c) { return isalnum(c) || c == '_'; }

// 16 bytes compared at once: GCC's portable vectors (SSE2, NEON, or
// plain code where the machine has neither).
typedef unsigned char byte_block __attribute__((vector_size(16)));
typedef uint64_t word_pair __attribute__((vector_size(16)));

// Finds a text, with case folded or not: memchr for its rarest byte; when
// that byte turns out to be common in the data (or is a letter whose case
// is folded), 16 places at a time are filtered for a pair of the text's
// bytes at their offsets, and only the places that have both are
// compared in full.
struct text_finder {
  view needle;
  bool icase = false;
  size_t rare_at = 0, second_at = 0;  // the rarest byte, and the other of a pair
  const byte_set* one_of = nullptr;  // instead of a text: any one byte of this set
  // The text is a run of a row of sets, run_at positions into it, that
  // must hold around it (fixed_length_sets).
  const byte_set* sets = nullptr;
  size_t sets_len = 0, run_at = 0;
  bool rare_is_common = false;   // found so in this block: pairs from the start
  bool searched = false;         // found holds the next place in the block
  const char* found = nullptr;

  // How common a byte is in ordinary text, by the letter frequencies of
  // English (either case); 0 for any other byte.
  static int commonness(unsigned char c) {
    static constexpr char by_frequency[] = " etaoinsrhldcumfpgwybvkxjqz";
    const char* at = c ? strchr(by_frequency, fold(c)) : nullptr;
    return at ? (int)(sizeof by_frequency - (size_t)(at - by_frequency)) : 0;
  }
  void set(view text, bool fold_case) {
    needle = text;
    icase = fold_case;
    rare_at = 0;
    for (size_t i = 1; i < text.len; i++)
      if (commonness((unsigned char)text[i]) < commonness((unsigned char)text[rare_at])) rare_at = i;
    // The other byte of a pair: the last, or the first when the rarest is
    // the last (bytes far apart come together less often than those of
    // one word).
    second_at = rare_at + 1 < text.len ? text.len - 1 : 0;
  }
  bool is_at(const char* at) const {
    if (!icase) return memcmp(at, needle.ptr, needle.len) == 0;
    for (size_t i = 0; i < needle.len; i++)
      if (fold((unsigned char)at[i]) != fold((unsigned char)needle[i])) return false;
    return true;
  }
  // The first place in [p, end) where the text starts (with its sets
  // around it), or null.
  const char* find(const char* p, const char* end) {
    for (const char* from = p;; from++) {
      const char* at = find_text(from, end);
      if (!at || !sets || in_sets(at - run_at, p, end)) return at;
      from = at;
    }
  }
  bool in_sets(const char* row, const char* p, const char* end) const {
    if (row < p || (size_t)(end - row) < sets_len) return false;
    for (size_t i = 0; i < sets_len; i++)
      if (!sets[i].has((unsigned char)row[i])) return false;
    return true;
  }
  const char* find_text(const char* p, const char* end) {
    if (one_of) {
      while (p < end && !one_of->has((unsigned char)*p)) p++;
      return p < end ? p : nullptr;
    }
    size_t n = needle.len;
    if (!n) return p;
    if ((size_t)(end - p) < n) return nullptr;
    char rare = needle[rare_at];
    if (rare_is_common || (icase && isalpha((unsigned char)rare))) return find_pair(p, end);
    const char* from = p + rare_at;
    const char* stop = end - n + rare_at + 1;  // past the last place the rare byte may be
    for (unsigned misses = 0; from < stop; from++) {
      const char* hit = (const char*)memchr(from, rare, (size_t)(stop - from));
      if (!hit) return nullptr;
      const char* at = hit - rare_at;
      if (is_at(at)) return at;
      // Many misses close together: the byte is not rare here.
      if (++misses == 64) {
        if ((size_t)(hit - p) < 64 * 1024) {
          rare_is_common = true;
          return find_pair(at + 1, end);
        }
        misses = 0, p = hit;
      }
      from = hit;
    }
    return nullptr;
  }
  COMPILED_FOR_SPEED const char* find_pair(const char* p, const char* end) const {
    size_t n = needle.len;
    const char* last = end - n;  // the last place the text may start
    // A letter of a folded text matches with its case bit set.
    unsigned char a = (unsigned char)needle[rare_at], b = (unsigned char)needle[second_at];
    unsigned char case_a = icase && isalpha(a) ? 0x20 : 0, case_b = icase && isalpha(b) ? 0x20 : 0;
    byte_block as = (byte_block){} + (unsigned char)(a | case_a), bs = (byte_block){} + (unsigned char)(b | case_b);
    byte_block ca = (byte_block){} + case_a, cb = (byte_block){} + case_b;
    // (The loads end at last + 15 + n - 1 at most: inside the block.)
    for (; last - p >= 15; p += 16) {
      byte_block x, y;
      memcpy(&x, p + rare_at, 16);
      memcpy(&y, p + second_at, 16);
      word_pair both = (word_pair)(((x | ca) == as) & ((y | cb) == bs));
      if (!(both[0] | both[1])) continue;
      for (unsigned half = 0; half < 2; half++)
        for (uint64_t lanes = both[half] & 0x8080808080808080u; lanes;) {
          // The first lane set, in memory order, and the word without it.
          bool little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
          unsigned bit = little ? (unsigned)__builtin_ctzll(lanes) : 63 - (unsigned)__builtin_clzll(lanes);
          lanes &= ~(1ull << bit);
          const char* at = p + half * 8 + (little ? bit : 63 - bit) / 8;
          if (is_at(at)) return at;
        }
    }
    for (; p <= last; p++)
      if (is_at(p)) return p;
    return nullptr;
  }
};

struct grep_pattern {
  const char* text;
  bool literal;      // -F, or no character of it is special: matched as a text
  text_finder lit;   // the text, when literal
  regexp re;         // compiled before the search otherwise
};

enum line_result { go_on, stop_stream };

// The bytes at the start of a file that are looked at for a NUL.
enum : size_t { binary_sample = 32 * 1024 };

struct grep_state {
  growable_array<grep_pattern> patterns;
  bool fixed, extended, icase, word, whole_line;
  bool invert, only_matching, line_numbers, count_only, quiet, list_files, list_missing, silent, names;
  int max_count;  // -1: no limit
  int after, before;
  bool context;       // -A or -B: context lines and "--" between groups
  bool numbering;     // line numbers are counted (-n, context)
  bool check_binary;  // a NUL makes the file binary (-I, or lines would be printed)
  bool skip_binary;   // -I: a file binary at its start is passed over
  bool open_failed, any_selected;
  growable_array<text_finder> required;  // one of these is in every matching line (none: not known)
  bool required_is_all;  // and holding one is matching
  byte_set sets[64];     // the row of sets of a pattern of fixed length

  // The file being searched.
  const char* name;
  unsigned long number;    // of the line being looked at (when numbering)
  unsigned long selected;
  bool binary;
  unsigned long block_count;  // blocks of it searched
  bool done;               // -m reached: only the trailing context is left
  int after_left;          // lines of trailing context still to print
  unsigned long last_printed;  // the number of the last line printed (0: none in this file)
  bool printed_group;      // a line was printed with context on, in any file
  const char* block;       // the block being searched
  const char* printed_end; // past the last line printed, in this block (null: none)
  byte_string carry;       // the unprinted lines just before the block (at most `before`)
  volatile bool in_window;  // a mapped window is being searched: SIGBUS comes from it
  sigjmp_buf window_fault;
  bool any_regex;          // a pattern is an expression
  byte_string line_copy;   // the line it is matched against, with a NUL after it
};
constinit grep_state g{};

// Prints a line with its prefixes: ':' after them for a selected line,
// '-' for context. Context lines come in groups, "--" between them.
void print_line(view line, unsigned long number, char separator) {
  if (g.context) {
    if (g.printed_group && (!g.last_printed || number != g.last_printed + 1)) fputs_unlocked("--\n", stdout);
    g.printed_group = true;
    g.last_printed = number;
  }
  if (g.names) fputs_unlocked(g.name, stdout), putc_unlocked(separator, stdout);
  if (g.line_numbers) printf("%lu%c", number, separator);
  fwrite_unlocked(line.ptr, 1, line.len, stdout);
  putc_unlocked('\n', stdout);
}

// Prints the lines of text (each ended by a newline) as context, the
// first numbered `number`.
void print_context(view text, unsigned long number) {
  for (const char* p = text.ptr; p < text.end(); number++) {
    const char* nl = (const char*)memchr(p, '\n', (size_t)(text.end() - p));
    print_line({p, (size_t)(nl - p)}, number, '-');
    p = nl + 1;
  }
}

// The start of the line `count` lines before the one at `at`, or of the
// earliest at or after `limit` (a line start).
const char* lines_back(const char* limit, const char* at, int count) {
  for (; count > 0 && at > limit; count--) {
    const char* nl = at - 1 > limit ? (const char*)memrchr(limit, '\n', (size_t)(at - 1 - limit)) : nullptr;
    at = nl ? nl + 1 : limit;
  }
  return at;
}

// Lines ended in [p, end), and the last one unended at the end of the data.
unsigned long lines_in(const char* p, const char* end) {
  return p == end ? 0 : count_newlines((const unsigned char*)p, (size_t)(end - p)) + (end[-1] != '\n');
}

// Whether a match at [so, eo) of the line stands as -x and -w ask.
bool fits(view line, size_t so, size_t eo) {
  if (g.whole_line) return so == 0 && eo == line.len;
  return !g.word || ((so == 0 || !is_word_byte((unsigned char)line[so - 1])) &&
                     (eo == line.len || !is_word_byte((unsigned char)line[eo])));
}

// The first match of the pattern in the line at or after `from` that -x
// and -w accept. For -w, as GNU grep: a shorter match at the same start
// that ends at a word's edge, or else one that starts later.
bool pattern_match(grep_pattern& p, view line, size_t from, regmatch_t& m) {
  for (size_t start = from; start <= line.len; start = (size_t)m.rm_so + 1) {
    if (p.literal) {
      const char* at = p.lit.find(line.ptr + start, line.end());
      if (!at) return false;
      m.rm_so = (regoff_t)(at - line.ptr);
      m.rm_eo = m.rm_so + (regoff_t)p.lit.needle.len;
    } else if (!p.re.search(line, start, &m, 1)) {
      return false;
    }
    if (fits(line, (size_t)m.rm_so, (size_t)m.rm_eo)) return true;
    if (g.whole_line) return false;  // the longest match at the first start is not the line
    regmatch_t shorter = m;
    while (!p.literal && shorter.rm_eo > m.rm_so &&
           p.re.search({line.ptr, (size_t)shorter.rm_eo - 1}, (size_t)m.rm_so, &shorter, 1, REG_NOTEOL) &&
           shorter.rm_so == m.rm_so)
      if (fits(line, (size_t)shorter.rm_so, (size_t)shorter.rm_eo)) {
        m = shorter;
        return true;
      }
  }
  return false;
}

// Whether a pattern matches the line at or after `from`; with m, the
// leftmost of their matches (the longest of those) goes there.
bool first_match(view line, size_t from, regmatch_t* m) {
  bool any = false;
  for (grep_pattern& p : g.patterns) {
    regmatch_t here;
    if (!pattern_match(p, line, from, here)) continue;
    if (!m) return true;
    if (!any || here.rm_so < m->rm_so || (here.rm_so == m->rm_so && here.rm_eo > m->rm_eo)) *m = here;
    any = true;
  }
  return any;
}

// The line as the patterns are matched against: a copy with a NUL after
// it when one is an expression (regexp wants one).
view matchable(view line) {
  if (!g.any_regex) return line;
  g.line_copy.clear();
  return g.line_copy.add(line).str();
}

// The one byte a set holds (or the two cases of one letter, when case is
// folded), or -1.
int only_byte(const byte_set& set, bool icase) {
  int first = -1;
  unsigned count = 0;
  for (unsigned c = 0; c < 256; c++)
    if (set.has((unsigned char)c)) first = first < 0 ? (int)c : first, count++;
  return count == 1 || (count == 2 && icase && isalpha(first) && set.has((unsigned char)(first ^ 0x20))) ? first : -1;
}

// A line that is not selected: context, if some is due.
line_result other_line(view line) {
  if (g.after_left > 0) {
    g.after_left--;
    print_line(line, g.number, '-');
    g.printed_end = line.end() + 1;
  }
  return g.done && !g.after_left ? stop_stream : go_on;
}

// A selected line: counted, and printed as the options ask.
line_result select_line(view line) {
  g.selected++;
  g.any_selected = true;
  if (g.quiet) exit(0);
  if (g.list_files) {
    puts(g.name);
    return stop_stream;
  }
  if (g.list_missing) return stop_stream;
  if (!g.count_only) {
    if (g.check_binary && line.find('\0')) g.binary = true;
    if (g.binary) {
      fflush(stdout);
      error_msg("%s: binary file matches", g.name);
      return stop_stream;
    }
    if (g.before) {
      // The lines before it not yet printed: in this block, then those
      // kept from the blocks before.
      const char* limit = g.printed_end ? g.printed_end : g.block;
      const char* from = lines_back(limit, line.ptr, g.before);
      unsigned long in_block = lines_in(from, line.ptr);
      if (from == g.block && in_block < (unsigned long)g.before) {
        const char* kept = g.carry.c_str();
        const char* first = lines_back(kept, kept + g.carry.size(), g.before - (int)in_block);
        view earlier{first, (size_t)(kept + g.carry.size() - first)};
        print_context(earlier, g.number - in_block - lines_in(earlier.ptr, earlier.end()));
      }
      print_context({from, (size_t)(line.ptr - from)}, g.number - in_block);
    }
    if (!g.only_matching) {
      print_line(line, g.number, ':');
    } else if (!g.invert) {
      // Each match; an empty one moves on by a byte, so the search advances.
      regmatch_t m;
      view subject = matchable(line);
      for (size_t at = 0; at <= line.len && first_match(subject, at, &m);
           at = (size_t)(m.rm_eo > m.rm_so ? m.rm_eo : m.rm_eo + 1))
        if (m.rm_eo > m.rm_so) print_line({subject.ptr + m.rm_so, (size_t)(m.rm_eo - m.rm_so)}, g.number, ':');
    }
    g.printed_end = line.end() + 1;
    g.after_left = g.after;
  }
  if (g.max_count >= 0 && g.selected >= (unsigned long)g.max_count) g.done = true;
  return g.done && !g.after_left ? stop_stream : go_on;
}

// The lines of [p, end), which cannot match any pattern.
line_result passed_over(const char* p, const char* end) {
  if (!g.invert || g.done) {
    while (g.after_left > 0 && p < end) {  // only context to print
      const char* nl = (const char*)memchr(p, '\n', (size_t)(end - p));
      const char* stop = nl ? nl : end;
      if (other_line({p, (size_t)(stop - p)}) == stop_stream) return stop_stream;
      g.number++;
      p = stop + 1;
    }
    if (g.numbering && p < end) g.number += lines_in(p, end);
    return go_on;
  }
  if (g.count_only && g.max_count < 0) {  // -v -c: counted
    unsigned long n = lines_in(p, end);
    g.selected += n;
    g.any_selected |= n > 0;
    g.number += n;
    return go_on;
  }
  while (p < end) {
    const char* nl = (const char*)memchr(p, '\n', (size_t)(end - p));
    const char* stop = nl ? nl : end;
    line_result r = g.done ? other_line({p, (size_t)(stop - p)}) : select_line({p, (size_t)(stop - p)});
    g.number++;
    if (r == stop_stream) return r;
    p = stop + 1;
  }
  return go_on;
}

// The first place in [p, end) where one of the required texts starts:
// each is searched for once over the block, its next place kept until
// the lines looked at have passed it. Without one, p.
const char* next_candidate(const char* p, const char* end) {
  if (g.required.empty()) return p;
  const char* first = nullptr;
  for (text_finder& f : g.required) {
    if (!f.searched || (f.found && f.found < p)) f.found = f.find(p, end), f.searched = true;
    if (f.found && (!first || f.found < first)) first = f.found;
  }
  return first;
}

// Looks at the lines of a block of whole lines (the last may lack its
// newline at the end of the data): with required texts, only at those
// that hold one, found by searching the whole block.
line_result search_block(view block) {
  const char* end = block.end();
  const char* p = block.ptr;  // the start of the next line not looked at
  g.block = p;
  g.printed_end = nullptr;
  for (text_finder& f : g.required) f.searched = f.rare_is_common = false;
  // The start of a file tells whether it is binary, as the lines printed do.
  if (g.check_binary && !g.binary && g.block_count++ == 0 && block.first(binary_sample).find('\0')) {
    g.binary = true;
    if (g.skip_binary) return stop_stream;
  }
  line_result r = go_on;
  while (p < end && r == go_on) {
    const char* at = next_candidate(p, end);
    // The line around it: after the newline before it, up to the next.
    const char* nl = at ? (const char*)memrchr(p, '\n', (size_t)(at - p)) : nullptr;
    const char* start = !at ? end : nl ? nl + 1 : p;
    r = passed_over(p, start);
    p = start;
    if (r == stop_stream || !at) break;
    nl = (const char*)memchr(at, '\n', (size_t)(end - at));
    view line{start, (size_t)((nl ? nl : end) - start)};
    bool matched = g.required_is_all || first_match(matchable(line), 0, nullptr);
    r = matched != g.invert && !g.done ? select_line(line) : other_line(line);
    g.number++;
    p = nl ? nl + 1 : end;
  }
  if (g.before && p == end) {
    // Keep the last lines not printed for the context of the next block.
    const char* limit = g.printed_end ? g.printed_end : g.block;
    const char* from = lines_back(limit, end, g.before);
    if (g.printed_end) g.carry.clear();
    g.carry.add({from, (size_t)(end - from)});
    const char* kept = g.carry.c_str();
    from = lines_back(kept, kept + g.carry.size(), g.before);
    size_t left = (size_t)(kept + g.carry.size() - from);
    if (from != kept) memmove(g.carry.data, from, left), g.carry.shorten(left);
  }
  return r;
}

// Regular files of at least map_least bytes are mapped, window_size
// bytes at a time (more for a line that does not fit): no copy from the
// page cache. Anything else is read.
enum : size_t { map_least = 128 * 1024, window_size = 8 << 20 };

// A mapped page past the end of a file that shrank (or that the storage
// fails to read) raises SIGBUS: back to the search of that file.
void on_window_fault(int) {
  if (!g.in_window) {  // not from a window: the default action, at the same fault
    signal(SIGBUS, SIG_DFL);
    return;
  }
  g.in_window = false;
  siglongjmp(g.window_fault, 1);
}

enum mapped_result { mapped_go_on, mapped_stop, mapped_fault };

// Searches the whole lines of the regular file of `size` bytes from
// `offset` through mapped windows, moving offset past them. The reader
// takes the rest (mapped_go_on): a last line without its end (with what
// the file may have grown by since), or all that a window cannot be
// mapped for.
mapped_result search_mapped(int fd, off_t& offset, off_t size) {
  const char* volatile map = nullptr;
  volatile size_t span = 0;
  if (sigsetjmp(g.window_fault, 1)) {
    munmap((void*)map, span);
    return mapped_fault;
  }
  off_t page = sysconf(_SC_PAGESIZE);
  for (size_t window = window_size; offset < size;) {
    off_t base = offset / page * page;
    span = size - base < (off_t)window ? (size_t)(size - base) : window;
    void* at = mmap(nullptr, span, PROT_READ, MAP_PRIVATE, fd, base);
    if (at == MAP_FAILED) return mapped_go_on;
    map = (const char*)at;
    const char* data = map + (offset - base);
    g.in_window = true;
    const char* last = (const char*)memrchr(data, '\n', (size_t)(map + span - data));
    line_result r = last ? search_block({data, (size_t)(last + 1 - data)}) : go_on;
    g.in_window = false;
    munmap(at, span);
    map = nullptr;
    if (!last) {
      if (base + (off_t)span == size) break;
      window *= 2;  // a line longer than the window
      continue;
    }
    offset += last + 1 - data;
    if (r == stop_stream) return mapped_stop;
  }
  return mapped_go_on;
}

void search_fd(int fd) {
  g.number = 1;
  g.selected = 0;
  g.binary = g.done = false;
  g.block_count = 0;
  g.after_left = 0;
  g.last_printed = 0;
  g.carry.clear();
  bool stopped = g.max_count == 0;
  struct stat st;
  off_t offset;
  if (!stopped && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= (off_t)map_least &&
      (offset = lseek(fd, 0, SEEK_CUR)) >= 0) {
    mapped_result r = search_mapped(fd, offset, st.st_size);
    stopped = r != mapped_go_on;
    if (r == mapped_fault) {
      if (!g.silent) error_msg("%s: read error: the file shrank or its storage failed", g.name);
      g.open_failed = true;
    } else if (lseek(fd, offset, SEEK_SET) < 0) {  // where reading would have left it; the reader goes on
      stopped = g.open_failed = true;
      if (!g.silent) perror_msg("%s", g.name);
    }
  }
  reader in(fd);
  in.read_size = 128 * 1024;
  view block;
  while (!stopped && in.next_block(block))
    if (search_block(block) == stop_stream) break;
  if (in.failed) {
    if (!g.silent) perror_msg("%s", g.name);
    g.open_failed = true;
  }
  in.release();
  if (g.count_only) {
    if (g.names) printf("%s:", g.name);
    printf("%lu\n", g.selected);
  }
  if (g.list_missing && !g.selected) puts(g.name);
}

// A file met in a tree (-r): links are not followed, and only regular
// files are read (a fifo or device met on the way could block or never end).
int search_walked_file(const walk_entry& e, void*) {
  if (!S_ISREG(e.st->st_mode)) return walk_done;
  int fd = openat(e.dir_fd, e.name, O_RDONLY | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) {
    if (!g.silent) perror_msg("%s", e.path);
    g.open_failed = true;
    return walk_failed;
  }
  g.name = e.path;
  search_fd(fd);
  close(fd);
  return walk_done;
}

// Adds the patterns of a text, one per line (a last newline ends the
// last one); the text is cut at its newlines.
void add_patterns(char* text) {
  for (;;) {
    char* nl = strchr(text, '\n');
    if (nl) *nl = 0;
    g.patterns.push().text = text;
    if (!nl || !nl[1]) return;
    text = nl + 1;
  }
}

// Compiles the patterns, before any input is read (so a bad one is
// reported whatever the input holds), and finds the texts that the
// block search looks for.
void prepare_patterns() {
  const char* specials = g.extended ? "\\.[*^$()|+?{" : "\\.[*^$";
  bool positions = g.only_matching || g.word || g.whole_line;
  int cflags = (positions ? 0 : REG_NOSUB) | (g.icase ? REG_ICASE : 0) | (g.extended ? REG_EXTENDED : 0);
  byte_string texts;  // the required texts, each ended by a NUL
  bool known = true, exact = true;
  for (grep_pattern& p : g.patterns) {
    p.literal = g.fixed || !strpbrk(p.text, specials);
    if (p.literal) {
      p.lit.set(view{p.text}, g.icase);
      known = known && *p.text;
      texts.add(view{p.text}).add('\0');
      continue;
    }
    g.any_regex = true;
    text_buffer<256> why;
    if (!p.re.compile(p.text, cflags, &why)) error_msg_and_die("bad regex '%s': %s", p.text, why.c_str());
    bool all = false;
    known = known && required_literals(p.text, g.extended, texts, &all);
    exact = exact && all;
  }
  size_t n;
  if (g.patterns.size() == 1 && !g.patterns[0].literal &&
      fixed_length_sets(g.patterns[0].text, g.extended, g.icase, g.sets, 64, &n)) {
    // A line matches when it holds a byte of each set in turn: found
    // through the longest run of sets of one byte (one letter, folded),
    // or for one set alone, through its bytes.
    texts.clear();
    int bytes[64];
    size_t best = 0, best_at = 0;
    for (size_t i = 0, run = 0; i < n; i++) {
      bytes[i] = only_byte(g.sets[i], g.icase);
      run = bytes[i] >= 0 ? run + 1 : 0;
      if (run > best) best = run, best_at = i + 1 - run;
    }
    text_finder& f = g.required.push();
    if (best) {
      for (size_t i = best_at; i < best_at + best; i++) texts.add((char)bytes[i]);
      f.set(texts.str(), g.icase);
      f.sets = g.sets, f.sets_len = n, f.run_at = best_at;
    } else if (n == 1) {
      f.one_of = &g.sets[0];
      f.needle = view{"?", 1};  // one byte long
    } else {
      g.required.clear();  // (no literal run: nothing is required either)
    }
    g.required_is_all = !g.required.empty() && !positions;
    if (!best) return texts.release();
    (void)texts.take();  // the finder points into it until exit
    return;
  }
  if (!known) return texts.release();
  for (const char* t = texts.c_str(); t < texts.c_str() + texts.size(); t += strlen(t) + 1)
    g.required.push().set(view{t}, g.icase);
  g.required_is_all = exact && !positions;
  (void)texts.take();  // the finders point into it until exit
}

}  // namespace

int grep_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec grep_options{"lnqvscFEiwxHhe:f:Lorm:aIA:B:C:",
                                            "H-h:c-n:q-n:l-n:e::f::m+:A+:B+:C+"};
  string_list *e_list = nullptr, *f_list = nullptr;
  int max_count = -1, after = 0, before = 0, both = 0;
  auto opts = parse_options<grep_options>(argv, &e_list, &f_list, &max_count, &after, &before, &both);
  g.fixed |= opts.has<'F'>();
  g.extended |= opts.has<'E'>();
  g.icase = opts.has<'i'>();
  g.word = opts.has<'w'>();
  g.whole_line = opts.has<'x'>();
  g.invert = opts.has<'v'>();
  g.only_matching = opts.has<'o'>();
  g.line_numbers = opts.has<'n'>();
  g.count_only = opts.has<'c'>();
  g.quiet = opts.has<'q'>();
  g.list_files = opts.has<'l'>();
  g.list_missing = opts.has<'L'>();
  g.silent = opts.has<'s'>();
  g.max_count = opts.has<'m'>() ? max_count : -1;
  g.after = opts.has<'A'>() ? after : opts.has<'C'>() ? both : 0;
  g.before = opts.has<'B'>() ? before : opts.has<'C'>() ? both : 0;
  bool prints_lines = !g.count_only && !g.quiet && !g.list_files && !g.list_missing;
  g.context = prints_lines && !g.only_matching && (opts.has<'A'>() || opts.has<'B'>() || opts.has<'C'>());
  if (!g.context) g.after = g.before = 0;
  g.numbering = g.line_numbers || g.context;
  g.skip_binary = opts.has<'I'>();
  g.check_binary = g.skip_binary || (prints_lines && !opts.has<'a'>());
  die_exit_code = 2;  // errors from here on (usage errors stay 1)
  if (g.fixed && g.extended) error_msg_and_die("conflicting matchers specified");

  while (e_list) add_patterns(string_list_pop(&e_list));
  while (f_list) {
    FILE* file = xfopen_input_or_stdin(string_list_pop(&f_list));
    reader in(fileno(file));
    while (char* line = read_line_chomp(in)) g.patterns.push().text = line;
    in.release();
    close_input(file);
  }
  argv += optind;
  if (g.patterns.empty()) {
    if (!*argv) {
      die_exit_code = 1;
      print_usage_and_exit();
    }
    add_patterns(*argv++);
  }
  prepare_patterns();
  set_signals_handler({SIGBUS}, on_window_fault);

  // Output in large writes (the buffer lives until exit).
  enum : size_t { out_size = 64 * 1024 };
  setvbuf(stdout, (char*)xmalloc(out_size), _IOFBF, out_size);
  g.names = (argv[0] && argv[1]) || opts.has<'H'>();
  if (opts.has<'h'>()) g.names = false;
  argv = operands_or_stdin(argv);
  for (; *argv; argv++) {
    const char* name = *argv;
    if (strcmp(name, "-") == 0) {
      g.name = "(standard input)";
      search_fd(0);
      continue;
    }
    struct stat st;
    if (opts.has<'r'>() && stat(name, &st) == 0 && S_ISDIR(st.st_mode)) {
      if (!opts.has<'h'>()) g.names = true;
      if (!walk_tree(name, walk_recurse | walk_dir_after, search_walked_file, nullptr, nullptr))
        g.open_failed = true;
      continue;
    }
    int fd = open(name, O_RDONLY | O_NOCTTY);
    if (fd < 0) {
      if (!g.silent) perror_msg("%s", name);
      g.open_failed = true;
      continue;
    }
    g.name = name;
    search_fd(fd);
    close(fd);
  }
  return g.open_failed ? 2 : g.any_selected ? 0 : 1;
}

int egrep_main(int argc, char** argv) {
  g.extended = true;
  return grep_main(argc, argv);
}

int fgrep_main(int argc, char** argv) {
  g.fixed = true;
  return grep_main(argc, argv);
}
