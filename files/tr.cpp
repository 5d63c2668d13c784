// tr [-cCds] SET1 [SET2]: copies standard input to standard output,
// translating the bytes of SET1 into those of SET2 (a shorter SET2 is
// stretched with its last byte), deleting them (-d) and squeezing runs
// of one byte into one (-s: of SET2 when translating, else of SET1).
// -c and -C use the bytes not in SET1, in ascending order. Sets hold
// bytes, \NNN octal and \\ \a \b \f \n \r \t \v escapes, ranges a-z,
// classes [:alpha:], [=c=], and in SET2 repeats [c*n] and [c*].
// Everything becomes one 256-entry table before the first byte is read.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "core/speed.h"
#include "core/tessera.h"

namespace {

struct byte_set {
  byte_string bytes;   // in order, as written
  size_t fill = SIZE_MAX;  // where [c*] stands: it fills up to SET1's length
};

// The bytes of a class in ascending order, or false for an unknown name.
bool add_class(byte_string& out, view name) {
  static constexpr char names[] = "alpha\0digit\0alnum\0upper\0lower\0space\0blank\0punct\0print\0graph\0cntrl\0xdigit\0";
  static int (*const tests[])(int) = {isalpha, isdigit, isalnum, isupper, islower, isspace,
                                      isblank, ispunct, isprint, isgraph, iscntrl, isxdigit};
  text_buffer<16> key;
  key.add(name);
  int which = key.truncated() ? -1 : index_in_strings(names, key.c_str());
  if (which < 0) return false;
  for (int c = 0; c < 256; c++)
    if (tests[which](c)) out.add((char)c);
  return true;
}

// One byte of a set, an escape included; advances p.
unsigned char next_byte(const char*& p) {
  if (*p != '\\' || !p[1]) return (unsigned char)*p++;
  p++;
  if (*p >= '0' && *p <= '7') {
    unsigned v = 0;
    for (int i = 0; i < 3 && *p >= '0' && *p <= '7' && v * 8 + (unsigned)(*p - '0') < 256; i++) v = v * 8 + (unsigned)(*p++ - '0');
    return (unsigned char)v;
  }
  static constexpr char from[] = "abfnrtv", to[] = "\a\b\f\n\r\t\v";
  const char* e = strchr(from, *p);
  unsigned char c = e && *p ? (unsigned char)to[e - from] : (unsigned char)*p;
  p++;
  return c;
}

// SET2 (second) is read knowing SET1's length.
byte_set parse_set(const char* set_text, bool second, size_t set1_length = 0) {
  byte_set set;
  byte_string& out = set.bytes;
  for (const char* p = set_text; *p;) {
    if (p[0] == '[' && (p[1] == ':' || p[1] == '=')) {
      const char* close = strstr(p + 2, p[1] == ':' ? ":]" : "=]");
      if (close) {
        view inside{p + 2, (size_t)(close - p - 2)};
        if (p[1] == ':') {
          if (!add_class(out, inside)) error_msg_and_die("invalid character class '%.*s'", (int)inside.len, inside.ptr);
        } else {
          const char* q = inside.ptr;
          unsigned char c = next_byte(q);
          if (inside.empty() || q != close) error_msg_and_die("%.*s: equivalence class operand must be a single character", (int)inside.len, inside.ptr);
          out.add((char)c);
        }
        p = close + 2;
        continue;
      }
    }
    if (second && p[0] == '[' && p[1] && p[2]) {  // [c*n] and [c*]; in SET1 just bytes
      const char* q = p + 1;
      unsigned char c = next_byte(q);
      if (*q == '*') {
        const char* digits = q + 1;
        const char* close = digits + strspn(digits, "0123456789");
        if (*close == ']') {
          if (close == digits) {
            if (set.fill != SIZE_MAX) error_msg_and_die("only one [c*] repeat construct may appear in string2");
            set.fill = out.len;
            out.add((char)c);
          } else {
            char* end;
            unsigned long long n = strtoull(digits, &end, *digits == '0' ? 8 : 10);
            if (end != close) error_msg_and_die("invalid repeat count '%.*s' in [c*n] construct", (int)(close - digits), digits);
            if (n == 0) {  // [c*0] is [c*]
              set.fill = out.len;
              n = 1;
            }
            // Bytes past SET1's length are never used: a larger count is cut.
            if (n > set1_length) n = set1_length;
            for (; n; n--) out.add((char)c);
          }
          p = close + 1;
          continue;
        }
      }
    }
    unsigned char lo = next_byte(p);
    if (p[0] == '-' && p[1]) {
      p++;
      unsigned char hi = next_byte(p);
      if (hi < lo) error_msg_and_die("range-endpoints of '%c-%c' are in reverse collating sequence order", lo, hi);
      for (unsigned c = lo; c <= hi; c++) out.add((char)c);
    } else {
      out.add((char)lo);
    }
  }
  return set;
}

// The translation alone, the inner loop of tr a-z A-Z.
COMPILED_FOR_SPEED void map_bytes(unsigned char* p, size_t n, const unsigned char* map) {
  for (size_t i = 0; i < n; i++) p[i] = map[p[i]];
}

}  // namespace

