// The dump-format engine behind hexdump: format strings describe how one
// block of input is printed; every format string is applied to every
// block, and the block size is the largest format's byte count.
//
//   dump_state d;
//   dump_add_format(d, "\"%07.7_ax \" 8/2 \"%04x \" \"\\n\"");
//   int status = dump_run(d, files);
//   d.release();
#pragma once
#include <stdint.h>
#include "core/growable.h"

// One conversion of a unit: a literal text before it (only the unit's
// first conversion has one), the conversion itself and the literal text
// after it up to the next '%'.
struct dump_conv {
  enum kind_t : uint8_t {
    text, address, blank, escaped, character, floating, signed_int, printable, string, named, unsigned_int,
  } kind;
  char conv;          // the printf conversion letter: d o x X u e f ... c s
  char flags[6];      // of "#-+ 0", each at most once, NUL-terminated
  uint16_t width;
  int32_t precision;  // -1 when none
  uint32_t bytes;     // input bytes it takes
  const char* pre;    // literal text before the conversion
  uint32_t pre_len;
  const char* post;   // literal text after it
  uint32_t post_len;
  bool hide_last;     // post's last byte is white space, hidden on the last iteration
  char printf_format[24];  // the printf format of its usual output, built from the pieces above
};

struct dump_unit {
  uint32_t first_conv, conv_count;  // into dump_state::convs, after splitting
  uint32_t iterations;              // 1 unless given
  bool explicit_iterations;
  bool end_address;                 // holds %_A: printed only at the end
  uint32_t bytes;                   // given byte count, or the sum of its conversions'
  char* text;                       // the format text, escapes converted
  uint32_t format;                  // its format string
};

struct dump_format {
  char* text;  // a copy of the format string, for messages
  uint32_t first_unit, unit_count;
  uint64_t size;  // bytes of input one application takes
};

struct dump_state {
  uint64_t skip = 0;     // bytes to skip first
  int64_t length = -1;   // bytes still to show; -1: all
  int dup_mode = 2;      // 0 show all (-v), 2 none shown yet, 3 last one shown, 1 inside a "*" run
  bool canonical = false;  // the formats are exactly those of -C: a table prints full blocks
  // od's rules: a final partial block shows only its data and never as
  // "*", %d of one byte is signed, the end address shows even at 0, and
  // "-" names standard input.
  bool od_rules = false;
  growable_array<dump_format> formats;
  growable_array<dump_unit> units;
  growable_array<dump_conv> convs;
  int end_unit = -1;     // the unit with the end address (%_A), the last one seen
  int status = 0;

  void release();
};

// Parses one format string; dies with "bad format {%s}" on a syntax error.
void dump_add_format(dump_state& d, const char* format);
// Splits the units into conversions (dying on a bad one) and prints the
// files, or standard input when files is empty, as one input. Returns
// the exit status: 1 when a file could not be opened.
int dump_run(dump_state& d, char** files);
