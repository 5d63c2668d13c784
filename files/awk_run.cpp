// awk's evaluator: values and their conversions, arrays, records and
// fields, regular expressions, the streams of getline and print, the
// built-in functions and the walk of the tree.
//
// Fields are split lazily and kept as views of the record's bytes; a
// field becomes a string value only when one is needed (an assignment,
// a comparison), so "{ s += $3 }" reads its number straight from the
// record. Every value owns one reference to its string.
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include "core/math.h"
#include "core/reader.h"
#include "core/speed.h"
#include "core/tessera.h"
#include "files/awk.h"
#include "files/literals.h"

extern char** environ;

namespace awk {

// ---- strings

str* str_new_size(size_t n) {
  if (n > UINT32_MAX - 16) fatal(0, "string too long");
  str* s = (str*)xmalloc(sizeof(str) + n + 1);
  s->refs = 1;
  s->len = (uint32_t)n;
  s->chars()[n] = 0;
  return s;
}

str* str_new(view v) {
  str* s = str_new_size(v.len);
  if (v.len) memcpy(s->chars(), v.ptr, v.len);
  return s;
}

void str_free(str* s) { free(s); }

int current_line;  // of the statement being run, for messages

void fatal(int line, const char* fmt, ...) {
  text_buffer<512> msg;
  if (line > 0) msg.addf("line %d: ", line);
  va_list ap;
  va_start(ap, fmt);
  msg.vaddf(fmt, ap);
  va_end(ap);
  die_exit_code = 2;
  error_msg_and_die("%s", msg.c_str());
}

#define RUNTIME_ERROR(...) fatal(current_line, __VA_ARGS__)

// The control character of an escape's letter ('n' for "\n"), or 0.
char escape_of(char letter) {
  constexpr char pairs[] = "n\nt\tr\rf\fv\va\ab\b";
  for (const char* p = pairs; *p; p += 2)
    if (*p == letter) return p[1];
  return 0;
}

void unescape(view s, byte_string& out) {
  for (size_t i = 0; i < s.len; i++) {
    char c = s[i];
    if (c != '\\' || i + 1 == s.len) {
      out.add(c);
      continue;
    }
    c = s[++i];
    if (c == '\n') continue;  // a continued line
    if (char control = escape_of(c)) {
      out.add(control);
    } else if (c >= '0' && c <= '7') {
      int v = 0;
      for (int k = 0; k < 3 && i < s.len && s[i] >= '0' && s[i] <= '7'; k++) v = v * 8 + (s[i++] - '0');
      i--;
      out.add((char)v);
    } else {  // "\q" is a plain q, as in the other awks (and so are \\, \" and \/)
      out.add(c);
    }
  }
}

// ---- numbers

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The number at the start of s (after blanks), as strtod would read a
// decimal one; *numeric tells whether s held nothing else but blanks.
double str_to_num(view s, bool* numeric) {
  size_t i = 0, n = s.len;
  const char* p = s.ptr;
  while (i < n && is_blank(p[i])) i++;
  size_t start = i;
  bool negative = false;
  if (i < n && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
  // the common case: a few plain digits
  uint64_t whole = 0;
  size_t digits_from = i;
  while (i < n && p[i] >= '0' && p[i] <= '9' && i - digits_from < 18) whole = whole * 10 + (uint64_t)(p[i++] - '0');
  double d;
  if (i < n && (p[i] == '.' || p[i] == 'e' || p[i] == 'E' || (p[i] >= '0' && p[i] <= '9'))) {
    // fractions, exponents, long numbers: strtod over a copy that ends in a NUL
    size_t end = i;
    while (end < n && p[end] >= '0' && p[end] <= '9') end++;
    if (end < n && p[end] == '.') {
      end++;
      while (end < n && p[end] >= '0' && p[end] <= '9') end++;
    }
    bool any_digit = false;
    for (size_t k = digits_from; k < end; k++) any_digit |= p[k] >= '0' && p[k] <= '9';
    if (!any_digit) {
      if (numeric) *numeric = false;
      return 0;
    }
    if (end < n && (p[end] == 'e' || p[end] == 'E')) {
      size_t e = end + 1;
      if (e < n && (p[e] == '+' || p[e] == '-')) e++;
      if (e < n && p[e] >= '0' && p[e] <= '9') {
        while (e < n && p[e] >= '0' && p[e] <= '9') e++;
        end = e;
      }
    }
    char small[64];
    byte_string big;
    const char* copy;
    if (end - start < sizeof small) {
      memcpy(small, p + start, end - start);
      small[end - start] = 0;
      copy = small;
    } else {
      big.add(view{p + start, end - start});
      copy = big.c_str();
    }
    d = strtod(copy, nullptr);
    big.release();
    i = end;
  } else if (i == digits_from) {
    // no digits: a signed "inf" or "nan" counts, as strtod reads it
    if (i > start && n - i >= 3 && (strncasecmp(p + i, "inf", 3) == 0 || strncasecmp(p + i, "nan", 3) == 0)) {
      bool is_nan = (p[i] | 0x20) == 'n';
      i += 3;
      if (!is_nan && n - i >= 5 && strncasecmp(p + i, "inity", 5) == 0) i += 5;
      d = is_nan ? (negative ? -NAN : NAN) : (negative ? -HUGE_VAL : HUGE_VAL);
      negative = false;
    } else {
      if (numeric) *numeric = false;
      return 0;
    }
  } else {
    d = (double)whole;
    if (negative) d = -d;
  }
  if (numeric) {
    while (i < n && is_blank(p[i])) i++;
    *numeric = i == n;
  }
  return d;
}

bool integral(double d) { return d > -1e18 && d < 1e18 && d == (double)(int64_t)d; }

// Integral values print as integers, however large (as the other awks
// do); infinities and NaNs with their sign; others by the format.
// CONVFMT or OFMT as the C library gets it: one conversion of a double,
// or of a long long (ll put in) for "%d" and its kin.
struct number_format {
  char text[40];
  bool integer;
};

void format_number(double d, const number_format& fmt, byte_string& out) {
  if (integral(d)) {
    text_buffer<24> t;
    t.add_decimal((int64_t)d);
    out.add(t.str());
  } else if (isnan(d)) {
    out.add(signbit(d) ? "-nan" : "+nan");
  } else if (isinf(d)) {
    out.add(d < 0 ? "-inf" : "+inf");
  } else {
    if (d == math_floor(d)) out.addf("%.0f", d);
    else if (fmt.integer) out.addf(fmt.text, (long long)(d > -9.2e18 && d < 9.2e18 ? d : 0));
    else out.addf(fmt.text, d);
  }
}

const number_format& convfmt();

str* num_to_str(double d, const number_format& fmt) {
  if (integral(d)) {
    text_buffer<24> t;
    t.add_decimal((int64_t)d);
    return str_new(t.str());
  }
  byte_string b;
  format_number(d, fmt, b);
  str* s = str_new(b.str());
  b.release();
  return s;
}

double to_num(value& v) {
  switch (v.type) {
    case t_num: return v.num;
    case t_uninit: return 0;
    default:
      if (v.conv == conv_none) {
        bool numeric;
        v.num = str_to_num(str_view(v.s), &numeric);
        v.conv = numeric ? conv_numeric : conv_not_numeric;
      }
      return v.num;
  }
}

// An owned reference to the value's text (numbers by CONVFMT).
str* to_str(value& v) {
  if (v.s) return str_ref(v.s);
  if (v.type == t_uninit) return str_new(view{});
  return num_to_str(v.num, convfmt());
}

bool looks_numeric(value& v) {
  if (v.type == t_num || v.type == t_uninit) return true;
  if (v.type == t_str) return false;
  to_num(v);
  return v.conv == conv_numeric;
}

bool truth(value& v) {
  switch (v.type) {
    case t_num: return v.num != 0;
    case t_uninit: return false;
    case t_str: return v.s->len != 0;
    default: return looks_numeric(v) ? v.num != 0 : v.s->len != 0;
  }
}

int compare_views(view a, view b) {
  size_t n = a.len < b.len ? a.len : b.len;
  int c = n ? memcmp(a.ptr, b.ptr, n) : 0;
  return c ? (c > 0 ? 1 : -1) : (a.len > b.len) - (a.len < b.len);
}

// <0, 0, >0: numbers when both look numeric, else strings. (A NaN compares unequal to all.)
int compare_values(value& a, value& b) {
  if (looks_numeric(a) && looks_numeric(b)) {
    double x = to_num(a), y = to_num(b);
    return x < y ? -1 : x > y ? 1 : x == y ? 0 : 2;
  }
  str* x = to_str(a);
  str* y = to_str(b);
  int c = compare_views(str_view(x), str_view(y));
  str_unref(x);
  str_unref(y);
  return c;
}

// ---- regular expressions

// Translates awk's ERE to the C library's: escapes in and out of
// brackets, a '{' that starts no interval taken literally.
void translate_regex(view src, byte_string& out) {
  for (size_t i = 0; i < src.len; i++) {
    char c = src[i];
    if (c == '\\' && i + 1 < src.len) {
      char e = src[++i];
      char lit = escape_of(e);
      if (!lit && e >= '0' && e <= '7') {
        int v = 0;
        for (int k = 0; k < 3 && i < src.len && src[i] >= '0' && src[i] <= '7'; k++) v = v * 8 + (src[i++] - '0');
        i--;
        lit = (char)v;
      } else if (!lit && strchr(".[]()*+?{}|^$\\", e)) {
        out.add('\\');
        out.add(e);
        continue;
      } else if (!lit) {
        lit = e;  // "\y" is a plain y (and so are \/ and \")
      }
      if (strchr(".[]()*+?{}|^$\\", lit)) out.add('\\');
      if (lit) out.add(lit);
      continue;
    }
    if (c == '[') {
      // a bracket expression: members collected, then written in the
      // order the C library wants (']' first, '-' last)
      size_t j = i + 1;
      bool negate = j < src.len && src[j] == '^';
      if (negate) j++;
      byte_string members;
      bool close_bracket = false, dash = false;
      bool first = true;
      for (; j < src.len; j++) {
        char m = src[j];
        if (m == ']' && !first) break;
        first = false;
        if (m == '[' && j + 1 < src.len && (src[j + 1] == ':' || src[j + 1] == '.' || src[j + 1] == '=')) {
          char kind = src[j + 1];
          size_t k = j + 2;
          while (k + 1 < src.len && !(src[k] == kind && src[k + 1] == ']')) k++;
          if (k + 1 < src.len) {
            members.add(view{src.ptr + j, k + 2 - j});
            j = k + 1;
            continue;
          }
        }
        if (m == '\\' && j + 1 < src.len) {
          char e = src[++j];
          if (char control = escape_of(e)) e = control;
          if (e == ']') close_bracket = true;
          else if (e == '-') dash = true;
          else members.add(e);
          continue;
        }
        if (m == ']') {
          close_bracket = true;
          continue;
        }
        if (m == '-' && (members.len == 0 || j + 1 >= src.len || src[j + 1] == ']')) {
          dash = true;
          continue;
        }
        members.add(m);
      }
      if (j >= src.len) {  // no closing bracket: a literal '['
        members.release();
        out.add("\\[");
        continue;
      }
      out.add('[');
      if (negate) out.add('^');
      if (close_bracket) out.add(']');
      // a '^' alone at the front would negate
      if (members.len && members.data[0] == '^' && !negate && !close_bracket) {
        out.add(members.str().skip(1));
        out.add('^');
      } else {
        out.add(members.str());
      }
      if (dash) out.add('-');
      out.add(']');
      members.release();
      i = j;
      continue;
    }
    if (c == '*' || c == '+' || c == '?') {
      // a run of repetitions ("a**+") is one: the C library takes
      // exponential time over long runs
      size_t j = i;
      bool all_plus = true, all_optional = true;
      for (; j < src.len && (src[j] == '*' || src[j] == '+' || src[j] == '?'); j++) {
        all_plus &= src[j] == '+';
        all_optional &= src[j] == '?';
      }
      out.add(all_plus ? '+' : all_optional ? '?' : '*');
      i = j - 1;
      continue;
    }
    if (c == '{') {
      size_t j = i + 1;
      while (j < src.len && src[j] >= '0' && src[j] <= '9') j++;
      bool interval = j > i + 1 && out.len > 0;
      if (interval && j < src.len && src[j] == ',') {
        j++;
        while (j < src.len && src[j] >= '0' && src[j] <= '9') j++;
      }
      if (!interval || j >= src.len || src[j] != '}') {
        out.add("\\{");
        continue;
      }
    }
    if (c == '}') {
      // a '}' that closes no interval
      bool closes = false;
      for (size_t k = i; k-- > 0 && ((src[k] >= '0' && src[k] <= '9') || src[k] == ',');)
        if (k > 0 && src[k - 1] == '{') closes = true;
      if (!closes) {
        out.add("\\}");
        continue;
      }
    }
    out.add(c);
  }
}

void regex_free(regex* r) {
  r->re.release();
  str_unref(r->source);
  r->texts.release();
  free(r);
}

regex* regex_compile(view source) {
  byte_string ere;
  translate_regex(source, ere);
  regex* r = (regex*)xzalloc(sizeof(regex));
  text_buffer<128> why;
  if (!r->re.compile(ere.c_str(), REG_EXTENDED, &why)) {
    ere.release();
    free(r);
    text_buffer<128> shown;
    shown.add(source);
    fatal(current_line, "bad regular expression /%s/: %s", shown.c_str(), why.c_str());
  }
  if (!required_literals(ere.c_str(), true, r->texts, &r->exact)) r->texts.clear();
  r->exact = r->exact && r->texts.len;
  r->plain = r->exact && strlen(r->texts.c_str()) + 1 == r->texts.len;
  ere.release();
  r->source = str_new(source);
  return r;
}

const char* find_text(view hay, view needle) {
  if (needle.len == 0) return hay.ptr;
  return (const char*)memmem(hay.ptr, hay.len, needle.ptr, needle.len);
}

bool regex_search(regex* r, view s, size_t from, size_t* so, size_t* eo) {
  view rest = s.skip(from);
  if (r->plain) {
    const char* hit = find_text(rest, r->texts.str().first(r->texts.len - 1));
    if (!hit) return false;
    if (so) *so = (size_t)(hit - s.ptr), *eo = *so + r->texts.len - 1;
    return true;
  }
  if (r->texts.len) {
    bool held = false;
    for (const char* t = r->texts.c_str(); !held && t < r->texts.c_str() + r->texts.len; t += strlen(t) + 1)
      held = find_text(rest, view{t}) != nullptr;
    if (!held) return false;
    if (r->exact && !so) return true;
  }
  regmatch_t m[1];
  // An empty view may have no pointer; the C library wants one.
  if (!r->re.search(s.ptr ? s : view{""}, from, m, 1)) return false;
  if (so) *so = (size_t)m[0].rm_so, *eo = (size_t)m[0].rm_eo;
  return true;
}

// Regular expressions made from strings, the last few kept.
struct regex_cache {
  enum { size = 16 };
  regex* items[size];
  unsigned next;
  regex* get(view source) {
    for (regex* r : items)
      if (r && str_view(r->source).equals(source)) return r;
    regex*& slot = items[next++ % size];
    if (slot) regex_free(slot);
    slot = nullptr;
    return slot = regex_compile(source);
  }
};

// ---- arrays

// An element, its key's bytes after it (compared where they lie).
struct entry {
  entry* next;
  uint32_t hash;
  uint32_t len;  // of the key
  value val;
  view key() const { return {(const char*)(this + 1), len}; }
};

struct awk_array {
  entry** buckets;
  uint32_t mask;  // buckets - 1, a power of two less one
  uint32_t count;
};

// Eight bytes at a time, each step a multiply; the high half folded into
// the low, which picks the bucket.
AWK_INLINE uint32_t hash_bytes(view k) {
  const unsigned char* p = (const unsigned char*)k.ptr;
  size_t n = k.len;
  uint64_t h = n * 0x9e3779b97f4a7c15u;
  auto mix = [&](uint64_t w) __attribute__((always_inline)) {
    h = (h ^ w) * 0xff51afd7ed558ccdu;
    h ^= h >> 32;
  };
  for (; n > 8; p += 8, n -= 8) {
    uint64_t w;
    memcpy(&w, p, 8);
    mix(w);
  }
  if (n >= 4) {  // the last 4 to 8 bytes as two words that may overlap
    uint32_t a, b;
    memcpy(&a, p, 4);
    memcpy(&b, p + n - 4, 4);
    mix((uint64_t)a << 32 | b);
  } else if (n) {
    mix((uint64_t)p[0] << 16 | (uint64_t)p[n / 2] << 8 | p[n - 1]);
  }
  return (uint32_t)h;
}

awk_array* array_new() {
  awk_array* a = (awk_array*)xzalloc(sizeof(awk_array));
  a->mask = 15;
  a->buckets = (entry**)xzalloc(16 * sizeof(entry*));
  return a;
}

// Whether n bytes at a and b are the same: keys are short, and a call
// of memcmp costs more than comparing them.
AWK_INLINE bool same_bytes(const char* a, const char* b, size_t n) {
  if (n > 16) return memcmp(a, b, n) == 0;
  auto differ = [&](auto word, size_t at) {
    decltype(word) x, y;
    memcpy(&x, a + at, sizeof x);
    memcpy(&y, b + at, sizeof y);
    return x != y;
  };
  if (n >= 8) return !differ(uint64_t{}, 0) && !differ(uint64_t{}, n - 8);
  if (n >= 4) return !differ(uint32_t{}, 0) && !differ(uint32_t{}, n - 4);
  for (size_t i = 0; i < n; i++)
    if (a[i] != b[i]) return false;
  return true;
}

void array_grow(awk_array* a) {
  uint32_t size = (a->mask + 1) * 2;
  entry** b = (entry**)xzalloc(size * sizeof(entry*));
  for (uint32_t i = 0; i <= a->mask; i++) {
    for (entry* e = a->buckets[i]; e;) {
      entry* next = e->next;
      e->next = b[e->hash & (size - 1)];
      b[e->hash & (size - 1)] = e;
      e = next;
    }
  }
  free(a->buckets);
  a->buckets = b;
  a->mask = size - 1;
}

// A new (unset) element of the key, whose hash is h.
entry* array_insert(awk_array* a, view key, uint32_t h) {
  if (key.len > UINT32_MAX - 64) fatal(0, "string too long");
  if (a->count >= a->mask + 1) array_grow(a);
  entry* e = (entry*)xmalloc(sizeof(entry) + key.len);
  e->hash = h;
  e->len = (uint32_t)key.len;
  if (key.len) memcpy(e + 1, key.ptr, key.len);
  e->val = value{};
  e->next = a->buckets[h & a->mask];
  a->buckets[h & a->mask] = e;
  a->count++;
  return e;
}

// The element of the key; when it is missing, made (unset) or null.
COMPILED_FOR_SPEED entry* array_lookup(awk_array* a, view key, bool make) {
  uint32_t h = hash_bytes(key);
  for (entry* e = a->buckets[h & a->mask]; e; e = e->next)
    if (e->hash == h && e->len == key.len && same_bytes((const char*)(e + 1), key.ptr, key.len)) return e;
  return make ? array_insert(a, key, h) : nullptr;
}
AWK_INLINE entry* array_find(awk_array* a, view key) { return array_lookup(a, key, false); }
AWK_INLINE entry* array_get(awk_array* a, view key) { return array_lookup(a, key, true); }

void array_delete(awk_array* a, view key) {
  entry* e = array_find(a, key);
  if (!e) return;
  entry** p = &a->buckets[e->hash & a->mask];
  while (*p != e) p = &(*p)->next;
  *p = e->next;
  release(e->val);
  free(e);
  a->count--;
}

void array_clear(awk_array* a) {
  for (uint32_t i = 0; i <= a->mask; i++) {
    for (entry* e = a->buckets[i]; e;) {
      entry* next = e->next;
      release(e->val);
      free(e);
      e = next;
    }
    a->buckets[i] = nullptr;
  }
  a->count = 0;
}

void array_free(awk_array* a) {
  array_clear(a);
  free(a->buckets);
  free(a);
}

// ---- streams: files and commands of print and getline

enum stream_kind : uint8_t { out_file, out_pipe, in_file, in_pipe };

struct stream {
  str* name;
  FILE* out;
  reader* in;
  pid_t pid;  // of a command
  stream_kind kind;
};

// The record separator's kinds.
enum rs_kind : uint8_t { rs_newline, rs_char, rs_paragraph, rs_regex };

struct field {
  view text;   // the bytes, while the field is as split
  value v;     // the value, once made or assigned
  bool made;   // v holds the field
};

struct frame_cells {
  cell* cells;
  int count;
};

enum flow : uint8_t { f_normal, f_break, f_continue, f_next, f_nextfile, f_exit, f_return };

struct machine {
  program* prog;
  cell* globals;
  frame_cells frame;
  arena frames;
  value retval;
  int exit_status;
  // the record and its fields
  view rec;
  byte_string own;      // the record's bytes when they are not the reader's
  str* rec_str;         // $0 as a string, once asked for
  growable_array<field> fields;  // $1 is fields[0]
  uint32_t nf;          // fields found
  size_t split_pos;     // where the lazy split goes on
  bool split_done;      // all fields found
  bool rebuild;         // a field changed: $0 to be joined again
  // FS
  char fs_char;         // a single-character separator
  bool fs_default;      // FS is " "
  bool fs_chars;        // FS is "": each character a field
  regex* fs_re;         // a regular expression separator
  // RS
  rs_kind rs;
  char rs_char;
  regex* rs_re;
  // cached texts of special variables
  str* ofs;
  str* ors;
  str* subsep;
  number_format convfmt;
  number_format ofmt;
  regex_cache dynamic;
  // the main input
  reader* main_in;
  int main_fd;
  int argv_next;  // next ARGV index to look at
  bool main_ended;
  // getline's files and commands, print's redirections
  growable_array<stream> streams;
  // the C stack's start and how deep calls may take it
  char* stack_base;
  size_t stack_limit;
  double seed, prev_seed;
  unsigned short rand_state[3];
};

constinit machine M{};

const number_format& convfmt() { return M.convfmt; }

// ---- cells

AWK_INLINE cell* resolve(cell* c) {
  while (c->kind == k_ref) c = c->ref;
  return c;
}

// The array of a cell, made when the cell is unset (as_array below: the
// common case, an array already, without a call).
awk_array* make_array(cell* c) {
  c = resolve(c);
  if (c->kind == k_unset) {
    c->kind = k_array;
    c->arr = array_new();
  } else if (c->kind != k_array) {
    RUNTIME_ERROR("can't use a scalar as an array");
  }
  return c->arr;
}

AWK_INLINE awk_array* as_array(cell* c) { return c->kind == k_array ? c->arr : make_array(c); }

value& as_scalar(cell* c) {
  if (c->kind == k_ref) {  // an untyped argument used as a scalar: a local of its own
    if (resolve(c)->kind == k_array) RUNTIME_ERROR("can't use an array as a scalar");
    c->kind = k_scalar;
    c->v = value{};
  } else if (c->kind == k_unset) {
    c->kind = k_scalar;
  } else if (c->kind == k_array) {
    RUNTIME_ERROR("can't use an array as a scalar");
  }
  return c->v;
}

AWK_INLINE cell* cell_of(node* n) { return n->op == n_local ? &M.frame.cells[n->index] : &M.globals[n->index]; }

void set_special_str(int slot, view v) {
  value& x = as_scalar(&M.globals[slot]);
  release(x);
  x.s = str_new(v);
  x.type = t_str;
}

void set_special_num(int slot, double d) { set_num(as_scalar(&M.globals[slot]), d); }

// ---- records and fields

void clear_fields() {
  for (uint32_t i = 0; i < M.nf; i++)
    if (M.fields[i].made) {
      release(M.fields[i].v);
      M.fields[i].made = false;
    }
  M.nf = 0;
  M.split_pos = 0;
  M.split_done = false;
}

// A new record: its bytes stay where they are (the reader's buffer)
// until copy_record() or the next read.
void set_record(view r) {
  clear_fields();
  M.rec = r;
  M.rebuild = false;
  str_unref(M.rec_str);
  M.rec_str = nullptr;
}

// A record that is ours to keep (assigned, or read from a stream that
// may be read again before the next main record).
void set_record_copy(view r) {
  byte_string old = M.own;
  M.own = byte_string{};
  M.own.add(r);
  set_record(M.own.str());
  old.release();
}

field& new_field(view text) {
  if (M.nf == M.fields.size()) M.fields.push();
  field& f = M.fields[M.nf++];
  f.text = text;
  f.made = false;
  return f;
}

// Where the first byte from i on that is sep (or a newline, for `lines`)
// is, or n.
AWK_INLINE size_t find_separator(const char* p, size_t i, size_t n, char sep, bool lines) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // eight bytes at a time: the lowest byte that a match leaves zero is
  // found exactly
  constexpr uint64_t ones = 0x0101010101010101u;
  uint64_t one = ones * (unsigned char)sep, other = lines ? ones * '\n' : one;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, a, b;
    memcpy(&x, p + i, 8);
    a = x ^ one, b = x ^ other;
    uint64_t hit = (((a - ones) & ~a) | ((b - ones) & ~b)) & ones << 7;
    if (hit) return i + (size_t)__builtin_ctzll(hit) / 8;
  }
#endif
  while (i < n && p[i] != sep && !(lines && p[i] == '\n')) i++;
  return i;
}

