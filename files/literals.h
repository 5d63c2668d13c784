// The literal texts that a regular expression requires, so that grep can
// search a whole block for them before it runs the expression on a line.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "core/growable.h"

// For each top-level alternative of the regular expression (basic, or
// extended when asked), the longest run of plain characters that every
// match of that alternative holds, appended to texts with a NUL after
// each. False when some alternative has none (then no text is required
// of a match). *exact is set when every alternative is its text alone,
// so that holding one of the texts is matching. Never wrong in the
// other direction: a text it cannot be sure of is left out.
bool required_literals(const char* re, bool extended, byte_string& texts, bool* exact);

// Which of the 256 bytes a position of a pattern accepts.
struct byte_set {
  uint64_t bits[4];
  bool has(unsigned char c) const { return bits[c >> 6] >> (c & 63) & 1; }
  void add(unsigned char c) { bits[c >> 6] |= 1ull << (c & 63); }
};

// When every match of the regular expression has the same length and
// the expression is only a row of positions, each a plain character,
// '.', a bracket expression or one of those repeated an exact number of
// times ("[0-9]\{3\}-x"), the set of each position goes to sets (at most
// max of them) and their number to *len: a line matches exactly when
// some place of it has a byte of each set in turn. False for any other
// expression. A newline is in no set.
bool fixed_length_sets(const char* re, bool extended, bool icase, byte_set* sets, size_t max, size_t* len);
