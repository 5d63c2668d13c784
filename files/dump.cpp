// The dump-format engine: parsing format strings into units and
// conversions, reading the input as blocks and printing them.
//
// A user's format never reaches printf as given: each conversion is kept
// as its parsed pieces (flags, width, precision, letter) and the printf
// format is built from them with the argument type it needs.
#include "files/dump.h"
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/tessera.h"

namespace {

// The letters here and the bytes in escape_bytes are parallel: index i in one goes with index i in
// the other. dump_add_format maps letter to byte and the escaped conversion maps byte to letter,
// so the two strings must change together.
constexpr char escape_letters[] = "abfnrtv";
constexpr char escape_bytes[] = "\a\b\f\n\r\t\v";
// Names for the bytes 0 to 31, in byte order and separated by NULs, so that nth_string can take
// the byte itself as index. 127 is not in the table; print_value handles it apart.
constexpr char unit_names[] =
    "nul\0soh\0stx\0etx\0eot\0enq\0ack\0bel\0bs\0ht\0lf\0vt\0ff\0cr\0so\0si\0"
    "dle\0dc1\0dc2\0dc3\0dc4\0nak\0syn\0etb\0can\0em\0sub\0esc\0fs\0gs\0rs\0us\0";
// Widths and precisions are kept below this.
constexpr uint32_t max_width = 65535;
// No block may be larger: a format asking for more is refused.
constexpr uint64_t max_block = 1u << 24;

// NUL is not blank, so the loops that skip blanks stop at the end of a format string.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

[[noreturn]] void bad_format(const char* format) { error_msg_and_die("bad format {%s}", format); }

// Digits at *p as a number (saturated, so a huge count cannot wrap).
uint32_t read_count(const char*& p) {
  uint64_t v = 0;
  while (isdigit((unsigned char)*p)) {
    v = v * 10 + (uint64_t)(*p++ - '0');
    // v is at most UINT32_MAX before each step, so ten times it plus a digit fits in 64 bits.
    // "5000000000" gives 4294967295.
    if (v > UINT32_MAX) v = UINT32_MAX;
  }
  return (uint32_t)v;
}

}  // namespace

// Parses a sequence of units of the form [iterations][/bytes]"text". 8/2 "%04x " becomes a unit
// with 8 iterations, 2 bytes and the quoted text. The text is only split into conversions later,
// by dump_run.
void dump_add_format(dump_state& d, const char* format) {
  dump_format& f = d.formats.push();
  f.text = xstrdup(format);
  // Units are found by index and count, not by pointer, because the array may move as it grows.
  // Those of one format are consecutive.
  f.first_unit = d.units.size();
  const char* p = format;
  for (;;) {
    while (is_blank(*p)) p++;
    if (!*p) break;
    dump_unit u = {};
    u.iterations = 1;
    u.format = d.formats.size() - 1;
    // The count must be followed by a blank or a slash, and that one character is stepped over
    // with the blanks after it. An explicit count also keeps dump_run from stretching the unit to
    // fill the block.
    if (isdigit((unsigned char)*p)) {
      u.iterations = read_count(p);
      u.explicit_iterations = true;
      if (!is_blank(*p) && *p != '/') bad_format(format);
      for (p++; is_blank(*p);) p++;
    }
    // Reached with a slash when no iteration count was given ("/2") or when a blank stood before
    // the slash ("8 /2"). In "8/2" the slash is already consumed.
    if (*p == '/')
      for (p++; is_blank(*p);) p++;
    // A count of 0 is the same as none: split_unit then takes the sum of the conversions' sizes.
    if (isdigit((unsigned char)*p)) {
      u.bytes = read_count(p);
      if (!is_blank(*p)) bad_format(format);
      for (p++; is_blank(*p);) p++;
    }
    if (*p != '"') bad_format(format);
    // The text, escapes converted: never longer than what it came from.
    const char* start = ++p;
    char* out = u.text = (char*)xmalloc(strlen(start) + 1);
    for (; *p && *p != '"'; p++) {
      // An unknown escape stands for the character itself, so \" puts a quote in the text without
      // ending it. A backslash that is the string's last character is copied as it is.
      if (*p == '\\' && p[1]) {
        p++;
        const char* e = strchr(escape_letters, *p);
        *out++ = e ? escape_bytes[e - escape_letters] : *p;
      } else {
        *out++ = *p;
      }
    }
    *out = 0;
    // The unit is not in d.units yet, so its text is still owned here.
    if (*p != '"') {
      free(u.text);
      bad_format(format);
    }
    p++;
    d.units.push(u);
    f.unit_count++;
  }
}