// Fields of a text by one of FS's kinds: blanks, each character, a
// single character (and newlines, in paragraph mode) or a regular
// expression. A separator at the end leaves an empty last field; `pos`
// past the end means all are found.
struct splitter {
  view text;
  size_t pos;
  regex* re;
  char sep;
  bool blanks, chars, lines;

  // The next field; false when there is none.
  bool next(view& field) {
    const char* p = text.ptr;
    size_t n = text.len, i = pos;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    if (blanks || chars) {
      while (blanks && i < n && blank(p[i])) i++;
      if (i >= n) return false;
      size_t from = i++;
      while (blanks && i < n && !blank(p[i])) i++;
      field = view{p + from, i - from};
      pos = i;
      return true;
    }
    if (n == 0 || i > n) return false;
    size_t end = n, after = n + 1;  // the field's end, where the next starts
    if (!re) {
      end = find_separator(p, i, n, sep, lines);
      after = end + 1;
    } else {
      size_t so, eo, at = i;
      while (regex_search(re, text, at, &so, &eo)) {
        if (eo > so) {
          end = so, after = eo;
          break;
        }
        if (so >= n) break;  // only empty matches left
        at = so + 1;
      }
    }
    field = view{p + i, end - i};
    pos = after;
    return true;
  }
};

// Fields by FS other than blanks until there are `want`: a single
// character found here, without a call of splitter's for each.
__attribute__((noinline)) void split_others(uint32_t want) {
  splitter pieces{M.rec, M.split_pos, M.fs_re, M.fs_char, false, M.fs_chars, M.rs == rs_paragraph};
  bool by_char = !M.fs_re && !M.fs_chars;
  const char* p = M.rec.ptr;
  size_t n = M.rec.len;
  uint32_t nf = M.nf;
  while (nf < want) {
    if (nf == M.fields.size()) M.fields.push();
    field& f = M.fields[nf];
    if (by_char && n && pieces.pos <= n) {
      size_t end = find_separator(p, pieces.pos, n, pieces.sep, pieces.lines);
      f.text = view{p + pieces.pos, end - pieces.pos};
      pieces.pos = end + 1;
    } else if (!pieces.next(f.text)) {
      M.split_done = true;
      break;
    }
    f.made = false;
    nf++;
  }
  M.nf = nf;
  M.split_pos = pieces.pos;
}

