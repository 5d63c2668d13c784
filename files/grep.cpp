// grep [-HhrilLnqvsoeFcm] PATTERN [FILE]...
// Prints the lines that match any of the patterns (basic regular
// expressions, or fixed strings with -F). A NUL byte ends a line as a
// newline does.
//
// Speed: a large regular file is mapped, in windows of whole lines, so
// nothing is copied from the page cache; other input is read in large
// blocks. When the search needs a fixed text in every selected line (a
// fixed pattern, or a literal run that a regular expression requires),
// the whole block is searched for it (text_finder) and only the lines
// that hold it are looked at; the rest of the block is passed over at
// memchr speed. The block is never written: regexec, which wants a C
// string, gets a copy of the line.
#include <ctype.h>
#include <regex.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include "core/reader.h"
#include "core/tessera.h"
#include "core/walk.h"

namespace {

struct grep_pattern {
  const char* text;
  bool literal;  // -F, or no character of it is special: matched as a text
  regex_t re;    // compiled before the search unless literal
};

// 16 bytes compared at once: GCC's portable vectors (SSE2, NEON, or
// plain code where the machine has neither).
typedef unsigned char byte_block __attribute__((vector_size(16)));
typedef uint64_t word_pair __attribute__((vector_size(16)));

// The first of the byte lanes set in a word (each 0 or 0x80), in memory
// order, and the word without it.
unsigned first_lane(uint64_t& lanes) {
  bool little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  unsigned bit = little ? (unsigned)__builtin_ctzll(lanes) : 63 - (unsigned)__builtin_clzll(lanes);
  lanes &= ~(1ull << bit);
  return little ? bit / 8 : (63 - bit) / 8;
}

// Finds a text: memchr for its rarest byte; when that byte turns out to
// be common in the data, the rest of the block is scanned 16 places at a
// time for a pair of the text's bytes at their offsets, and only the
// places that have both are compared in full.
struct text_finder {
  view needle;
  size_t rare_at = 0, second_at = 0;  // the rarest byte, and the other of a pair
  const bool* one_of = nullptr;  // instead of a text: any one byte of this set
  bool rare_is_common = false;   // found so in this block: pairs from the start