namespace {

// Decimal digits, without the cost of a formatted print.
void add_number(text& t, unsigned v) {
  // A 32-bit number has at most ten digits. They are made from the lowest up and added in reverse;
  // the do loop makes 0 come out as "0", which a precision of zero needs.
  char digits[12];
  int n = 0;
  do digits[n++] = (char)('0' + v % 10);
  while (v /= 10);
  while (n) t.add(digits[--n]);
}

// "%" and the conversion's flags, width and precision, then the length
// modifier and letter given: a format built here, never the user's text.
void make_printf_format(text& printf_format, const dump_conv& c, const char* length, char letter) {
  // Only the flags the C standard defines for the letter.
  const char* allowed = letter == 'c' || letter == 's' ? "-" : strchr("di", letter) ? "-+ 0" : strchr("ouxX", letter) ? "-#0" : "-+ #0";
  printf_format.add('%');
  // Flags the letter does not allow are dropped silently: "%#5d" becomes "%5lld", since '#' has no
  // defined meaning for d.
  for (const char* f = c.flags; *f; f++)
    if (strchr(allowed, *f)) printf_format.add(*f);
  if (c.width) add_number(printf_format, c.width);
  if (c.precision >= 0 && letter != 'c') add_number(printf_format.add('.'), (unsigned)c.precision);
  printf_format.add(length).add(letter);
}

// Splits one unit's text into conversions.
void split_unit(dump_state& d, uint32_t index) {
  dump_unit& u = d.units[index];
  u.first_conv = d.convs.size();
  const char* s = u.text;
  bool given_bytes = u.bytes != 0;
  uint32_t sum = 0, counted = 0;
  for (;;) {
    dump_conv c = {};
    c.precision = -1;
    c.pre = s;
    const char* pct = strchr(s, '%');
    if (!pct) {
      c.kind = dump_conv::text;
      c.pre_len = (uint32_t)strlen(s);
      d.convs.push(c);
      break;
    }
    c.pre_len = (uint32_t)(pct - s);
    // Flags, width and precision; with a byte count a '.' may stand anywhere.
    const char* p = pct + 1;
    const char* skipped = given_bytes ? ".#-+ 0123456789" : "#-+ 0123456789";
    bool in_precision = false;
    uint32_t nflags = 0, width = 0, precision = 0;
    for (;; p++) {
      if (!given_bytes && *p == '.' && isdigit((unsigned char)p[1])) {
        in_precision = true;
        continue;
      }
      if (!*p || !strchr(skipped, *p)) break;
      if (*p == '.') {
        in_precision = true, precision = 0;
      } else if (isdigit((unsigned char)*p) && (in_precision || *p != '0' || width)) {
        uint32_t& n = in_precision ? precision : width;
        n = n * 10 + (uint32_t)(*p - '0');
        if (n > max_width) n = max_width;
      } else if (!strchr(c.flags, *p) && nflags < sizeof c.flags - 1) {
        c.flags[nflags++] = *p;
      }
    }
    c.width = (uint16_t)width;
    if (in_precision) c.precision = (int32_t)precision;
    const char* letter = p;
    char ch = *p;
    if (ch == 'l' && p[1] && strchr("diouxX", p[1])) ch = *++p;
    if (ch == 'c') {
      c.kind = dump_conv::character, c.conv = 'c';
    } else if (ch && strchr("di", ch)) {
      c.kind = dump_conv::signed_int, c.conv = ch;
    } else if (ch && strchr("ouxX", ch)) {
      c.kind = dump_conv::unsigned_int, c.conv = ch;
    } else if (ch && strchr("eEfgG", ch)) {
      c.kind = dump_conv::floating, c.conv = ch;
    } else if (ch == 's') {
      c.kind = dump_conv::string, c.conv = 's';
      uint32_t n = given_bytes ? u.bytes : c.precision > 0 ? (uint32_t)c.precision : 0;
      if (!n) error_msg_and_die("%%s requires a precision or a byte count");
      // At most the byte count, whatever precision the text gives.
      if (c.precision < 0 || (uint32_t)c.precision > n) c.precision = (int32_t)n;
      c.bytes = n;
    } else if (ch == '_' && (p[1] == 'A' || p[1] == 'a') && p[2] && strchr("dox", p[2])) {
      c.kind = dump_conv::address, c.conv = p[2];
      if (p[1] == 'A') d.end_unit = (int)index, u.end_address = true;
      p += 2;
    } else if (ch == '_' && p[1] == 'c') {
      c.kind = dump_conv::escaped, c.conv = 'c', p++;
    } else if (ch == '_' && p[1] == 'p') {
      c.kind = dump_conv::printable, c.conv = 'c', p++;
    } else if (ch == '_' && p[1] == 'u') {
      c.kind = dump_conv::named, c.conv = 'c', p++;
    } else {
      error_msg_and_die("bad conversion character %%%s", letter);
    }
    // The byte count: one of the kind's sizes, the first by default.
    const char* sizes = c.kind == dump_conv::signed_int || c.kind == dump_conv::unsigned_int ? "\4\2\1\10"
                        : c.kind == dump_conv::floating                                     ? "\10\4"
                        : c.kind == dump_conv::address || c.kind == dump_conv::string        ? ""
                                                                                              : "\1";
    if (*sizes) {
      if (!given_bytes) c.bytes = (uint32_t)sizes[0];
      else if (u.bytes > 8 || !strchr(sizes, (char)u.bytes))
        error_msg_and_die("bad byte count for conversion character %s", letter);
      else c.bytes = u.bytes;
    }
    if (c.kind != dump_conv::address && given_bytes && ++counted > 1)
      error_msg_and_die("byte count with multiple conversion characters");
    sum += c.bytes;
    // The printf format of its usual output, made once.
    text printf_format{c.printf_format, sizeof c.printf_format, 0, false};
    bool integer = c.kind == dump_conv::address || c.kind == dump_conv::signed_int || c.kind == dump_conv::unsigned_int;
    bool names = c.kind == dump_conv::escaped || c.kind == dump_conv::named;
    make_printf_format(printf_format, c, integer ? "ll" : "", names ? 's' : c.conv);
    c.post = ++p;
    const char* next = strchr(p, '%');
    c.post_len = (uint32_t)(next ? next - p : strlen(p));
    d.convs.push(c);
    if (!next) break;
    s = next;
  }
  u.conv_count = d.convs.size() - u.first_conv;
  if (!given_bytes) u.bytes = sum;
}

// Input bytes taken by one application of the format. A result above max_block may be only a
// partial sum, good for refusing the format and nothing else. Needs the unit sizes that split_unit
// sets.
uint64_t format_size(const dump_state& d, const dump_format& f) {
  uint64_t size = 0;
  // Each product fits in 64 bits; stopping past the limit keeps the sum from wrapping.
  for (uint32_t i = f.first_unit; i < f.first_unit + f.unit_count && size <= max_block; i++)
    size += (uint64_t)d.units[i].iterations * d.units[i].bytes;
  return size;
}

// The input: the files one after the other, after the skip.
struct dump_input {
  dump_state& d;
  char** files;
  // -1 while no input is open; fill then asks next_file for one.
  int fd = -1;
  const char* name = "stdin";
  // Set once an input has been opened, so that the end of the list means the end of the input and
  // not a turn to standard input.
  bool opened = false;
  uint64_t address = 0;  // offset of the next block

