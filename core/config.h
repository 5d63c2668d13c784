// Line tokenizer for configuration files (/etc/inittab, hostname -F).
#pragma once
#include <stdio.h>

struct config_parser {
  FILE* stream;
  char* line;
  unsigned line_number;
};

// Flag word of config_read: bits 0-7 maximum fields, bits 8-15 minimum.
enum : unsigned {
  collapse_delimiters = 1u << 16,
  trim_delimiters = 1u << 17,
  greedy_last_field = 1u << 18,
  die_on_bad_line = 1u << 20,
};
constexpr unsigned config_fields(unsigned max, unsigned min) { return max | (min << 8); }

config_parser* config_open(const char* path, FILE* (*opener)(const char*));
// Fields of the next accepted line (at least 1), or 0 at the end. The
// first character of delims is the comment character (NUL: none).
int config_read(config_parser* parser, char** fields, unsigned flags, const char* delims);
void config_close(config_parser* parser);
