// wget's HTTP reply parsers, on the lines of a reply head.
//
// Input: lines separated by '\n'. The first is read as a status line, every
// line as a header line, a Content-Length, a chunk-size line and a
// Content-Range value. A header's name must come out lower-case and its
// value without blanks around it; numbers must not be negative.
#include <stdlib.h>
#include <string.h>
#include "net/wget_parse.h"
#include "tests/fuzz/fuzz_input.h"

static bool blank(char c) { return c == ' ' || c == '\t'; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char* copy = (char*)malloc(size ? size : 1);
  memcpy(copy, data, size);
  int status = http_status(view(copy, size < 512 ? size : 512));
  FUZZ_CHECK(status >= -1 && status <= 9999);
  for (size_t start = 0; start < size;) {
    char* line = copy + start;
    char* nl = (char*)memchr(line, '\n', size - start);
    size_t len = nl ? (size_t)(nl - line) : size - start;
    start += len + 1;
    view whole(line, len);
    int64_t n;
    if (parse_length(whole, n)) FUZZ_CHECK(n >= 0);
    if (parse_chunk_size(whole, n)) FUZZ_CHECK(n >= 0);
    if (parse_content_range(whole, n)) FUZZ_CHECK(n >= 0);
    // As wget reads it: into a line buffer, cut to its size.
    text_buffer<512> header;
    header.add(whole);
    header_line h = parse_header(header);
    if (h.kind == header_line::field) {
      FUZZ_CHECK(!h.name.empty());
      for (char c : h.name) FUZZ_CHECK(is_token_char(c) && !(c >= 'A' && c <= 'Z'));
      FUZZ_CHECK(h.value.ptr >= header.buf && h.value.end() <= header.buf + header.len);
      if (!h.value.empty()) FUZZ_CHECK(!blank(h.value[0]) && !blank(h.value[h.value.len - 1]));
      FUZZ_CHECK(!h.value.find('\r') && !h.value.find('\n'));
    }
  }
  free(copy);
  return 0;
}