  // Opens the next input; false when none is left.
  bool next_file() {
    for (;;) {
      if (!*files) {
        if (opened) return false;
        opened = true;
        fd = 0;
      } else {
        name = *files++;
        fd = d.od_rules && strcmp(name, "-") == 0 ? 0 : open(name, O_RDONLY);
        if (fd < 0) {
          perror_msg("%s", name);
          d.status = 1;
          continue;
        }
        opened = true;
      }
      if (!d.skip) return true;
      struct stat st;
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (uint64_t)st.st_size <= d.skip) {
        d.skip -= (uint64_t)st.st_size;
        address += (uint64_t)st.st_size;
        done_with_file();
        continue;
      }
      if (lseek(fd, (off_t)d.skip, SEEK_SET) >= 0) {
        address += d.skip;
        d.skip = 0;
        return true;
      }
      if (errno != ESPIPE) perror_msg_and_die("stdin");
      // A pipe: the skipped bytes are read and dropped.
      char discard[4096];
      while (d.skip) {
        ssize_t n = safe_read(fd, discard, d.skip < sizeof discard ? (size_t)d.skip : sizeof discard);
        if (n <= 0) break;
        d.skip -= (uint64_t)n, address += (uint64_t)n;
      }
      if (!d.skip) return true;
      done_with_file();
    }
  }
  void done_with_file() {
    if (fd > 0) close(fd);
    fd = -1;
  }
  // Reads up to want bytes (fewer only at the end of the input or of -n).
  size_t fill(unsigned char* buf, size_t want) {
    if (d.length >= 0 && (uint64_t)d.length < want) want = (size_t)d.length;
    size_t got = 0;
    while (got < want) {
      if (fd < 0 && !next_file()) break;
      ssize_t n = safe_read(fd, buf + got, want - got);
      if (n > 0) {
        got += (size_t)n;
        continue;
      }
      if (n < 0) perror_msg("%s", name);
      done_with_file();
    }
    if (d.length >= 0) d.length -= (int64_t)got;
    return got;
  }
};

