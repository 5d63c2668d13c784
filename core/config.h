// Line tokenizer for configuration files (/etc/inittab, hostname -F).
#pragma once
#include <stdio.h>
#include "core/growable.h"
#include "core/reader.h"

struct config_parser {
  FILE* stream;
  reader in;
  byte_string line;  // the current logical line; the fields point into it
  unsigned line_number;  // physical lines read so far
};

// Flag word of config_read: the minimum number of fields (config_min),
// and these bits. The maximum is the size of the caller's field array.
enum : unsigned {
  collapse_delimiters = 1u << 16,
  trim_delimiters = 1u << 17,
  greedy_last_field = 1u << 18,
  die_on_bad_line = 1u << 20,
};
constexpr unsigned config_min(unsigned fields) { return (fields & 0xff) << 8; }

// A parser for the file that opener gives (null when it gives none).
config_parser* config_open(const char* path, FILE* (*opener)(const char*));
// Fields of the next accepted line (at least 1), or 0 at the end; fields
// past the count are null. They stay valid until the next call. The
// first character of delims is the comment character (NUL: none).
int config_read_fields(config_parser* parser, char** fields, unsigned max_fields, unsigned flags,
                       const char* delims);
template <unsigned N>
int config_read(config_parser* parser, char* (&fields)[N], unsigned flags, const char* delims) {
  static_assert(N > 0 && N < 256, "1 to 255 fields");
  return config_read_fields(parser, fields, N, flags, delims);
}
void config_close(config_parser* parser);