  // How common a byte is in ordinary text, by the letter frequencies of
  // English (either case); 0 for any other byte.
  static int commonness(unsigned char c) {
    static constexpr char by_frequency[] = " etaoinsrhldcumfpgwybvkxjqz";
    const char* at = c ? strchr(by_frequency, c | (c >= 'A' && c <= 'Z' ? 0x20 : 0)) : nullptr;
    return at ? (int)(sizeof by_frequency - (size_t)(at - by_frequency)) : 0;
  }
  void set(view text) {
    needle = text;
    rare_at = 0;
    for (size_t i = 1; i < text.len; i++)
      if (commonness((unsigned char)text[i]) < commonness((unsigned char)text[rare_at])) rare_at = i;
    // The other byte of a pair: the last, or the first when the rarest is
    // the last (bytes far apart come together less often than those of
    // one word).
    second_at = rare_at + 1 < text.len ? text.len - 1 : 0;
  }
  const char* find(const char* p, const char* end) {
    if (one_of) {
      while (p < end && !one_of[(unsigned char)*p]) p++;
      return p < end ? p : nullptr;
    }
    size_t n = needle.len;
    if ((size_t)(end - p) < n) return nullptr;
    if (rare_is_common) return find_pair(p, end);
    char rare = needle[rare_at];
    const char* from = p + rare_at;
    const char* stop = end - n + rare_at + 1;  // past the last place the rare byte may be
    for (unsigned misses = 0; from < stop; from++) {
      const char* hit = (const char*)memchr(from, rare, (size_t)(stop - from));
      if (!hit) return nullptr;
      const char* at = hit - rare_at;
      if (at[0] == needle[0] && at[n - 1] == needle[n - 1] && memcmp(at, needle.ptr, n) == 0) return at;
      // Many misses close together: the byte is not rare here.
      if (++misses == 64) {
        if ((size_t)(hit - p) < 64 * 32) {
          rare_is_common = true;
          return find_pair(at + 1, end);
        }
        misses = 0, p = hit;
      }
      from = hit;
    }
    return nullptr;
  }
  const char* find_pair(const char* p, const char* end) const {
    size_t n = needle.len;
    const char* last = end - n;  // the last place the text may start
    unsigned char a = (unsigned char)needle[rare_at], b = (unsigned char)needle[second_at];
    byte_block as = (byte_block){} + a, bs = (byte_block){} + b;
    // (The loads end at last + 15 + n - 1 at most: inside the block.)
    for (; last - p >= 15; p += 16) {
      byte_block x, y;
      memcpy(&x, p + rare_at, 16);
      memcpy(&y, p + second_at, 16);
      word_pair both = (word_pair)((x == as) & (y == bs));
      if (!(both[0] | both[1])) continue;
      for (unsigned half = 0; half < 2; half++)
        for (uint64_t lanes = both[half] & 0x8080808080808080u; lanes;) {
          const char* at = p + half * 8 + first_lane(lanes);
          if (memcmp(at, needle.ptr, n) == 0) return at;
        }
    }
    for (; p <= last; p++)
      if ((unsigned char)p[rare_at] == a && memcmp(p, needle.ptr, n) == 0) return p;
    return nullptr;
  }
};

// The bytes a pattern that is one bracket expression of characters and
// ranges ("[0-9]", "[aeiou]") matches, or false for any other pattern.
bool bracket_set(const char* re, bool* set) {
  const char* p = re;
  if (*p++ != '[' || *p == '^') return false;
  const char* first = p;
  for (; *p && (*p != ']' || p == first); p++) {
    if (*p == '[') return false;  // classes and the like
    unsigned char lo = (unsigned char)*p, hi = lo;
    if (p[1] == '-' && p[2] && p[2] != ']') hi = (unsigned char)p[2], p += 2;
    for (unsigned c = lo; c <= hi; c++) set[c] = true;
  }
  set[(unsigned char)'\n'] = set[0] = false;
  return *p == ']' && !p[1];
}

struct grep_state {
  growable_array<grep_pattern> patterns;
  bool fixed, invert, only_matching, line_numbers, count_only, quiet, list_files, list_missing, silent;
  bool names;
  int cflags;
  int max_count;  // -1: no limit
  bool open_failed;
  bool any_selected;
  const char* name;
  text_finder required;  // a text every matching line holds (empty: none known)
  bool required_is_all;  // the one pattern is that text: holding it is matching
  byte_string runs;      // texts a match of the one pattern holds in order, each ended by a NUL
  bool bracket[256];     // the bytes of a pattern that is one bracket expression
  bool any_regex;        // a pattern is matched by regexec, which needs a C string
  byte_string line_copy; // the line as that C string (the input may be mapped read-only)
  volatile bool in_window;  // a mapped window is being searched: SIGBUS comes from it
  sigjmp_buf window_fault;
};
grep_state g;

void put_view(view v) { fwrite_unlocked(v.ptr, 1, v.len, stdout); }

void prefixes(unsigned long number) {
  if (g.names) fputs_unlocked(g.name, stdout), putc_unlocked(':', stdout);
  if (g.line_numbers) printf("%lu:", number);
}

// Whether the pattern matches the line (its bytes end in a NUL); the
// match is left in *m when asked for.
bool pattern_matches(grep_pattern& p, view line, regmatch_t* m, int eflags = 0) {
  if (p.literal) {
    const char* at = (const char*)memmem(line.ptr, line.len, p.text, strlen(p.text));
    if (at && m) m->rm_so = at - line.ptr, m->rm_eo = m->rm_so + (regoff_t)strlen(p.text);
    return at;
  }
  return regexec(&p.re, line.ptr, m ? 1 : 0, m, eflags) == 0;
}

// Prints the matched parts of a selected line (-o).
void print_matches(grep_pattern& p, view line, unsigned long number, regmatch_t m) {
  if (g.fixed) {
    prefixes(number);
    puts(p.text);
    return;
  }
  for (size_t at = 0;;) {
    if (m.rm_eo > m.rm_so) {
      prefixes(number);
      put_view(view{line.ptr + at + m.rm_so, (size_t)(m.rm_eo - m.rm_so)});
      putc_unlocked('\n', stdout);
    }
    // An empty match moves on by one byte, so the search always advances.
    at += (size_t)(m.rm_eo > m.rm_so ? m.rm_eo : m.rm_eo + 1);
    if (at > line.len || !pattern_matches(p, {line.ptr + at, line.len - at}, &m, REG_NOTBOL)) return;
  }
}

// The literal texts that every match of the basic regular expression
// holds, in this order: the runs of plain characters outside groups,
// none of them under a repetition, each followed by a NUL in runs.
// False when none can be known (alternatives).
bool required_texts(const char* re, byte_string& runs) {
  size_t run = 0;  // bytes of the run being read, at the end of runs
  int depth = 0;
  for (const char* p = re; *p;) {
    int literal = -1;
    char c = *p++;
    if (c == '\\') {
      c = *p++;
      if (!c || c == '|') return false;  // alternatives: no one text is required
      if (c == '(') depth++;
      if (c == ')') depth--;
      if (c == '{') {  // an interval: skip its numbers
        const char* close = strstr(p, "\\}");
        p = close ? close + 2 : p + strlen(p);
      }
      // Other punctuation stands for itself; letters, digits and the
      // rest are operators, classes or back-references.
      if (ispunct((unsigned char)c) && !strchr("(){}|+?<>`'", c)) literal = (unsigned char)c;
    } else if (c == '[') {
      if (*p == '^') p++;
      if (*p == ']') p++;
      while (*p && *p != ']') {
        if (*p == '[' && (p[1] == ':' || p[1] == '.' || p[1] == '=')) {
          const char end[3] = {p[1], ']', 0};
          const char* close = strstr(p + 2, end);
          p = close ? close + 2 : p + strlen(p);
        } else {
          p++;
        }
      }
      if (*p) p++;
    } else if (!strchr(".*^$", c)) {
      literal = (unsigned char)c;
    }
    bool repeated = *p == '*' || (p[0] == '\\' && p[1] && strchr("{+?", p[1]));
    if (literal < 0 || repeated || depth) {
      if (run) runs.add('\0');
      run = 0;
      continue;
    }
    runs.add((char)literal);
    run++;
  }
  if (run) runs.add('\0');
  return true;
}

// Whether the line holds the runs, in order and apart.
bool holds_runs(view line) {
  for (const char* r = g.runs.c_str(); r < g.runs.c_str() + g.runs.size(); r += strlen(r) + 1) {
    const char* at = (const char*)memmem(line.ptr, line.len, r, strlen(r));
    if (!at) return false;
    const char* after = at + strlen(r);
    line = {after, (size_t)(line.end() - after)};
  }
  return true;
}

enum line_result { go_on, stop_stream };

// One line; counts the selected ones.
line_result search_line(view line, unsigned long number, unsigned long& selected) {
  regmatch_t m = {};
  grep_pattern* hit = nullptr;
  if (g.required_is_all) {
    hit = &g.patterns[0];  // the block search found it in this line
  } else if (g.runs.size() && !holds_runs(line)) {
    // cannot match: no regexec
  } else {
    if (g.any_regex) {
      g.line_copy.clear();
      line = g.line_copy.add(line).str();
    }
    // (With -v, trying the rest after a match would change nothing.)
    for (grep_pattern& p : g.patterns)
      if (pattern_matches(p, line, g.only_matching ? &m : nullptr)) {
        hit = &p;
        break;
      }
  }
  if (!hit == !g.invert) return go_on;
  selected++;
  g.any_selected = true;
  if (g.quiet) exit(0);
  if (g.list_files) {
    puts(g.name);
    return stop_stream;
  }
  if (g.list_missing) return stop_stream;
  if (!g.count_only) {
    if (!g.only_matching) {
      prefixes(number);
      put_view(line);
      putc_unlocked('\n', stdout);
    } else if (!g.invert) {
      print_matches(*hit, line, number, m);
    }
  }
  return g.max_count >= 0 && selected >= (unsigned long)g.max_count ? stop_stream : go_on;
}

// Line ends (newlines and NULs) in [p, end).
unsigned long count_lines(const char* p, const char* end, bool nuls) {
  unsigned long n = 0;
  for (const char* q = p; (q = (const char*)memchr(q, '\n', (size_t)(end - q))); q++) n++;
  for (const char* q = p; nuls && (q = (const char*)memchr(q, '\0', (size_t)(end - q))); q++) n++;
  return n;
}

// Looks at the lines of a block of whole lines (the last may lack its
// end byte at the end of the data); with a required text, only at those
// that hold it, found by one search over the block. `line_number` is
// that of the block's first line. The block is only read.
line_result search_block(view block, unsigned long& line_number, unsigned long& selected) {
  const char* end = block.end();
  const char* p = block.ptr;  // the start of the next line not looked at
  // Most text holds no NUL: then only newlines end lines. (Looked for at
  // the first match, so a block without one costs only the search.)
  bool nuls = false, nuls_known = false;
  g.required.rare_is_common = false;
  while (p < end) {
    const char* at = g.required.needle.len ? g.required.find(p, end) : p;
    if (!at) break;
    if (!nuls_known) nuls = block.find('\0'), nuls_known = true;
    // The line around it: after the last end byte before it, up to the
    // first one after it.
    const char* nl = (const char*)memrchr(p, '\n', (size_t)(at - p));
    const char* start = nl ? nl + 1 : p;
    const char* nul = nuls ? (const char*)memrchr(start, '\0', (size_t)(at - start)) : nullptr;
    if (nul) start = nul + 1;
    const char* stop = at + g.required.needle.len;
    nl = (const char*)memchr(stop, '\n', (size_t)(end - stop));
    nul = nuls ? (const char*)memchr(stop, '\0', (size_t)((nl ? nl : end) - stop)) : nullptr;
    stop = nul ? nul : nl ? nl : end;
    if (g.line_numbers) line_number += count_lines(p, start, nuls);
    if (search_line({start, (size_t)(stop - start)}, line_number, selected) == stop_stream) return stop_stream;
    line_number++;
    p = stop + 1;
  }
  if (g.line_numbers && p < end) line_number += count_lines(p, end, !nuls_known || nuls) + (end[-1] != '\n' && end[-1] != '\0');
  return go_on;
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

// The end of the last whole line in [p, end), or null.
const char* after_last_line(const char* p, const char* end) {
  const char* last = (const char*)memrchr(p, '\n', (size_t)(end - p));
  const char* from = last ? last + 1 : p;
  const char* nul = (const char*)memrchr(from, '\0', (size_t)(end - from));
  if (nul) last = nul;
  return last ? last + 1 : nullptr;
}

enum mapped_result { mapped_go_on, mapped_stop, mapped_fault };

// Searches the whole lines of the regular file of `size` bytes from
// `offset` through mapped windows, moving offset past them. The reader
// takes the rest (mapped_go_on): a last line without its end (with what
// the file may have grown by since), or all that a window cannot be
// mapped for.
mapped_result search_mapped(int fd, off_t& offset, off_t size, unsigned long& number, unsigned long& selected) {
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
    const char* stop = after_last_line(data, map + span);
    line_result r = stop ? search_block({data, (size_t)(stop - data)}, number, selected) : go_on;
    g.in_window = false;
    munmap(at, span);
    map = nullptr;
    if (!stop) {
      if (base + (off_t)span == size) break;
      window *= 2;  // a line longer than the window
      continue;
    }
    offset += stop - data;
    if (r == stop_stream) return mapped_stop;
  }
  return mapped_go_on;
}

void search_fd(int fd) {
  unsigned long selected = 0, number = 1;
  bool failed = false, stopped = g.max_count == 0;
  struct stat st;
  off_t offset;
  if (!stopped && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= (off_t)map_least &&
      (offset = lseek(fd, 0, SEEK_CUR)) >= 0) {
    mapped_result r = search_mapped(fd, offset, st.st_size, number, selected);
    stopped = r != mapped_go_on;
    if (r == mapped_fault) {
      if (!g.silent) error_msg("%s: read error: the file shrank or its storage failed", g.name);
      failed = true;
    } else if (lseek(fd, offset, SEEK_SET) < 0) {  // where reading would have left it; the reader goes on
      stopped = failed = true;
      if (!g.silent) perror_msg("%s", g.name);
    }
  }
  reader in(fd);
  in.read_size = 128 * 1024;
  view block;
  while (!stopped && in.next_block(block, '\0'))
    if (search_block(block, number, selected) == stop_stream) break;
  if (in.failed) {
    if (!g.silent) perror_msg("%s", g.name);
    failed = true;
  }
  in.release();
  if (failed) g.open_failed = true;
  if (g.count_only) {
    if (g.names) printf("%s:", g.name);
    printf("%lu\n", selected);
  }
  if (g.list_missing && !selected) puts(g.name);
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

}  // namespace

int grep_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec grep_options{"lnqvscFiHhe:f:Lorm:aI", "H-h:c-n:q-n:l-n:e::f::m+"};
  string_list *e_list = nullptr, *f_list = nullptr;
  int max_count = -1;
  auto opts = parse_options<grep_options>(argv, &e_list, &f_list, &max_count);
  g.invert = opts.has<'v'>();
  g.fixed = opts.has<'F'>();
  g.only_matching = opts.has<'o'>();
  g.line_numbers = opts.has<'n'>();
  g.count_only = opts.has<'c'>();
  g.quiet = opts.has<'q'>();
  g.list_files = opts.has<'l'>();
  g.list_missing = opts.has<'L'>();
  g.silent = opts.has<'s'>();
  g.max_count = opts.has<'m'>() ? max_count : -1;
  die_exit_code = 2;  // errors from here on (usage errors stay 1)