// Finds fields until there are `want` or the record ends.
COMPILED_FOR_SPEED void split_upto(uint32_t want) {
  if (M.fs_default && !M.split_done) {
    // blanks: the fields in one loop
    // (a byte is a blank when it is at most ' ' and one of the three)
    auto blank = [](char c) { return (unsigned char)c <= ' ' && (c == ' ' || c == '\t' || c == '\n'); };
    const char* p = M.rec.ptr;
    size_t n = M.rec.len, i = M.split_pos;
    uint32_t nf = M.nf;  // (kept here, as the stores to the fields could change M's)
    while (nf < want) {
      while (i < n && blank(p[i])) i++;
      if (i >= n) {
        M.split_done = true;
        break;
      }
      size_t from = i;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      // eight bytes at a time to the first one below '!': of those
      // (the lowest such byte is found exactly) only three are blanks
      while (i + 8 <= n) {
        uint64_t x;
        memcpy(&x, p + i, 8);
        uint64_t low = (x - 0x2121212121212121u) & ~x & 0x8080808080808080u;
        if (!low) {
          i += 8;
          continue;
        }
        i += (size_t)__builtin_ctzll(low) / 8;
        if (blank(p[i])) break;
        i++;
      }
#endif
      while (i < n && !blank(p[i])) i++;
      if (nf == M.fields.size()) M.fields.push();
      field& f = M.fields[nf++];
      f.text = view{p + from, i - from};
      f.made = false;
    }
    M.nf = nf;
    M.split_pos = i;
    return;
  }
  if (!M.split_done) split_others(want);
}

void split_all() { split_upto(UINT32_MAX); }
void set_nf_cell();

void rebuild_record();

// The field's bytes ($0 for 0).
view field_text(uint32_t i) {
  if (i == 0) {
    if (M.rebuild) rebuild_record();
    return M.rec;
  }
  if (M.nf < i) split_upto(i);
  if (i > M.nf) return view{};
  field& f = M.fields[i - 1];
  if (f.made) {
    if (f.v.s) return str_view(f.v.s);
    // a number assigned to a field becomes its text
    str* s = to_str(f.v);
    release(f.v);
    f.v.s = s;
    f.v.type = t_str;
    return str_view(s);
  }
  return f.text;
}

// A field as a value (a strnum), owned by the caller.
void field_value(uint32_t i, value& out) {
  if (i == 0) {
    if (M.rebuild) rebuild_record();
    if (!M.rec_str) M.rec_str = str_new(M.rec);
    out.s = str_ref(M.rec_str);
    out.type = t_strnum;
    out.conv = conv_none;
    return;
  }
  if (M.nf < i) split_upto(i);
  if (i > M.nf) {
    out.type = t_uninit;
    return;
  }
  field& f = M.fields[i - 1];
  if (!f.made) {
    f.v.s = str_new(f.text);
    f.v.type = t_strnum;
    f.v.conv = conv_none;
    f.made = true;
  }
  assign(out, f.v);
}

void rebuild_record() {
  split_all();
  // The new record is made in a new buffer, and the fields still in the
  // old one are pointed into it.
  size_t total = 0;
  view sep = str_view(M.ofs);
  for (uint32_t i = 1; i <= M.nf; i++) total += field_text(i).len + (i > 1 ? sep.len : 0);
  byte_string fresh;
  fresh.reserve(total + 1);
  for (uint32_t i = 1; i <= M.nf; i++) {
    if (i > 1) fresh.add(sep);
    field& f = M.fields[i - 1];
    view t = field_text(i);
    size_t at = fresh.len;
    fresh.add(t);
    if (!f.made) f.text = view{fresh.data + at, t.len};
  }
  M.own.release();
  M.own = fresh;
  M.rec = M.own.str();
  M.rebuild = false;
  str_unref(M.rec_str);
  M.rec_str = nullptr;
}

void set_nf_cell() { set_special_num(v_NF, M.nf); }

// NF as read: all fields found.
AWK_INLINE void sync_nf() {
  if (!M.split_done) split_all();
  value& v = M.globals[v_NF].v;
  if (v.type != t_num || v.num != M.nf) set_nf_cell();
}

// $i = v (v's reference is taken over).
void set_field(uint32_t i, value& v) {
  if (i == 0) {
    str* s = to_str(v);
    release(v);
    set_record_copy(str_view(s));
    str_unref(s);
    return;
  }
  split_all();
  while (M.nf < i) new_field(view{});
  field& f = M.fields[i - 1];
  if (f.made) release(f.v);
  f.v = v;
  f.made = true;
  v = value{};
  M.rebuild = true;
  set_nf_cell();
}

void set_nf(double d) {
  if (d < 0 || d > 10000000) RUNTIME_ERROR("NF set to %g", d);
  split_all();
  uint32_t n = (uint32_t)d;
  while (M.nf < n) new_field(view{});
  while (M.nf > n) {
    field& f = M.fields[--M.nf];
    if (f.made) release(f.v), f.made = false;
  }
  M.rebuild = true;
}

// A copy of the record's bytes, so the reader may read on.
void detach_record() {
  if (M.rebuild || M.rec.ptr == M.own.data) return;
  split_all();
  byte_string copy;
  copy.add(M.rec);
  for (uint32_t i = 0; i < M.nf; i++)
    if (!M.fields[i].made) M.fields[i].text.ptr = copy.data + (M.fields[i].text.ptr - M.rec.ptr);
  M.own.release();
  M.own = copy;
  M.rec = M.own.str();
}

// ---- special variables