int tr_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec tr_options{"cCds", "-1?2"};
  auto opts = parse_options<tr_options>(argv);
  argv += optind;
  bool complement = opts.any<'c', 'C'>(), del = opts.has<'d'>(), squeeze = opts.has<'s'>();
  bool translate = argv[1] && !del;
  if (del && argv[1] && !squeeze) error_msg_and_die("extra operand '%s'", argv[1]);
  if (!del && !squeeze && !argv[1]) error_msg_and_die("missing operand after '%s'", argv[0]);

  byte_set set1 = parse_set(argv[0], false);
  if (complement) {
    bool in[256] = {};
    for (size_t i = 0; i < set1.bytes.len; i++) in[(unsigned char)set1.bytes.data[i]] = true;
    set1.bytes.clear();
    for (int c = 0; c < 256; c++)
      if (!in[c]) set1.bytes.add((char)c);
  }
  byte_set set2;
  if (argv[1]) set2 = parse_set(argv[1], true, set1.bytes.len);

  unsigned char map[256];
  bool deleted[256] = {}, squeezed[256] = {};
  for (int c = 0; c < 256; c++) map[c] = (unsigned char)c;
  view s1 = set1.bytes.str();
  if (translate) {
    byte_string& b2 = set2.bytes;
    if (!b2.len) error_msg_and_die("when not truncating set1, string2 must be non-empty");
    // [c*] takes the room SET1 leaves; a short SET2 is stretched with its last byte.
    if (set2.fill != SIZE_MAX && b2.len < s1.len) {
      size_t extra = s1.len - b2.len;
      b2.reserve(extra);
      char c = b2.data[set2.fill];
      memmove(b2.data + set2.fill + 1 + extra, b2.data + set2.fill + 1, b2.len - set2.fill - 1);
      memset(b2.data + set2.fill + 1, c, extra);
      b2.extend(extra);
    }
    for (size_t i = 0; i < s1.len; i++)
      map[(unsigned char)s1[i]] = (unsigned char)b2.data[i < b2.len ? i : b2.len - 1];
  }
  if (del)
    for (char c : s1) deleted[(unsigned char)c] = true;
  if (squeeze) {
    view s = translate || del ? set2.bytes.str() : s1;
    for (char c : s) squeezed[(unsigned char)c] = true;
  }
  set1.bytes.release();
  set2.bytes.release();

  enum : size_t { chunk = 128 * 1024 };
  unsigned char* buf = (unsigned char*)xmalloc(chunk);
  int last = -1;  // the byte written last, for squeezing
  ssize_t n;
  while ((n = safe_read(0, buf, chunk)) > 0) {
    size_t kept = (size_t)n;
    if (!del && !squeeze) {
      map_bytes(buf, kept, map);
    } else {
      kept = 0;
      for (ssize_t i = 0; i < n; i++) {
        unsigned char c = buf[i];
        if (deleted[c]) continue;
        c = map[c];
        if (squeezed[c] && c == last) continue;
        buf[kept++] = c;
        last = c;
      }
    }
    if (full_write(1, buf, kept) != (ssize_t)kept) {
      perror_msg("write error");
      break;
    }
  }
  if (n < 0) perror_msg("read error");
  free(buf);
  return n != 0;
}
