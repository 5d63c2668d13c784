// The pieces of HTTP that the client (wget) and the server (httpd) both
// read: header lines and decimal lengths. They work on text in memory and
// end nothing, so they can be tested and fuzzed alone.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "core/text.h"
#include "core/view.h"

// One line of an HTTP header (without its line feed; a carriage return at
// its end is dropped). A field's name is a token of RFC 9110's characters,
// lower-cased in place; its value has no blanks around it. Both point into
// the line. An empty line (or carriage returns alone) is the head's end.
struct header_line {
  enum kind_t { field, end, bad } kind;
  view name, value;
};
header_line parse_header(char* line, size_t len);
inline header_line parse_header(text& line) { return parse_header(line.buf, line.len); }

// HTTP's blanks within a line: space and tab.
constexpr bool is_http_blank(char c) { return c == ' ' || c == '\t'; }

// Whether c may be part of a field's name (a token character).
bool is_token_char(char c);

// A clean unsigned decimal number below 2^63 (Content-Length, SIZE).
bool parse_length(view text, int64_t& value);