void set_fs(view fs) {
  // the record read is split by the FS it was read with
  if (M.rec.len && !M.split_done) split_all();
  M.fs_chars = fs.len == 0;
  if (M.fs_re) {
    regex_free(M.fs_re);
    M.fs_re = nullptr;
  }
  M.fs_default = fs.len == 1 && fs[0] == ' ';
  if (fs.len == 1 && fs[0] != ' ') {
    M.fs_char = fs[0];
  } else if (fs.len == 2 && fs[0] == '\\' && fs[1] != '\\') {
    M.fs_char = fs[1];  // "\|" is the character
  } else if (!M.fs_default && fs.len) {
    M.fs_re = regex_compile(fs);
  }
}

void set_rs(view rs) {
  if (M.rs_re) regex_free(M.rs_re);
  M.rs_re = nullptr;
  if (rs.len == 0) {
    M.rs = rs_paragraph;
  } else if (rs.len == 1) {
    M.rs = rs[0] == '\n' ? rs_newline : rs_char;
    M.rs_char = rs[0];
  } else {
    M.rs = rs_regex;
    M.rs_re = regex_compile(rs);
  }
}

// Takes a format of one conversion of a number; anything else (no
// conversion, two, "%s", "%n") would have printf read or write what it
// was not given, and is taken as "%.6g".
void set_number_format(number_format& to, value& v) {
  str* s = to_str(v);
  view f = str_view(s);
  text t{to.text, sizeof to.text, 0, false};
  int conversions = 0;
  char letter = 0;
  for (size_t i = 0; i < f.len; i++) {
    char c = f[i];
    t.add(c);
    if (c != '%') continue;
    if (i + 1 < f.len && f[i + 1] == '%') {
      t.add(f[++i]);
      continue;
    }
    for (i++; i < f.len && strchr("-+ #0123456789.", f[i]); i++) t.add(f[i]);
    letter = i < f.len ? f[i] : 0;
    if (letter && strchr("diouxX", letter)) t.add("ll");
    t.add(letter);
    conversions++;
  }
  str_unref(s);
  to.integer = letter && strchr("diouxX", letter);
  if (conversions != 1 || !letter || !strchr("diouxXeEfFgGaA", letter) || t.truncated() || strlen(t.c_str()) != t.len) {
    memcpy(to.text, "%.6g", 5);
    to.integer = false;
  }
}

// After an assignment to a special variable.
void special_assigned(int slot) {
  value& v = M.globals[slot].v;
  str* s;
  switch (slot) {
    case v_NF: set_nf(to_num(v)); break;
    case v_FS:
      s = to_str(v);
      set_fs(str_view(s));
      str_unref(s);
      break;
    case v_RS:
      s = to_str(v);
      set_rs(str_view(s));
      str_unref(s);
      break;
    case v_OFS: str_unref(M.ofs), M.ofs = to_str(v); break;
    case v_ORS: str_unref(M.ors), M.ors = to_str(v); break;
    case v_SUBSEP: str_unref(M.subsep), M.subsep = to_str(v); break;
    case v_CONVFMT: set_number_format(M.convfmt, v); break;
    case v_OFMT: set_number_format(M.ofmt, v); break;
    default: break;
  }
}

// ---- evaluation

void eval(node* n, value& out);
double eval_num(node* n);
bool eval_cond(node* n);
flow exec(node* s);

str* eval_str(node* n) {
  if (n->op == n_str) return str_ref(n->s);
  value v;
  eval(n, v);
  str* s = to_str(v);
  release(v);
  return s;
}

// The value of a constant or a variable that holds a number, without
// copying it; false for anything else.
AWK_INLINE bool number_of(node* n, double* d) {
  if (n->op == n_num) {
    *d = n->num;
    return true;
  }
  if (n->op != n_var && n->op != n_local) return false;
  if (n->op == n_var && n->index == v_NF) sync_nf();
  cell* c = cell_of(n);
  if (c->kind != k_scalar || c->v.type != t_num) return false;
  *d = c->v.num;
  return true;
}

uint32_t field_index(node* n) {
  double d = eval_num(n);
  if (!(d >= 0)) RUNTIME_ERROR("trying to access field %g", d);
  if (d > 100000000) RUNTIME_ERROR("field index %g too large", d);
  return (uint32_t)d;
}

// An array subscript: (i, j) joined with SUBSEP. The text is in k.v,
// kept alive by k.held or k.buf.
struct subscript {
  view v;
  str* held = nullptr;
  char buf[32];
  void done() { str_unref(held); }
};

void eval_subscript(node* subs, subscript& k) {
  if (!subs->next) {
    if (subs->op == n_str) {
      k.v = str_view(subs->s);
      return;
    }
    if (subs->op == n_field) {
      uint32_t i = field_index(subs->a);
      if (i > 0 && !M.rebuild) {
        if (M.nf < i) split_upto(i);
        if (i <= M.nf && !M.fields[i - 1].made) {
          k.v = M.fields[i - 1].text;
          return;
        }
      }
      value v;
      field_value(i, v);
      k.held = to_str(v);
      release(v);
      k.v = str_view(k.held);
      return;
    }
    value v;
    eval(subs, v);
    if (v.type == t_num && integral(v.num)) {
      text t{k.buf, sizeof k.buf, 0, false};
      t.add_decimal((int64_t)v.num);
      k.v = t.str();
      return;
    }
    k.held = to_str(v);
    release(v);
    k.v = str_view(k.held);
    return;
  }
  byte_string joined;
  for (node* s = subs; s; s = s->next) {
    if (s != subs) joined.add(str_view(M.subsep));
    str* part = eval_str(s);
    joined.add(str_view(part));
    str_unref(part);
  }
  k.held = str_new(joined.str());
  joined.release();
  k.v = str_view(k.held);
}

// The value an lvalue names (not fields, which go through set_field).
value& lvalue_slot(node* n) {
  if (n->op == n_index) {
    subscript k;
    eval_subscript(n->b, k);
    awk_array* a = as_array(cell_of(n->a));
    entry* e = array_get(a, k.v);
    k.done();
    return e->val;
  }
  if (n->op == n_var && n->index == v_NF) sync_nf();  // NF += 1 changes the count as read
  return as_scalar(cell_of(n));
}

// Stores v (its reference taken over) in the lvalue n.
void store(node* n, value& v) {
  if (n->op == n_field) {
    uint32_t i = field_index(n->a);
    set_field(i, v);
    return;
  }
  value& slot = lvalue_slot(n);
  release(slot);
  slot = v;
  v = value{};
  if (n->op == n_var && n->index < special_count) special_assigned(n->index);
}

double arith(char op, double x, double y) {
  switch (op) {
    case '+': return x + y;
    case '-': return x - y;
    case '*': return x * y;
    case '/':
      if (y == 0) RUNTIME_ERROR("division by zero");
      return x / y;
    case '%':
      if (y == 0) RUNTIME_ERROR("division by zero in %%");
      // whole numbers by the machine's remainder, without the math library
      if (integral(x) && integral(y)) return (double)((int64_t)x % (int64_t)y);
      return math_fmod(x, y);
    default: {  // '^': integral powers exactly, by squaring
      if (y == (int)y && y >= -1024 && y <= 1024) {
        int e = (int)y;
        double r = 1, b = x;
        for (unsigned k = (unsigned)(e < 0 ? -e : e); k; k >>= 1, b *= b)
          if (k & 1) r *= b;
        return e < 0 ? 1 / r : r;
      }
      return math_pow(x, y);
    }
  }
}

// The regular expression of a match's right side: a /literal/, or a
// string made into one.
regex* regex_of(node* n, str** held) {
  if (n->op == n_regex) return n->re;
  *held = eval_str(n);
  return nullptr;
}

bool match_node(node* n, view s) {
  if (n->op == n_regex) return regex_search(n->re, s, 0, nullptr, nullptr);
  str* src = eval_str(n);
  regex* r = M.dynamic.get(str_view(src));
  str_unref(src);
  return regex_search(r, s, 0, nullptr, nullptr);
}

void call_function(node* n, value& out);
extern flow pending_flow;
void builtin(node* n, value& out);
double do_getline(node* n);

double incr(node* n, double by, bool post) {
  if (n->op == n_field) {
    uint32_t i = field_index(n->a);
    value old;
    field_value(i, old);
    double d = to_num(old);
    release(old);
    value v;
    v.type = t_num;
    v.num = d + by;
    set_field(i, v);
    return post ? d : d + by;
  }
  bool special = n->op == n_var && n->index < special_count;
  cell* c = n->op == n_index ? nullptr : cell_of(n);
  // a plain variable (a loop's counter) straight from its cell
  value& slot = c && !special && c->kind == k_scalar ? c->v : lvalue_slot(n);
  double d = slot.type == t_num ? slot.num : to_num(slot);
  if (slot.type == t_num) slot.num = d + by;
  else set_num(slot, d + by);
  if (special) special_assigned(n->index);
  return post ? d : d + by;
}

// "x op= y" of a variable or an element: the right side first, then the
// lvalue found once.
double compound_assign(node* n) {
  double y = eval_num(n->b);
  value& slot = lvalue_slot(n->a);
  double r = arith((char)n->sub, to_num(slot), y);
  set_num(slot, r);
  if (n->a->op == n_var && n->a->index < special_count) special_assigned(n->a->index);
  return r;
}

double eval_num(node* n) {
  switch (n->op) {
    case n_assign:
      if (n->sub != '=' && n->a->op != n_field) return compound_assign(n);
      break;
    case n_num: return n->num;
    case n_var:
      if (n->index == v_NF) sync_nf();
      [[fallthrough]];
    case n_local: {
      cell* c = cell_of(n);
      if (c->kind == k_scalar || c->kind == k_unset) return c->v.type == t_num ? c->v.num : to_num(c->v);
      return to_num(as_scalar(c));
    }
    case n_field: {
      uint32_t i = field_index(n->a);
      if (i > 0 && !M.rebuild) {
        if (M.nf < i) split_upto(i);
        if (i > M.nf) return 0;
        field& f = M.fields[i - 1];
        if (!f.made) return str_to_num(f.text, nullptr);
        return to_num(f.v);
      }
      break;
    }
    case n_arith: {
      double x = eval_num(n->a);
      return arith((char)n->sub, x, eval_num(n->b));
    }
    case n_neg: return -eval_num(n->a);
    case n_plus: return eval_num(n->a);
    case n_group: return eval_num(n->a);
    case n_preinc: return incr(n->a, 1, false);
    case n_predec: return incr(n->a, -1, false);
    case n_postinc: return incr(n->a, 1, true);
    case n_postdec: return incr(n->a, -1, true);
    case n_compare: case n_match: case n_and: case n_or: case n_not: case n_regex: case n_in:
      return eval_cond(n);
    default: break;
  }
  value v;
  eval(n, v);
  double d = to_num(v);
  release(v);
  return d;
}


