// httpd's request parsers, on a request head.
//
// Input: the bytes of a head, as a client would send them. It is parsed
// as a request; when taken, its path is decoded, its Range read against
// the head's own length as a file size, its If-Modified-Since as a date
// and its Authorization as basic credentials. Whatever the parser hands
// on must lie within the head (the path of "http://host" is "/"), and a decoded path must start with '/'
// and hold no NUL byte and no ".." segment.
#include <stdlib.h>
#include <string.h>
#include "net/httpd_request.h"
#include "tests/fuzz/fuzz_input.h"

static bool within(view v, const char* buf, size_t size) {
  return v.empty() || (v.ptr >= buf && v.end() <= buf + size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  char* head = (char*)malloc(size ? size : 1);
  memcpy(head, data, size);
  http_request r;
  int status = parse_request(head, size, r);
  FUZZ_CHECK(status == 0 || status == 400 || status == 431 || status == 505);
  if (status == 0) {
    FUZZ_CHECK((within(r.path, head, size) || r.path.equals("/")) && within(r.query, head, size) &&
               within(r.host, head, size));
    FUZZ_CHECK(!r.path.empty() && r.path[0] == '/');
    FUZZ_CHECK(r.field_count <= http_request::max_fields);
    for (uint32_t i = 0; i < r.field_count; i++)
      FUZZ_CHECK(within(r.fields[i].name, head, size) && within(r.fields[i].value, head, size));
    text_buffer<4096> path;
    if (decode_path(r.path, path)) {
      view p = path.str();
      FUZZ_CHECK(p.len > 0 && p[0] == '/' && !memchr(p.ptr, 0, p.len));
      for (size_t start = 1; start <= p.len;) {
        const char* slash = (const char*)memchr(p.ptr + start, '/', p.len - start);
        size_t end = slash ? (size_t)(slash - p.ptr) : p.len;
        view segment{p.ptr + start, end - start};
        FUZZ_CHECK(!segment.equals(".") && !segment.equals(".."));
        start = end + 1;
      }
    }
    int64_t first = -1, last = -1;
    if (parse_range(r.range, (int64_t)size, first, last) == range_kind::part)
      FUZZ_CHECK(first >= 0 && first <= last && last < (int64_t)size);
    time_t when;
    if (parse_http_date(r.if_modified_since, when)) {
      text_buffer<64> again;
      add_http_date(again, when);
    }
    text_buffer<512> credentials;
    if (decode_basic_credentials(r.authorization, credentials)) FUZZ_CHECK(credentials.str().find(':'));
  }
  free(head);
  return 0;
}