// Printing a block.
struct dump_printer {
  dump_state& d;
  uint64_t end_address = 0;  // just past the real data of a final partial block

  // For the cases where a conversion's stored format has the wrong letter for the value at hand:
  // the same flags, width and precision are kept with another letter.
  static void print_integer(const dump_conv& c, char letter, unsigned long long v) {
    text_buffer<32> printf_format;
    make_printf_format(printf_format, c, "ll", letter);
    printf(printf_format.c_str(), v);
  }
  static void print_char(const dump_conv& c, unsigned char ch) {
    text_buffer<32> printf_format;
    make_printf_format(printf_format, c, "", 'c');
    printf(printf_format.c_str(), ch);
  }

  // Under od's rules a byte of %d is signed, %_u names the low seven bits
  // of every byte (a blank is "sp") and a floating value takes the fewest
  // digits that read back as the same value.
  static void print_value(const dump_conv& c, const unsigned char* p, uint64_t address, bool od_rules = false) {
    unsigned char b = c.bytes ? *p : 0;  // texts and addresses take no data
    switch (c.kind) {
      case dump_conv::text: break;
      case dump_conv::blank:
        printf("%*s", (int)c.width, "");
        break;
      case dump_conv::address: printf(c.printf_format, (unsigned long long)address); break;
      case dump_conv::character: printf(c.printf_format, b); break;
      case dump_conv::printable: printf(c.printf_format, isprint(b) ? b : '.'); break;
      case dump_conv::escaped: {
        const char* e = b ? (const char*)memchr(escape_bytes, b, sizeof escape_bytes - 1) : nullptr;
        char name[4] = {'\\', b ? escape_letters[e ? e - escape_bytes : 0] : '0', 0, 0};
        if (!b || e) printf(c.printf_format, name);
        else if (isprint(b)) print_char(c, b);
        else snprintf(name, sizeof name, "%03o", b), printf(c.printf_format, name);
        break;
      }
      case dump_conv::named:
        if (od_rules) b &= 0x7f;
        if (od_rules && b == ' ') printf(c.printf_format, "sp");
        else if (od_rules && b == '\n') printf(c.printf_format, "nl");
        else if (b < 32) printf(c.printf_format, nth_string(unit_names, b));
        else if (b == 127) printf(c.printf_format, "del");
        else if (isprint(b)) print_char(c, b);
        else print_integer(c, 'x', b);
        break;
      case dump_conv::signed_int:
      case dump_conv::unsigned_int: {
        long long v = b;  // one byte: 0-255 for both kinds, unless od's rules say signed
        if (c.bytes == 1 && c.kind == dump_conv::signed_int && od_rules) {
          v = (int8_t)b;
        } else if (c.bytes == 2) {
          uint16_t x;
          memcpy(&x, p, 2);
          v = c.kind == dump_conv::signed_int ? (long long)(int16_t)x : (long long)x;
        } else if (c.bytes == 4) {
          uint32_t x;
          memcpy(&x, p, 4);
          v = c.kind == dump_conv::signed_int ? (long long)(int32_t)x : (long long)x;
        } else if (c.bytes == 8) {
          memcpy(&v, p, 8);
        }
        printf(c.printf_format, (unsigned long long)v);
        break;
      }
      case dump_conv::floating: {
        double v;
        if (c.bytes == 4) {
          float x;
          memcpy(&x, p, 4);
          v = x;
        } else {
          memcpy(&v, p, 8);
        }
        if (od_rules) {
          char shortest[32];
          for (int digits = 1; digits <= 17; digits++) {
            snprintf(shortest, sizeof shortest, "%.*g", digits, v);
            if (c.bytes == 4 ? strtof(shortest, nullptr) == (float)v : strtod(shortest, nullptr) == v) break;
          }
          printf("%*s", (int)c.width, shortest);
        } else {
          printf(c.printf_format, v);
        }
        break;
      }
      case dump_conv::string: {
        // At most the precision (never more than the byte count), up to a
        // NUL, padded to the width: written here, printf never reads the block.
        size_t n = strnlen((const char*)p, (size_t)c.precision);
        size_t pad = c.width > n ? c.width - n : 0;
        bool left = strchr(c.flags, '-');
        if (!left) printf("%*s", (int)pad, "");
        fwrite(p, 1, n, stdout);
        if (left) printf("%*s", (int)pad, "");
        break;
      }
    }
  }