bool eval_cond(node* n) {
  switch (n->op) {
    case n_and: return eval_cond(n->a) && eval_cond(n->b);
    case n_or: return eval_cond(n->a) || eval_cond(n->b);
    case n_not: return !eval_cond(n->a);
    case n_group: return eval_cond(n->a);
    case n_regex: return regex_search(n->re, field_text(0), 0, nullptr, nullptr);
    case n_match: {
      bool hit;
      if (n->a->op == n_field && n->b->op == n_regex) {
        hit = regex_search(n->b->re, field_text(field_index(n->a->a)), 0, nullptr, nullptr);
      } else {
        str* s = eval_str(n->a);
        hit = match_node(n->b, str_view(s));
        str_unref(s);
      }
      return hit != (n->sub != 0);
    }
    case n_compare: {
      double x, y;
      if (number_of(n->a, &x) && number_of(n->b, &y)) {
        switch (n->sub) {
          case '<': return x < y;
          case 'l': return x <= y;
          case '>': return x > y;
          case 'g': return x >= y;
          case '=': return x == y;
          default: return x != y;
        }
      }
      value a, b;
      eval(n->a, a);
      eval(n->b, b);
      int c = compare_values(a, b);
      release(a);
      release(b);
      switch (n->sub) {
        case '<': return c < 0;
        case 'l': return c <= 0;
        case '>': return c == 1;
        case 'g': return c == 0 || c == 1;
        case '=': return c == 0;
        default: return c != 0;
      }
    }
    case n_in: {
      subscript k;
      eval_subscript(n->a, k);
      awk_array* a = as_array(cell_of(n->b));
      bool found = array_find(a, k.v) != nullptr;
      k.done();
      return found;
    }
    case n_num: return n->num != 0;
    default: {
      value v;
      eval(n, v);
      bool t = truth(v);
      release(v);
      return t;
    }
  }
}

void eval(node* n, value& out) {
  switch (n->op) {
    case n_num:
      out.type = t_num;
      out.num = n->num;
      return;
    case n_str:
      out.s = str_ref(n->s);
      out.type = t_str;
      return;
    case n_var:
      if (n->index == v_NF) sync_nf();
      [[fallthrough]];
    case n_local:
      assign(out, as_scalar(cell_of(n)));
      return;
    case n_field:
      field_value(field_index(n->a), out);
      return;
    case n_index: {
      subscript k;
      eval_subscript(n->b, k);
      awk_array* a = as_array(cell_of(n->a));
      entry* e = array_get(a, k.v);
      k.done();
      assign(out, e->val);
      return;
    }
    case n_group:
      eval(n->a, out);
      return;
    case n_assign: {
      value v;
      if (n->sub == '=') {
        eval(n->b, v);  // (a copy of an unset value is still both "" and 0)
      } else if (n->a->op != n_field) {
        out.type = t_num;
        out.num = compound_assign(n);
        return;
      } else {
        double y = eval_num(n->b);
        value old;
        field_value(field_index(n->a->a), old);
        double x = to_num(old);
        release(old);
        v.type = t_num;
        v.num = arith((char)n->sub, x, y);
      }
      assign(out, v);
      store(n->a, v);
      return;
    }
    case n_cond:
      eval(eval_cond(n->a) ? n->b : n->c, out);
      return;
    case n_concat: {
      str* a = eval_str(n->a);
      str* b = eval_str(n->b);
      str* s = str_new_size((size_t)a->len + b->len);
      memcpy(s->chars(), a->chars(), a->len);
      memcpy(s->chars() + a->len, b->chars(), b->len);
      str_unref(a);
      str_unref(b);
      out.s = s;
      out.type = t_str;
      return;
    }
    case n_call: call_function(n, out); return;
    case n_builtin: builtin(n, out); return;
    case n_getline:
      out.type = t_num;
      out.num = do_getline(n);
      return;
    default: {
      double d = eval_num(n);
      out.type = t_num;
      out.num = d;
      return;
    }
  }
}

// ---- output

bool stdout_is_tty;

[[noreturn]] void output_failed(stream* s) {
  if (!s && errno == EPIPE) {
    // standard output's reader went away: end as the other tools of a pipeline do
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
  }
  RUNTIME_ERROR("write to %s%s%s failed: %s", s ? "\"" : "standard output", s ? s->name->chars() : "", s ? "\"" : "",
                strerror(errno));
}

void put(FILE* f, view v) {
  if (v.len == 1) putc_unlocked(*v.ptr, f);  // OFS and ORS, mostly
  else if (v.len) fwrite_unlocked(v.ptr, 1, v.len, f);
}

// Runs a command through sh with one end of a pipe as its standard
// input or output; SIGPIPE as it was before awk ignored it.
FILE* spawn(const char* cmd, bool writing, pid_t* pid);
void flush_all();

stream* find_stream(view name, bool output) {
  for (stream& s : M.streams)
    if (str_view(s.name).equals(name) && ((s.kind == out_file || s.kind == out_pipe) == output)) return &s;
  return nullptr;
}

// Where a print with a redirection writes.
FILE* output_to(node* s, stream** which) {
  *which = nullptr;
  if (s->sub == r_none) return stdout;
  str* name = eval_str(s->b);
  view nv = str_view(name);
  if (s->sub != r_pipe && (nv.equals("/dev/stdout") || nv.equals("-"))) {
    str_unref(name);
    return stdout;
  }
  if (s->sub != r_pipe && nv.equals("/dev/stderr")) {
    str_unref(name);
    fflush(stdout);
    return stderr;
  }
  stream* st = find_stream(nv, true);
  if (st) {
    str_unref(name);
    *which = st;
    return st->out;
  }
  FILE* f;
  pid_t pid = 0;
  if (s->sub == r_pipe) {
    f = spawn(name->chars(), true, &pid);
  } else {
    if (strlen(name->chars()) != name->len) RUNTIME_ERROR("file name with a NUL byte");
    f = fopen(name->chars(), s->sub == r_append ? "a" : "w");
  }
  if (!f) RUNTIME_ERROR("can't redirect to \"%s\": %s", name->chars(), strerror(errno));
  stream& n = M.streams.push();
  n.name = name;
  n.out = f;
  n.pid = pid;
  n.kind = s->sub == r_pipe ? out_pipe : out_file;
  *which = &n;
  return f;
}

void put_number(FILE* f, double d) {
  if (integral(d)) {
    text_buffer<24> t;
    t.add_decimal((int64_t)d);
    put(f, t.str());
  } else {
    byte_string b;
    format_number(d, M.ofmt, b);
    put(f, b.str());
    b.release();
  }
}

void put_item(FILE* f, node* item) {
  if (item->op == n_field) {
    uint32_t i = field_index(item->a);
    put(f, field_text(i));
    return;
  }
  if (item->op == n_str) {
    put(f, str_view(item->s));
    return;
  }
  value v;
  eval(item, v);
  if (v.s) put(f, str_view(v.s));
  else if (v.type == t_num) put_number(f, v.num);
  release(v);
}

void format(node* args, byte_string& out);

void check_output(FILE* f, stream* st) {
  if (ferror_unlocked(f)) output_failed(st);
  if (f == stdout && stdout_is_tty) fflush(stdout);
}

void print_statement(node* s) {
  stream* st;
  if (s->op == s_printf) {
    // the text is made in a buffer kept for the next printf, unless a
    // printf in a function called by this one's arguments has it
    static byte_string kept;
    static bool busy;
    byte_string own;
    byte_string& text = busy ? own : kept;
    bool was_busy = busy;
    busy = true;
    text.clear();
    format(s->a, text);
    busy = was_busy;
    FILE* f = output_to(s, &st);
    put(f, text.str());
    own.release();
    check_output(f, st);
    return;
  }
  // the items are evaluated before the file is opened (they may change it)
  FILE* f = output_to(s, &st);
  if (!s->a) {
    put(f, field_text(0));
  } else {
    for (node* item = s->a; item; item = item->next) {
      if (item != s->a) put(f, str_view(M.ofs));
      put_item(f, item);
    }
  }
  put(f, str_view(M.ors));
  check_output(f, st);
}

// ---- printf's formats

// snprintf onto the end of out, in one pass when the result is short.
void add_formatted(byte_string& out, const char* conversion, ...) {
  va_list ap;
  va_start(ap, conversion);
  char* room = out.reserve(64);
  int n = vsnprintf(room, 65, conversion, ap);
  va_end(ap);
  if (n < 0) return;
  if (n > 64) {
    va_start(ap, conversion);
    vsnprintf(out.reserve((size_t)n), (size_t)n + 1, conversion, ap);
    va_end(ap);
  }
  out.extend((size_t)n);
}

// text padded to width with blanks, before it or (left) after it.
void add_padded(byte_string& out, view text, int width, bool left) {
  size_t pad = width > (int)text.len ? (size_t)width - text.len : 0;
  char* to = out.reserve(text.len + pad);
  if (!left) memset(to, ' ', pad);
  if (text.len) memcpy(to + (left ? 0 : pad), text.ptr, text.len);
  if (left) memset(to + text.len, ' ', pad);
  out.extend(text.len + pad);
}

// "%.*f" of d without printf where that is exact: the binary value, a
// 53-bit whole number m times 2 to the power -shift, is multiplied by
// 10^precision and rounded to the nearest whole number (a tie to the even
// one), as the C library does; false outside that range (large or tiny
// numbers, long precisions, machines without 128-bit arithmetic).
bool fixed_point(double d, int precision, int width, bool left, byte_string& out) {
#ifdef __SIZEOF_INT128__
  if (!(d > -1e9 && d < 1e9) || precision > 9) return false;
  uint64_t bits, scale = 1;
  memcpy(&bits, &d, 8);
  for (int k = 0; k < precision; k++) scale *= 10;
  int exponent = (int)(bits >> 52 & 0x7ff);
  uint64_t m = bits & ((uint64_t{1} << 52) - 1), q = 0;
  if (exponent) {  // (a subnormal rounds to 0 at any of these precisions)
    m |= uint64_t{1} << 52;
    int shift = 1075 - exponent;  // at least 23: d is below 2^30
    if (shift < 120) {
      unsigned __int128 n = (unsigned __int128)m * scale;
      q = (uint64_t)(n >> shift);
      unsigned __int128 rest = n - ((unsigned __int128)q << shift), half = (unsigned __int128)1 << (shift - 1);
      if (rest > half || (rest == half && (q & 1))) q++;
    }
  }
  // the digits from the last, the point after `precision` of them
  char digits[24];
  char* p = digits + sizeof digits;
  for (int k = 0; q || k <= precision; k++, q /= 10) {
    if (k == precision && k) *--p = '.';
    *--p = (char)('0' + q % 10);
  }
  if (bits >> 63) *--p = '-';
  add_padded(out, view{p, (size_t)(digits + sizeof digits - p)}, width, left);
  return true;
#else
  (void)d, (void)precision, (void)width, (void)left, (void)out;
  return false;
#endif
}