  while (e_list) g.patterns.push().text = string_list_pop(&e_list);
  // Lines of -f files go to the head of the list, each before the last.
  while (f_list) {
    FILE* file = xfopen_input_or_stdin(string_list_pop(&f_list));
    reader in(fileno(file));
    while (char* line = read_line_chomp(in)) {
      g.patterns.push();
      memmove(g.patterns.items + 1, g.patterns.items, (g.patterns.size() - 1) * sizeof(grep_pattern));
      g.patterns[0] = grep_pattern{line, false, {}};
    }
    in.release();
    close_input(file);
  }
  g.cflags = (g.only_matching ? 0 : REG_NOSUB) | (opts.has<'i'>() ? REG_ICASE : 0);
  argv += optind;
  if (g.patterns.empty()) {
    if (!*argv) {
      die_exit_code = 1;
      print_usage_and_exit();
    }
    g.patterns.push().text = *argv++;
  }
  // Every pattern compiles before any input is read, so a bad one is
  // reported whatever the input holds.
  for (grep_pattern& p : g.patterns) {
    p.literal = g.fixed || (!(g.cflags & REG_ICASE) && !strpbrk(p.text, "\\.[*^$"));
    if (!p.literal) xregcomp(&p.re, p.text, g.cflags);
  }
  if (g.patterns.size() == 1 && !g.invert) {
    grep_pattern& p = g.patterns[0];
    if (p.literal) g.required.set(view{p.text});
    else if (!(g.cflags & REG_ICASE) && !required_texts(p.text, g.runs)) g.runs.clear();
    // The longest run is the one searched for.
    for (const char* r = g.runs.c_str(); r < g.runs.c_str() + g.runs.size(); r += strlen(r) + 1)
      if (strlen(r) > g.required.needle.len) g.required.set(view{r});
    if (g.required.needle.find('\n')) g.required = {};  // never within a line
    g.required_is_all = p.literal && !g.only_matching && g.required.needle.len;
    if (!p.literal && !(g.cflags & REG_ICASE) && !g.only_matching && bracket_set(p.text, g.bracket)) {
      // Lines that hold a byte of the set are the lines that match.
      g.required.one_of = g.bracket;
      g.required.needle = view{"?", 1};  // one byte long
      g.required_is_all = true;
    }
  }

  for (grep_pattern& p : g.patterns) g.any_regex |= !p.literal;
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
  g.runs.release();
  return g.open_failed ? 2 : g.any_selected ? 0 : 1;
}