  static void print_conv(const dump_conv& c, const unsigned char* p, uint64_t address, bool last, bool od_rules) {
    if (c.pre_len) fwrite(c.pre, 1, c.pre_len, stdout);
    print_value(c, p, address, od_rules);
    uint32_t post = c.post_len - (last && c.hide_last);
    if (post) fwrite(c.post, 1, post, stdout);
  }

  void print_block(const unsigned char* block, uint64_t address) {
    if (d.canonical && !end_address) return print_canonical(block, address);
    for (const dump_format& f : d.formats) {
      uint64_t at = address;
      const unsigned char* p = block;
      for (uint32_t ui = f.first_unit; ui < f.first_unit + f.unit_count; ui++) {
        const dump_unit& u = d.units[ui];
        if (u.end_address) break;
        for (uint32_t it = 0; it < u.iterations; it++) {
          bool last = it + 1 == u.iterations;
          for (uint32_t ci = u.first_conv; ci < u.first_conv + u.conv_count; ci++) {
            dump_conv& c = d.convs[ci];
            if (end_address && at >= end_address && c.kind != dump_conv::text) {
              if (d.od_rules) {
                p += c.bytes, at += c.bytes;
                continue;
              }
              c.kind = dump_conv::blank;
            }
            print_conv(c, p, at, last, d.od_rules);
            p += c.bytes, at += c.bytes;
          }
        }
      }
    }
  }

  // The -C line of a full block, from tables.
  static void print_canonical(const unsigned char* b, uint64_t address) {
    static constexpr char hex[] = "0123456789abcdef";
    // The longest line has 16 address digits and 71 other characters, 87 in all. Count again
    // before changing the layout.
    char line[96];
    char* o = line;
    // Eight digits cover addresses up to 32 bits; larger ones take as many digits as they need.
    if (address <= 0xffffffffu) {
      for (int shift = 28; shift >= 0; shift -= 4) *o++ = hex[(address >> shift) & 15];
    } else {
      o += snprintf(o, 20, "%08llx", (unsigned long long)address);
    }
    *o++ = ' ';
    for (int i = 0; i < 16; i++) {
      if ((i & 7) == 0) *o++ = ' ';
      *o++ = hex[b[i] >> 4], *o++ = hex[b[i] & 15], *o++ = ' ';
    }
    *o++ = ' ', *o++ = '|';
    for (int i = 0; i < 16; i++) *o++ = b[i] >= 0x20 && b[i] < 0x7f ? (char)b[i] : '.';
    *o++ = '|', *o++ = '\n';
    fwrite_unlocked(line, 1, (size_t)(o - line), stdout);
  }

