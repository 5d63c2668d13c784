// HTTP header lines and lengths, for the client and the server.
#include "core/http.h"
#include "core/options.h"

// Splits a header line into name and value within the caller's buffer, copying nothing, and reads
// decimal lengths that fit int64_t. A name runs as far as is_token_char allows.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c)) return true;
  for (const char* p = "!#$%&'*+-.^_`|~"; *p; p++)
    if (c == *p) return true;
  return false;
}

header_line parse_header(char* line, size_t len) {
  size_t i = 0;
  while (i < len && line[i] == '\r') i++;
  if (i == len) return {header_line::end, {}, {}};
  size_t name_start = i;
  for (; i < len && is_token_char(line[i]); i++)
    if (line[i] >= 'A' && line[i] <= 'Z') line[i] = (char)(line[i] - 'A' + 'a');
  // A blank is no token character, so "Host : x" is bad, like a line that starts with a blank.
  if (i == name_start || i == len || line[i] != ':') return {header_line::bad, {}, {}};
  view name{line + name_start, i - name_start};
  i++;
  while (i < len && is_http_blank(line[i])) i++;
  size_t end = i;
  while (end < len && line[end] != '\r' && line[end] != '\n') end++;
  while (end > i && is_http_blank(line[end - 1])) end--;
  return {header_line::field, name, {line + i, end - i}};
}

bool parse_length(view text, int64_t& value) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    // Tested before multiplying: after 922337203685477580 a 7 still fits, but for an 8 the limit
    // is 922337203685477579.
    if (!is_digit(c) || v > (uint64_t)(INT64_MAX - (c - '0')) / 10) return false;
    v = v * 10 + (uint64_t)(c - '0');
  }
  value = (int64_t)v;
  return true;
}
