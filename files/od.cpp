// od [-bcdovx] [-A RADIX] [-j SKIP] [-N COUNT] [-t TYPE]... [FILE]...
// Writes its input as numbers or characters, 16 bytes a line, each type
// given on a line of its own with the columns aligned, the offset in
// front and at the end. The output is made by the dump engine of hexdump
// from format strings built here.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/tessera.h"
#include "files/dump.h"

namespace {

struct od_type {
  char kind;      // a c d f o u x
  uint8_t size;   // bytes of one value
  uint8_t width;  // its digits (or characters), without the separating blank
};

// The digits a value of a kind and size takes: octal, unsigned and signed
// decimal and hexadecimal of 1, 2, 4 and 8 bytes, floating point of 4 and
// 8; characters and their names take 3.
uint8_t digits_of(char kind, int size) {
  static constexpr uint8_t octal[] = {3, 6, 11, 22}, unsigned_decimal[] = {3, 5, 10, 20},
                           signed_decimal[] = {4, 6, 11, 20}, hex[] = {2, 4, 8, 16};
  int i = size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3;
  switch (kind) {
    case 'f': return size == 4 ? 15 : 24;
    case 'o': return octal[i];
    case 'u': return unsigned_decimal[i];
    case 'd': return signed_decimal[i];
    case 'x': return hex[i];
    default: return 3;
  }
}

// Adds the types of a -t argument ("x1", "d4c", "oS", "fD", "a").
void add_types(growable_array<od_type>& types, const char* s) {
  while (*s) {
    char kind = *s++;
    if (!strchr("acdfoux", kind)) error_msg_and_die("invalid type string '%c'", kind);
    bool floating = kind == 'f';
    int size = kind == 'c' || kind == 'a' ? 1 : floating ? 8 : 4;
    if (size != 1) {
      if (*s >= '0' && *s <= '9') {
        size = (int)strtol(s, (char**)&s, 10);
      } else if (*s && strchr(floating ? "FDL" : "CSIL", *s)) {
        size = *s == 'C' ? 1 : *s == 'S' ? 2 : *s == 'I' || *s == 'F' ? 4 : *s == 'D' ? 8
             : floating ? (int)sizeof(long double) : (int)sizeof(long);
        s++;
      }
      // Floating point of 4 and 8 bytes: the engine reads no other.
      if (floating ? size != 4 && size != 8 : size != 1 && size != 2 && size != 4 && size != 8)
        error_msg_and_die("invalid type size %d", size);
    }
    types.push({kind, (uint8_t)size, digits_of(kind, size)});
  }
}

// A byte count: decimal, 0x hexadecimal or 0 octal, times b (512), k (1024) or m.
constexpr suffix_multiplier count_suffixes[] = {{"b", 512},      {"k", 1024},     {"K", 1024},
                                                {"m", 1 << 20}, {"M", 1 << 20}, {"", 0}};
uint64_t byte_count(const char* s) { return number_u64_sfx(s, 0, count_suffixes); }

}  // namespace

int od_main(int argc, char** argv) {
  dump_state d;
  growable_array<od_type> types;
  char radix = 'o';
  uint64_t skip = 0;
  int64_t length = -1;
  bool all_lines = false;
  int opt;
  // getopt rather than the bit parser: the types print in the order given.
  while ((opt = applet_getopt(argc, argv, "A:bcdj:N:ot:vx")) > 0) {
    switch (opt) {
      case 'A':
        if (!optarg[0] || optarg[1] || !strchr("doxn", optarg[0])) error_msg_and_die("invalid radix '%s'", optarg);
        radix = optarg[0];
        break;
      case 'b': add_types(types, "o1"); break;
      case 'c': add_types(types, "c"); break;
      case 'd': add_types(types, "u2"); break;
      case 'o': add_types(types, "o2"); break;
      case 'x': add_types(types, "x2"); break;
      case 't': add_types(types, optarg); break;
      case 'j': skip = byte_count(optarg); break;
      case 'N': {
        uint64_t n = byte_count(optarg);
        length = n > INT64_MAX ? INT64_MAX : (int64_t)n;
        break;
      }
      case 'v': all_lines = true; break;
      default: print_usage_and_exit();
    }
  }
  if (types.empty()) add_types(types, "o2");

  // Each line as wide as the widest type's, the extra blanks spread over
  // the narrower types' fields, so the columns of a block line up.
  int line_width = 0;
  for (const od_type& t : types) line_width = line_width > 16 / t.size * (t.width + 1) ? line_width : 16 / t.size * (t.width + 1);
  int address_width = radix == 'n' ? 0 : radix == 'x' ? 6 : 7;
  char address[32];
  snprintf(address, sizeof address, radix == 'n' ? "" : "%%0%d.%d_a%c", address_width, address_width, radix);
  bool first = true;
  for (const od_type& t : types) {
    text_buffer<64> conversion;
    if (t.kind == 'c') conversion.add("%3_c");
    else if (t.kind == 'a') conversion.add("%3_u");
    else conversion.addf(t.kind == 'o' || t.kind == 'x' ? "%%0%d%c" : "%%%d%c", t.width, t.kind == 'f' ? 'e' : t.kind);
    // The spare blanks of a narrower type, spread evenly over its fields
    // (the first of each share takes one), written as runs of fields with
    // the same padding.
    int fields = 16 / t.size, spare = line_width - fields * (t.width + 1);
    byte_string format;
    format.addf("\"%*s%s\"", first ? 0 : address_width, "", first ? address : "");
    auto pad = [&](int i) { return 1 + spare * (fields - i) / fields - spare * (fields - i - 1) / fields; };
    for (int i = 0, run; i < fields; i += run) {
      for (run = 1; i + run < fields && pad(i + run) == pad(i);) run++;
      format.addf(" %d/%d \"%*s%s\"", run, t.size, pad(i), "", conversion.c_str());
    }
    format.add(" \"\\n\"");
    dump_add_format(d, format.c_str());
    format.release();
    first = false;
  }
  if (radix != 'n') {
    char end_format[32];
    snprintf(end_format, sizeof end_format, "\"%%0%d.%d_A%c\\n\"", address_width, address_width, radix);
    dump_add_format(d, end_format);
  }
  types.release();
  d.skip = skip;
  d.length = length;
  d.dup_mode = all_lines ? 0 : 2;
  d.od_rules = true;
  // A skip past the end of regular files is refused before anything is
  // shown; through a pipe it shows when the input ends.
  uint64_t total = 0;
  bool all_regular = argv[optind] != nullptr;
  for (char** f = argv + optind; *f && all_regular; f++) {
    struct stat st;
    all_regular = strcmp(*f, "-") != 0 && stat(*f, &st) == 0 && S_ISREG(st.st_mode);
    total += all_regular ? (uint64_t)st.st_size : 0;
  }
  if (all_regular && skip > total) error_msg_and_die("cannot skip past end of combined input");
  int status = dump_run(d, argv + optind);
  if (d.skip) {
    error_msg("cannot skip past end of combined input");
    status = 1;
  }
  d.release();
  return status;
}