  void print_end(uint64_t address) {
    uint64_t at = end_address ? end_address : address;
    if (d.end_unit < 0 || (!at && !d.od_rules)) return;
    const dump_unit& u = d.units[(uint32_t)d.end_unit];
    for (uint32_t ci = u.first_conv; ci < u.first_conv + u.conv_count; ci++) {
      const dump_conv& c = d.convs[ci];
      if (c.pre_len) fwrite(c.pre, 1, c.pre_len, stdout);
      if (c.kind == dump_conv::address) print_value(c, nullptr, at);
      if (c.post_len) fwrite(c.post, 1, c.post_len, stdout);
    }
  }
};

}  // namespace

int dump_run(dump_state& d, char** files) {
  for (uint32_t i = 0; i < d.units.size(); i++) split_unit(d, i);
  uint64_t block_size = 0;
  for (dump_format& f : d.formats) {
    f.size = format_size(d, f);
    if (f.size > max_block) bad_format(f.text);
    if (f.size > block_size) block_size = f.size;
  }
  for (dump_format& f : d.formats) {
    if (!f.unit_count) continue;
    dump_unit& last = d.units[f.first_unit + f.unit_count - 1];
    if (!last.explicit_iterations && last.bytes && f.size < block_size)
      last.iterations += (uint32_t)((block_size - f.size) / last.bytes);
  }
  for (const dump_unit& u : d.units) {
    if (u.iterations < 2 || !u.conv_count) continue;
    dump_conv& c = d.convs[u.first_conv + u.conv_count - 1];
    const char* text = c.post_len ? c.post : c.pre;
    uint32_t len = c.post_len ? c.post_len : c.kind == dump_conv::text ? c.pre_len : 0;
    c.hide_last = len && is_blank(text[len - 1]);
    if (c.hide_last && !c.post_len) c.post = c.pre + len - 1, c.post_len = 1, c.pre_len--;
  }

  dump_input in{d, files};
  dump_printer out{d};
  if (block_size) {
    size_t bs = (size_t)block_size;
    size_t per_chunk = bs >= 65536 ? 1 : 65536 / bs;
    unsigned char* chunk = (unsigned char*)xmalloc(per_chunk * bs);
    unsigned char* previous = (unsigned char*)xzalloc(bs);
    const unsigned char* prev = previous;
    for (;;) {
      size_t got = in.fill(chunk, per_chunk * bs);
      size_t full = got / bs;
      for (size_t i = 0; i < full; i++) {
        const unsigned char* block = chunk + i * bs;
        if (d.dup_mode == 0 || d.dup_mode == 2 || memcmp(block, prev, bs) != 0) {
          out.print_block(block, in.address);
          if (d.dup_mode) d.dup_mode = 3;
        } else {
          if (d.dup_mode == 3) fputs("*\n", stdout);
          d.dup_mode = 1;
        }
        prev = block;
        in.address += bs;
      }
      if (got < per_chunk * bs) {
        size_t rest = got - full * bs;
        if (!rest) break;
        unsigned char* block = chunk + full * bs;
        // The true end of the data, also when the block is shown as "*".
        out.end_address = in.address + rest;
        if ((d.dup_mode == 1 || d.dup_mode == 3) && !d.od_rules && memcmp(block, prev, rest) == 0) {
          if (d.dup_mode == 3) fputs("*\n", stdout);
          break;
        }
        memset(block + rest, 0, bs - rest);
        out.print_block(block, in.address);
        break;
      }
      memcpy(previous, chunk + (full - 1) * bs, bs);
      prev = previous;
    }
    free(chunk);
    free(previous);
  }
  out.print_end(in.address);
  in.done_with_file();
  return d.status;
}

// Conversions own nothing: their pre and post point into the unit texts freed here, so nothing may
// be printed from this state afterwards.
void dump_state::release() {
  for (dump_unit& u : units) free(u.text);
  for (dump_format& f : formats) free(f.text);
  formats.release();
  units.release();
  convs.release();
}