void format(node* args, byte_string& out) {
  str* fmt_str = eval_str(args);
  view fmt = str_view(fmt_str);
  node* arg = args->next;
  for (size_t i = 0; i < fmt.len; i++) {
    if (fmt[i] != '%') {
      const char* pct = (const char*)memchr(fmt.ptr + i, '%', fmt.len - i);
      size_t stop = pct ? (size_t)(pct - fmt.ptr) : fmt.len;
      out.add(view{fmt.ptr + i, stop - i});
      i = stop - 1;
      continue;
    }
    if (i + 1 < fmt.len && fmt[i + 1] == '%') {
      out.add('%');
      i++;
      continue;
    }
    // %[flags][width][.precision]conversion, '*' taken from the arguments
    size_t start = i, j = i + 1;
    bool left = false, plain_flags = true;
    for (; j < fmt.len && (fmt[j] == '-' || fmt[j] == '+' || fmt[j] == ' ' || fmt[j] == '#' || fmt[j] == '0'); j++) {
      left |= fmt[j] == '-';
      plain_flags &= fmt[j] == '-';
    }
    size_t flags_end = j;
    auto number_part = [&](int* number) {
      *number = 0;
      if (j < fmt.len && fmt[j] == '*') {
        double d = 0;
        if (arg) {
          d = eval_num(arg);
          arg = arg->next;
        }
        *number = d > 100000 ? 100000 : d < -100000 ? -100000 : (int)d;
        j++;
        return;
      }
      size_t from = j;
      for (; j < fmt.len && fmt[j] >= '0' && fmt[j] <= '9'; j++) *number = *number * 10 + (fmt[j] - '0');
      if (j - from > 6) RUNTIME_ERROR("width or precision too large in format");
    };
    int width, precision = -1;
    number_part(&width);
    bool negative_width = width < 0;
    if (negative_width) left = true, width = -width;
    if (j < fmt.len && fmt[j] == '.') {
      j++;
      number_part(&precision);
    }
    size_t spec_end = j;
    while (j < fmt.len && strchr("hlLqjzt", fmt[j])) j++;  // C's length letters mean nothing here
    if (j >= fmt.len) {  // a format that ends inside a conversion is printed as it is
      out.add(fmt.skip(i));
      break;
    }
    char conv = fmt[j];
    // The conversion for the C library: the flags, the width and precision
    // as numbers, then `tail`.
    char storage[64];
    auto c_format = [&](view tail) __attribute__((noinline)) {
      text t{storage, sizeof storage, 0, false};
      t.add(fmt.first(flags_end).skip(start));
      if (negative_width) t.add('-');
      if (width) t.add_decimal(width);
      if (precision >= 0) t.add('.').add_decimal(precision);
      t.add(tail);
      return (const char*)storage;
    };
    i = j;
    if (!strchr("cdiouxXeEfFgGaAs", conv)) {  // not a conversion: printed as it is
      view as_written = fmt.first(spec_end).skip(start);
      out.add(as_written.find('*') ? view{c_format({})} : as_written);
      out.add(conv);
      continue;
    }
    if (!arg) RUNTIME_ERROR("not enough arguments for the format \"%s\"", fmt_str->chars());
    node* item = arg;
    arg = arg->next;
    if (conv == 's' && item->op == n_field) {  // a field as it is, not made a string
      view text = field_text(field_index(item->a));
      add_padded(out, precision >= 0 ? text.first((size_t)precision) : text, width, left);
      continue;
    }
    value v;
    eval(item, v);
    switch (conv) {
      case 'd':
      case 'i': {
        double d = to_num(v);
        if (!isfinite(d)) {
          add_formatted(out, c_format("f"), d);
        } else if (d > -9.2e18 && d < 9.2e18) {
          if (plain_flags && precision < 0) {  // the common "%d", "%-6d": no printf
            char digits[24];
            text t{digits, sizeof digits, 0, false};
            t.add_decimal((int64_t)d);
            add_padded(out, t.str(), width, left);
          } else {
            add_formatted(out, c_format("lld"), (long long)d);
          }
        } else {
          precision = 0;
          add_formatted(out, c_format("f"), math_trunc(d));
        }
        break;
      }
      case 'o': case 'u': case 'x': case 'X': {
        double d = to_num(v);
        unsigned long long u = d < 0 ? (unsigned long long)(long long)(d > -9.2e18 ? d : -9.2e18)
                                     : (unsigned long long)(d < 1.8e19 ? d : 1.8e19);
        char tail[] = {'l', 'l', conv};
        add_formatted(out, c_format(view{tail, 3}), u);
        break;
      }
      case 'c': {
        // a number is the byte of that code, a string its first byte (a NUL comes out too)
        char ch = (char)(v.type == t_num ? (int64_t)v.num : 0);
        view one{&ch, 1};
        if (v.type != t_num) {
          str* s = to_str(v);
          release(v);
          v.s = s;
          one = str_view(s).first(1);
        }
        add_padded(out, one, width, left);
        break;
      }
      case 's': {
        str* s = to_str(v);
        view text = str_view(s);
        add_padded(out, precision >= 0 ? text.first((size_t)precision) : text, width, left);
        str_unref(s);
        break;
      }
      default: {  // the floating conversions
        double d = to_num(v);
        if ((conv == 'f' || conv == 'F') && plain_flags && fixed_point(d, precision < 0 ? 6 : precision, width, left, out))
          break;
        add_formatted(out, c_format(view{&conv, 1}), d);
        break;
      }
    }
    release(v);
  }
  // arguments left over are evaluated, as they may have effects
  for (; arg; arg = arg->next) {
    value v;
    eval(arg, v);
    release(v);
  }
  str_unref(fmt_str);
}

// ---- input

// The next record of a reader by RS; false at the end.
bool read_record(reader& in, view& out) {
  switch (M.rs) {
    case rs_newline: return in.next_line(out);
    case rs_char: {
      size_t scanned = 0;
      for (;;) {
        view b = in.buffered();
        if (b.len == 0) return false;
        const char* hit = (const char*)memchr(b.ptr + scanned, M.rs_char, b.len - scanned);
        if (hit) {
          out = view{b.ptr, (size_t)(hit - b.ptr)};
          in.skip(out.len + 1);
          return true;
        }
        scanned = b.len;
        if (!in.more()) {
          out = in.buffered();
          in.skip(out.len);
          return true;
        }
      }
    }
    case rs_paragraph: {
      // leading newlines are passed over; a record ends at a blank line
      for (;;) {
        view b = in.buffered();
        if (b.len == 0) return false;
        size_t i = 0;
        while (i < b.len && b[i] == '\n') i++;
        in.skip(i);
        if (i < b.len) break;
      }
      size_t scanned = 0;
      for (;;) {
        view b = in.buffered();
        const char* hit = b.len > scanned ? find_text(b.skip(scanned), "\n\n") : nullptr;
        if (hit) {
          out = view{b.ptr, (size_t)(hit - b.ptr)};
          in.skip(out.len + 2);
          return true;
        }
        scanned = b.len ? b.len - 1 : 0;
        if (!in.more()) {
          b = in.buffered();
          in.skip(b.len);
          while (b.len && b[b.len - 1] == '\n') b.len--;
          out = b;
          return true;
        }
      }
    }
    case rs_regex: {
      for (;;) {
        view b = in.buffered();
        if (b.len == 0) return false;
        size_t so, eo, at = 0;
        bool found;
        for (;;) {
          found = regex_search(M.rs_re, b, at, &so, &eo);
          if (!found || eo > so) break;
          if (so >= b.len) {
            found = false;
            break;
          }
          at = so + 1;
        }
        // a match that reaches the end of the buffer might go on
        if (found && (eo < b.len || in.at_end)) {
          out = view{b.ptr, so};
          in.skip(eo);
          return true;
        }
        if (!in.more()) {
          b = in.buffered();
          if (b.len == 0) return false;
          found = regex_search(M.rs_re, b, 0, &so, &eo) && eo > so;
          out = found ? view{b.ptr, so} : b;
          in.skip(found ? eo : b.len);
          return true;
        }
      }
    }
  }
  return false;
}

