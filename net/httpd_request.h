// httpd's parsers of outside input: the request head, the path of its
// target, Range and HTTP dates. They work on text in memory and end
// nothing, so they can be tested and fuzzed alone.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <time.h>
#include "core/http.h"
#include "core/text.h"
#include "core/view.h"

struct http_field {
  view name, value;  // the name lower-cased
};

struct http_request {
  enum { max_fields = 64 };
  view method, target, version;  // the request line's three words
  view line;                     // the request line itself, for the log
  view path;                     // the target's path as sent (still encoded), from its '/'
  view query;                    // what follows its '?' (empty when none)
  bool has_query = false;
  bool http11 = false;           // HTTP/1.1 (or a later 1.x)
  bool keep_alive = false;       // what the version and Connection ask for
  bool chunked = false;          // Transfer-Encoding: chunked
  int64_t content_length = -1;   // -1: none given
  view host, range, if_modified_since, if_range, content_type, authorization, expect;
  http_field fields[max_fields];
  uint32_t field_count = 0;
};

// Parses a request head: the request line and the header lines, each
// ended by "\n" or "\r\n", without the empty line that ends the head.
// Changes the text in place (the fields' names are lower-cased). 0, or
// the status to refuse the request with: 400 for a malformed head, 431
// for too many fields, 505 for a version other than HTTP/1.x.
int parse_request(char* head, size_t len, http_request& request);

// The path of a target (from its '/', before any '?') decoded into OUT:
// %XX escapes decoded, empty and "." segments dropped. False for a bad
// escape, a NUL byte, a ".." segment (even encoded) or a path that does
// not fit. OUT then starts with '/' and ends in '/' when the path did.
bool decode_path(view path, text& out);

// The first and last byte of the single range of a Range value
// ("bytes=A-B", "bytes=A-", "bytes=-N") in a file of SIZE bytes. A value
// that is not one range of bytes is passed over (the whole file).
enum class range_kind { whole, part, unsatisfiable };
range_kind parse_range(view value, int64_t size, int64_t& first, int64_t& last);

// An HTTP date in the form of RFC 1123 ("Sun, 06 Nov 1994 08:49:37 GMT").
bool parse_http_date(view text, time_t& when);
// The same form, for Date and Last-Modified.
void add_http_date(text& out, time_t when);

// The "user:password" of an Authorization value "Basic BASE64" into OUT;
// false for another scheme, bad base64, a NUL or control byte, no colon
// or credentials longer than OUT holds.
bool decode_basic_credentials(view authorization, text& out);

// Whether a comma-separated list of tokens (Connection) holds TOKEN, in
// any case.
bool has_token(view list, view token);