bool is_assignment(const char* arg) {
  if (!(*arg == '_' || (*arg >= 'a' && *arg <= 'z') || (*arg >= 'A' && *arg <= 'Z'))) return false;
  const char* p = arg;
  while (*p == '_' || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9')) p++;
  return *p == '=';
}

int global_slot_of(view name) {
  for (uint32_t i = 0; i < M.prog->globals.size(); i++)
    if (str_view(M.prog->globals[i]).equals(name)) return (int)i;
  return -1;
}

// name=value from the command line: the value's escapes processed, a strnum.
void command_assignment(const char* arg) {
  const char* eq = strchr(arg, '=');
  int slot = global_slot_of(view{arg, (size_t)(eq - arg)});
  for (function& f : M.prog->functions)
    if (str_view(f.name).equals(view{arg, (size_t)(eq - arg)})) fatal(0, "can't assign to %.*s; it's a function", (int)(eq - arg), arg);
  if (slot < 0) return;  // a variable the program never names
  byte_string text;
  unescape(view{eq + 1}, text);
  value& v = as_scalar(&M.globals[slot]);
  release(v);
  v.s = str_new(text.str());
  v.type = t_strnum;
  v.conv = conv_none;
  text.release();
  if (slot < special_count) special_assigned(slot);
}

// ARGV[i] as text, or null when it is unset or empty.
str* argv_item(int i) {
  awk_array* a = as_array(&M.globals[v_ARGV]);
  text_buffer<24> key;
  key.add_decimal(i);
  entry* e = array_find(a, key.str());
  if (!e) return nullptr;
  str* s = to_str(e->val);
  if (s->len == 0) {
    str_unref(s);
    return nullptr;
  }
  return s;
}

void close_main() {
  if (!M.main_in) return;
  detach_record();
  M.main_in->release();
  free(M.main_in);
  M.main_in = nullptr;
  if (M.main_fd > 0) close(M.main_fd);
}

// Opens the next file of ARGV (after the assignments before it); false
// when none is left.
bool open_next_main() {
  for (;;) {
    int argc = (int)to_num(as_scalar(&M.globals[v_ARGC]));
    if (M.argv_next >= argc) {
      if (M.argv_next == -1) break;
      return false;
    }
    str* arg = argv_item(M.argv_next++);
    if (!arg) continue;
    if (is_assignment(arg->chars())) {
      command_assignment(arg->chars());
      str_unref(arg);
      continue;
    }
    M.main_fd = arg->len == 1 && arg->chars()[0] == '-' ? 0 : open(arg->chars(), O_RDONLY);
    if (M.main_fd < 0) {
      error_msg("can't open file %s: %s", arg->chars(), strerror(errno));
      M.exit_status = 2;
      str_unref(arg);
      continue;
    }
    set_special_str(v_FILENAME, str_view(arg));
    str_unref(arg);
    M.main_in = (reader*)xzalloc(sizeof(reader));
    *M.main_in = reader(M.main_fd);
    M.main_in->read_size = 32768;
    set_special_num(v_FNR, 0);
    return true;
  }
  return false;
}

// The next record of the main input: ARGV's files, or standard input
// when they name none. The view stays valid until the next read.
bool next_main_record(view& r) {
  if (M.main_ended) return false;
  for (;;) {
    if (!M.main_in) {
      bool had_files = M.argv_next > 1;
      if (!open_next_main()) {
        // no file operands at all: standard input
        if (had_files || M.argv_next == -2) {
          M.main_ended = true;
          return false;
        }
        bool any = false;
        int argc = (int)to_num(as_scalar(&M.globals[v_ARGC]));
        for (int i = 1; i < argc && !any; i++) {
          str* s = argv_item(i);
          any = s && !is_assignment(s->chars());
          str_unref(s);
        }
        if (any) {
          M.main_ended = true;
          return false;
        }
        M.argv_next = -2;  // standard input taken
        M.main_fd = 0;
        M.main_in = (reader*)xzalloc(sizeof(reader));
        *M.main_in = reader(0);
        M.main_in->read_size = 32768;
        set_special_num(v_FNR, 0);
      }
    }
    if (read_record(*M.main_in, r)) {
      if (M.main_in->failed) break;
      value& nr = M.globals[v_NR].v;
      if (nr.type == t_num) nr.num++;
      else set_num(nr, to_num(nr) + 1);
      value& fnr = M.globals[v_FNR].v;
      if (fnr.type == t_num) fnr.num++;
      else set_num(fnr, to_num(fnr) + 1);
      return true;
    }
    if (M.main_in->failed) break;
    close_main();
    if (M.argv_next == -2) {
      M.main_ended = true;
      return false;
    }
  }
  RUNTIME_ERROR("read error: %s", strerror(errno));
}

stream* input_stream(str* name, bool command) {
  stream* s = find_stream(str_view(name), false);
  if (s) return s;
  int fd;
  pid_t pid = 0;
  FILE* f = nullptr;
  if (command) {
    f = spawn(name->chars(), false, &pid);
    if (!f) return nullptr;
    fd = fileno(f);
  } else if ((name->len == 1 && name->chars()[0] == '-') || str_view(name).equals("/dev/stdin")) {
    fd = 0;
  } else {
    fd = open(name->chars(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
  }
  stream& n = M.streams.push();
  n.name = str_ref(name);
  n.out = f;
  n.pid = pid;
  n.kind = command ? in_pipe : in_file;
  n.in = (reader*)xzalloc(sizeof(reader));
  *n.in = reader(fd);
  return &n;
}

// getline [var] [< file], command | getline [var]: 1, 0 at the end, -1 on error.
double do_getline(node* n) {
  view r;
  if (n->sub == r_none) {
    if (n->a) detach_record();  // $0 stays while the reader reads on
    if (!next_main_record(r)) return 0;
  } else {
    str* name = eval_str(n->b);
    stream* s = input_stream(name, n->sub == r_pipe);
    str_unref(name);
    if (!s) return -1;
    if (!read_record(*s->in, r)) return s->in->failed ? -1 : 0;
    if (!n->a) {
      set_record_copy(r);
      set_nf_cell();
      return 1;
    }
  }
  if (!n->a) {
    set_record(r);
    return 1;
  }
  value v;
  v.s = str_new(r);
  v.type = t_strnum;
  store(n->a, v);
  return 1;
}

// ---- commands

FILE* spawn(const char* cmd, bool writing, pid_t* pid) {
  flush_all();
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return nullptr;
  pid_t child = fork();
  if (child < 0) {
    close(ends[0]);
    close(ends[1]);
    return nullptr;
  }
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    int mine = writing ? ends[0] : ends[1];
    dup2(mine, writing ? 0 : 1);
    execl("/bin/sh", "sh", "-c", cmd, (char*)nullptr);
    _exit(127);
  }
  *pid = child;
  close(writing ? ends[0] : ends[1]);
  FILE* f = fdopen(writing ? ends[1] : ends[0], writing ? "w" : "r");
  if (!f) close(writing ? ends[1] : ends[0]);
  return f;
}

int wait_status(pid_t pid) {
  int status;
  if (waitpid_retry(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
}

void flush_all() {
  fflush(stdout);
  for (stream& s : M.streams)
    if (s.out && (s.kind == out_file || s.kind == out_pipe)) fflush(s.out);
}

int close_stream(stream& s) {
  int result = 0;
  if (s.kind == out_file || s.kind == out_pipe) {
    if (fclose(s.out) != 0) result = -1;
  } else {
    int fd = s.in->fd;
    s.in->release();
    free(s.in);
    if (s.kind == in_pipe) fclose(s.out);
    else if (fd > 0) close(fd);
  }
  if (s.pid > 0) result = wait_status(s.pid);
  str_unref(s.name);
  return result;
}

int close_named(view name) {
  int result = -1;
  for (uint32_t i = 0; i < M.streams.size();) {
    if (str_view(M.streams[i].name).equals(name)) {
      result = close_stream(M.streams[i]);
      M.streams.erase(i);
    } else {
      i++;
    }
  }
  return result;
}

// ---- built-in functions

void set_result_str(value& out, str* s) {
  out.s = s;
  out.type = t_str;
}

void set_result_num(value& out, double d) {
  out.type = t_num;
  out.num = d;
}

// sub and gsub: the new text of target, and the count of replacements.
int substitute(regex* re, view repl, view target, bool global, byte_string& out) {
  size_t pos = 0, so, eo;
  size_t last_end = (size_t)-1;
  int count = 0;
  while (pos <= target.len && regex_search(re, target, pos, &so, &eo)) {
    out.add(view{target.ptr + pos, so - pos});
    if (eo > so || so != last_end) {
      for (size_t i = 0; i < repl.len; i++) {
        char c = repl[i];
        if (c == '\\' && i + 1 < repl.len && (repl[i + 1] == '&' || repl[i + 1] == '\\')) {
          out.add(repl[++i]);
        } else if (c == '&') {
          out.add(view{target.ptr + so, eo - so});
        } else {
          out.add(c);
        }
      }
      count++;
    }
    if (eo > so) {
      pos = eo;
      last_end = eo;
    } else {
      if (so < target.len) out.add(target[so]);
      pos = so + 1;
    }
    if (!global) break;
  }
  if (pos < target.len) out.add(target.skip(pos));
  return count;
}

// split(s, a, fs): the fields of s into a[1..n].
double split_into(view s, awk_array* a, node* fs_node) {
  // the separator: FS's rules, or a /regex/
  splitter pieces{s, 0, nullptr, 0, false, false, false};
  str* fs = nullptr;
  if (!fs_node) {
    pieces.blanks = M.fs_default;
    pieces.chars = M.fs_chars;
    pieces.sep = M.fs_char;
    pieces.re = M.fs_re;
  } else if (fs_node->op == n_regex) {
    pieces.re = fs_node->re;
  } else {
    fs = eval_str(fs_node);
    view f = str_view(fs);
    pieces.blanks = f.equals(" ");
    pieces.chars = f.len == 0;
    if (f.len == 1) pieces.sep = f[0];
    else if (f.len > 1) pieces.re = M.dynamic.get(f);
    str_unref(fs);
  }
  array_clear(a);  // (after the separator, which may be one of its elements)
  double count = 0;
  view piece;
  while (pieces.next(piece)) {
    text_buffer<24> k;
    k.add_decimal((int64_t)++count);
    entry* e = array_get(a, k.str());
    e->val.s = str_new(piece);
    e->val.type = t_strnum;
    e->val.conv = conv_none;
  }
  return count;
}

double substr_bound(double d) {
  if (d != d) return 0;
  if (d > 1e15) return 1e15;
  if (d < -1e15) return -1e15;
  return math_trunc(d);
}

void builtin(node* n, value& out) {
  node* a = n->a;
  switch ((builtin_id)n->sub) {
    case b_length: {
      if (a && (a->op == n_var || a->op == n_local)) {
        cell* c = resolve(cell_of(a));
        if (c->kind == k_array) {
          set_result_num(out, c->arr->count);
          return;
        }
      }
      if (!a || a->op == n_field) {
        set_result_num(out, (double)field_text(a ? field_index(a->a) : 0).len);
        return;
      }
      str* s = eval_str(a);
      set_result_num(out, s->len);
      str_unref(s);
      return;
    }
    case b_substr: {
      // truncated bounds, the start clamped first, as the other awks do
      str* s = eval_str(a);
      double len = (double)s->len;
      double m = substr_bound(eval_num(a->next));
      if (m < 1) m = 1;
      if (m > len + 1) m = len + 1;
      double count = a->next->next ? substr_bound(eval_num(a->next->next)) : len;
      if (count < 0) count = 0;
      if (count > len + 1 - m) count = len + 1 - m;
      view piece{s->chars() + (size_t)m - 1, (size_t)count};
      set_result_str(out, piece.len == s->len ? str_ref(s) : str_new(piece));
      str_unref(s);
      return;
    }
    case b_index: {
      str* s = eval_str(a);
      str* t = eval_str(a->next);
      const char* hit = find_text(str_view(s), str_view(t));
      set_result_num(out, hit ? (double)(hit - s->chars()) + 1 : 0);
      str_unref(s);
      str_unref(t);
      return;
    }
    case b_split: {
      str* s = eval_str(a);
      awk_array* arr = as_array(cell_of(a->next));
      // (the string is a copy: it may be an element of the array itself)
      set_result_num(out, split_into(str_view(s), arr, a->next->next));
      str_unref(s);
      return;
    }
    case b_sub:
    case b_gsub: {
      node* target = a->next->next;
      str* held = nullptr;
      regex* re = regex_of(a, &held);
      str* repl = eval_str(a->next);
      str* text = target ? eval_str(target) : str_new(field_text(0));
      if (!re) {
        re = M.dynamic.get(str_view(held));
        str_unref(held);
      }
      byte_string result;
      int count = substitute(re, str_view(repl), str_view(text), n->sub == b_gsub, result);
      if (count) {
        value v;
        v.s = str_new(result.str());
        v.type = t_str;
        if (target) store(target, v);
        else set_field(0, v);
      }
      result.release();
      str_unref(repl);
      str_unref(text);
      set_result_num(out, count);
      return;
    }
    case b_match: {
      str* s = eval_str(a);
      str* held = nullptr;
      regex* re = regex_of(a->next, &held);
      if (!re) {
        re = M.dynamic.get(str_view(held));
        str_unref(held);
      }
      size_t so, eo;
      bool hit = regex_search(re, str_view(s), 0, &so, &eo);
      set_special_num(v_RSTART, hit ? (double)so + 1 : 0);
      set_special_num(v_RLENGTH, hit ? (double)(eo - so) : -1);
      set_result_num(out, hit ? (double)so + 1 : 0);
      str_unref(s);
      return;
    }
    case b_sprintf: {
      byte_string text;
      format(a, text);
      set_result_str(out, str_new(text.str()));
      text.release();
      return;
    }
    case b_tolower:
    case b_toupper: {
      str* s = eval_str(a);
      str* r = str_new(str_view(s));
      for (uint32_t i = 0; i < r->len; i++) {
        char c = r->chars()[i];
        if (n->sub == b_tolower && c >= 'A' && c <= 'Z') r->chars()[i] = (char)(c + 32);
        if (n->sub == b_toupper && c >= 'a' && c <= 'z') r->chars()[i] = (char)(c - 32);
      }
      str_unref(s);
      set_result_str(out, r);
      return;
    }
    case b_sin:
    case b_cos:
    case b_exp:
    case b_log: {
      constexpr double (*library[])(double) = {math_sin, math_cos, nullptr, math_exp, math_log};
      set_result_num(out, library[n->sub - b_sin](eval_num(a)));
      return;
    }
    case b_atan2: {
      double y = eval_num(a);
      set_result_num(out, math_atan2(y, eval_num(a->next)));
      return;
    }
    case b_sqrt: set_result_num(out, math_sqrt(eval_num(a))); return;
    case b_int: set_result_num(out, math_trunc(eval_num(a))); return;
    case b_rand: set_result_num(out, erand48(M.rand_state)); return;
    case b_srand: {
      double prev = M.seed;
      M.seed = a ? eval_num(a) : (double)time(nullptr);
      uint64_t bits = (uint64_t)(int64_t)M.seed;
      M.rand_state[0] = 0x330E;
      M.rand_state[1] = (unsigned short)bits;
      M.rand_state[2] = (unsigned short)(bits >> 16);
      set_result_num(out, prev);
      return;
    }
    case b_system: {
      str* cmd = eval_str(a);
      flush_all();
      pid_t pid = fork();
      int status = -1;
      if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        execl("/bin/sh", "sh", "-c", cmd->chars(), (char*)nullptr);
        _exit(127);
      }
      if (pid > 0) status = wait_status(pid);
      str_unref(cmd);
      set_result_num(out, status);
      return;
    }
    case b_close: {
      str* name = eval_str(a);
      flush_all();
      set_result_num(out, close_named(str_view(name)));
      str_unref(name);
      return;
    }
    case b_fflush: {
      if (!a) {
        flush_all();
        set_result_num(out, 0);
        return;
      }
      str* name = eval_str(a);
      stream* s = find_stream(str_view(name), true);
      int r = -1;
      if (s) r = fflush(s->out) == 0 ? 0 : -1;
      else if (str_view(name).equals("/dev/stdout")) r = fflush(stdout);
      else if (str_view(name).equals("/dev/stderr")) r = fflush(stderr);
      str_unref(name);
      set_result_num(out, r);
      return;
    }
    default: break;
  }
}

// ---- user functions

void call_function(node* n, value& out) {
  function& f = M.prog->functions[n->index];
  char here;
  if ((size_t)(M.stack_base - &here) > M.stack_limit) RUNTIME_ERROR("function calls nested too deeply (in %s)", f.name->chars());
  int given = n->sub;
  if (given > f.params) RUNTIME_ERROR("function %s called with %d arguments, takes %d", f.name->chars(), given, f.params);
  arena_mark mark;
  M.frames.set_mark(mark);
  int count = f.params ? f.params : 1;
  cell* cells = M.frames.make<cell>((size_t)count);
  // the arguments, in the caller's frame: arrays and unset names by reference
  node* arg = n->a;
  for (int i = 0; i < given; i++, arg = arg->next) {
    if (arg->op == n_var || arg->op == n_local) {
      cell* c = resolve(cell_of(arg));
      if (c->kind == k_array || c->kind == k_unset) {
        cells[i].kind = k_ref;
        cells[i].ref = c;
        continue;
      }
    }
    eval(arg, cells[i].v);
    cells[i].kind = k_scalar;
  }
  frame_cells saved = M.frame;
  M.frame = {cells, f.params};
  int line = current_line;
  flow fl = exec(f.body);
  current_line = line;
  M.frame = saved;
  for (int i = 0; i < f.params; i++) {
    if (cells[i].kind == k_scalar) release(cells[i].v);
    else if (cells[i].kind == k_array) array_free(cells[i].arr);
  }
  M.frames.pop_mark(mark);
  if (fl == f_return) {
    out = M.retval;
    M.retval = value{};
  } else if (fl == f_exit || fl == f_next || fl == f_nextfile) {
    pending_flow = fl;  // passed on by the caller's statement
  }
}

flow pending_flow = f_normal;  // next, nextfile or exit met inside a function, for the caller's statement

// ---- statements

// A flow set by a function called from the statement just run.
inline flow take_pending() {
  flow f = pending_flow;
  pending_flow = f_normal;
  return f;
}

// A statement of a loop or a block: an increment ("i++", "count[$i]++")
// without the dispatch of exec.
AWK_INLINE flow step(node* s) {
  node* e = s->a;
  if (s->op != s_expr || e->op < n_preinc || e->op > n_postdec) return exec(s);
  current_line = s->line;
  incr(e->a, e->op == n_preinc || e->op == n_postinc ? 1 : -1, false);
  return take_pending();
}

flow exec_list(node* s) {
  for (; s; s = s->next) {
    flow f = step(s);
    if (f != f_normal) return f;
  }
  return f_normal;
}

flow exec(node* s) {
  current_line = s->line;
  switch (s->op) {
    case s_block: return exec_list(s->a);
    case s_expr: {
      // an increment or "x op= y" needs no value made
      node* e = s->a;
      if ((e->op >= n_preinc && e->op <= n_postdec) || (e->op == n_assign && e->sub != '=' && e->a->op != n_field)) {
        eval_num(e);
      } else {
        value v;
        eval(e, v);
        release(v);
      }
      return take_pending();
    }
    case s_print:
    case s_printf:
      print_statement(s);
      return take_pending();
    case s_if: {
      bool c = eval_cond(s->a);
      if (pending_flow) return take_pending();
      node* branch = c ? s->b : s->c;
      return branch ? exec(branch) : f_normal;
    }
    case s_while:
      while (eval_cond(s->a)) {
        if (pending_flow) return take_pending();
        flow f = s->b ? exec(s->b) : f_normal;
        if (f == f_break) break;
        if (f != f_normal && f != f_continue) return f;
      }
      return take_pending();
    case s_do:
      do {
        flow f = exec(s->b);
        if (f == f_break) break;
        if (f != f_normal && f != f_continue) return f;
      } while (eval_cond(s->a) && !pending_flow);
      return take_pending();
    case s_for: {
      if (s->a) {
        flow f = exec(s->a);
        if (f != f_normal) return f;
      }
      for (;;) {
        if (s->b) {
          bool c = eval_cond(s->b);
          if (pending_flow) return take_pending();
          if (!c) break;
        }
        flow f = s->d ? step(s->d) : f_normal;
        if (f == f_break) break;
        if (f != f_normal && f != f_continue) return f;
        if (s->c) {
          f = step(s->c);
          if (f != f_normal) return f;
        }
      }
      return f_normal;
    }
    case s_forin: {
      awk_array* a = as_array(cell_of(s->b));
      // the keys are taken first: the body may delete elements
      growable_array<str*> keys;
      for (uint32_t i = 0; i <= a->mask; i++)
        for (entry* e = a->buckets[i]; e; e = e->next) keys.push(str_new(e->key()));
      flow result = f_normal;
      for (uint32_t i = 0; i < keys.size(); i++) {
        value v;
        v.s = str_ref(keys[i]);
        v.type = t_strnum;
        store(s->a, v);
        flow f = exec(s->c);
        if (f == f_break) break;
        if (f != f_normal && f != f_continue) {
          result = f;
          break;
        }
      }
      for (str* k : keys) str_unref(k);
      keys.release();
      return result;
    }
    case s_next: return f_next;
    case s_nextfile: return f_nextfile;
    case s_exit:
      if (s->a) M.exit_status = (int)eval_num(s->a) & 255;
      return f_exit;
    case s_return: {
      value v;  // (calls in the expression use retval themselves)
      if (s->a) eval(s->a, v);
      release(M.retval);
      M.retval = v;
      return f_return;
    }
    case s_break: return f_break;
    case s_continue: return f_continue;
    case s_delete: {
      awk_array* a = as_array(cell_of(s->a));
      if (!s->b) {
        array_clear(a);
      } else {
        subscript k;
        eval_subscript(s->b, k);
        array_delete(a, k.v);
        k.done();
      }
      return take_pending();
    }
    default: return f_normal;
  }
}

// ---- the program's run

void init_globals(int argc, char** argv) {
  uint32_t count = M.prog->globals.size();
  M.globals = (cell*)xzalloc(count * sizeof(cell));
  auto str_var = [](int slot, view v) { set_special_str(slot, v); };
  str_var(v_FS, " ");
  str_var(v_OFS, " ");
  str_var(v_ORS, "\n");
  str_var(v_RS, "\n");
  str_var(v_SUBSEP, "\034");
  str_var(v_CONVFMT, "%.6g");
  str_var(v_OFMT, "%.6g");
  str_var(v_FILENAME, "");
  for (int slot : {v_NF, v_NR, v_FNR, v_RSTART, v_RLENGTH}) set_special_num(slot, 0);
  for (int slot : {v_FS, v_OFS, v_ORS, v_RS, v_SUBSEP, v_CONVFMT, v_OFMT}) special_assigned(slot);
  set_special_num(v_RLENGTH, -1);
  set_special_num(v_ARGC, argc);
  awk_array* args = as_array(&M.globals[v_ARGV]);
  for (int i = 0; i < argc; i++) {
    text_buffer<24> k;
    k.add_decimal(i);
    entry* e = array_get(args, k.str());
    e->val.s = str_new(view{argv[i]});
    e->val.type = t_strnum;
  }
  awk_array* env = as_array(&M.globals[v_ENVIRON]);
  for (char** e = environ; *e; e++) {
    const char* eq = strchr(*e, '=');
    if (!eq) continue;
    entry* x = array_get(env, view{*e, (size_t)(eq - *e)});
    release(x->val);
    x->val.s = str_new(view{eq + 1});
    x->val.type = t_strnum;
  }
}

void set_stack_limit() {
  char here;
  M.stack_base = &here;
  struct rlimit rl;
  size_t limit = 8u << 20;
  if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < (1u << 30)) limit = rl.rlim_cur;
  else if (getrlimit(RLIMIT_STACK, &rl) == 0) limit = 64u << 20;
  // room for the deepest expression below the last call
  M.stack_limit = limit > (4u << 20) ? limit - (2u << 20) : limit / 2;
}

bool rule_matches(node* rule) {
  if (!rule->a) return true;
  if (!rule->b) return eval_cond(rule->a);
  // a range: from a record that matches the first to one that matches the second
  if (!rule->index) {
    if (!eval_cond(rule->a)) return false;
    rule->index = 1;
  }
  if (eval_cond(rule->b)) rule->index = 0;
  return true;
}

int run_program(program& prog, int argc, char** argv, char** assignments, int assignment_count) {
  M.prog = &prog;
  set_stack_limit();
  init_globals(argc, argv);
  M.rand_state[0] = 0x330E;
  signal(SIGPIPE, SIG_IGN);
  stdout_is_tty = isatty(1);
  static char out_buffer[65536];
  setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  for (int i = 0; i < assignment_count; i++) command_assignment(assignments[i]);
  M.argv_next = 1;
  set_record(view{});
  bool exiting = false;
  if (prog.begin) exiting = exec(prog.begin) == f_exit;
  if (!exiting && (prog.rules || prog.end)) {
    view r;
    while (!exiting && next_main_record(r)) {
      set_record(r);
      for (node* rule = prog.rules; rule; rule = rule->next) {
        bool hit = rule_matches(rule);
        flow f = pending_flow ? take_pending() : f_normal;
        if (f == f_normal && hit) {
          if (rule->c) {
            f = exec(rule->c);
          } else {  // a pattern alone prints the record
            put(stdout, field_text(0));
            put(stdout, str_view(M.ors));
            check_output(stdout, nullptr);
          }
        }
        if (f == f_next) break;
        if (f == f_nextfile) {
          close_main();
          break;
        }
        if (f == f_exit) {
          exiting = true;
          break;
        }
      }
    }
  }
  if (prog.end) {
    // exit in BEGIN or the rules still runs END; exit in END ends it
    close_main();
    set_special_num(v_NF, (double)(split_all(), M.nf));
    exec(prog.end);
  }
  close_main();
  int status = M.exit_status;
  fflush(stdout);
  if (ferror(stdout)) output_failed(nullptr);
  while (M.streams.size()) {
    stream& s = M.streams[M.streams.size() - 1];
    if ((s.kind == out_file || s.kind == out_pipe) && fflush(s.out) != 0) output_failed(&s);
    close_stream(s);
    M.streams.count--;
  }
  return status;
}

}  // namespace awk
