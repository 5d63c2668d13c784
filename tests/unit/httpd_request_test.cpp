// httpd's parsers at their edges: request heads refused and taken, paths
// decoded or refused, ranges, dates and basic credentials.
#include <gtest/gtest.h>
#include <string>
#include "net/httpd_request.h"

namespace {

// Feeds literal text to httpd's parsers and compares the status, the views or the decoded text
// with what each row expects. Request heads go through parse, which holds the text in storage that
// outlives the call, and str turns the resulting views into strings that compare by content. Paths
// and credentials are decoded into fixed-size text buffers instead, so those tests also cover
// output that does not fit.
std::string str(view v) { return std::string(v.ptr, v.len); }

// The head moves into a static string because views in r may point into it after parse_request
// returns. The next call replaces that string, so read r before parsing again.
int parse(std::string head, http_request& r) {
  static std::string keep;
  keep = std::move(head);
  return parse_request(keep.data(), keep.size(), r);
}

TEST(httpd_request, heads) {
  struct {
    const char* head;
    int status;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\n", 0},
      {"\r\nGET / HTTP/1.0\n", 0},  // an empty line first, bare line feeds
      {"GET / HTTP/1.1\r\n", 400},  // no Host
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n", 400},
      {"GET  / HTTP/1.0\r\n", 400},
      {"GET /\r\n", 400},
      {"GET / HTTP/2.0\r\n", 505},
      {"GET / HTTP/1.0 x\r\n", 400},
      {"GET a HTTP/1.0\r\n", 400},
      {"GET /\x01 HTTP/1.0\r\n", 400},
      {"G(T / HTTP/1.0\r\n", 400},
      {"GET / HTTP/1.0\r\nX: a\r\n folded\r\n", 400},
      {"GET / HTTP/1.0\r\nBad Name: a\r\n", 400},
      {"POST / HTTP/1.0\r\nContent-Length: 5\r\nContent-Length: 6\r\n", 400},
      {"POST / HTTP/1.0\r\nContent-Length: 5\r\nContent-Length: 5\r\n", 0},
      {"POST / HTTP/1.0\r\nContent-Length: -1\r\n", 400},
      {"POST / HTTP/1.0\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n", 400},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\n", 400},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.head);
    // A new request for each row keeps fields of an earlier head out of the next.
    http_request r;
    EXPECT_EQ(c.status, parse(c.head, r));
  }
  http_request r;
  ASSERT_EQ(0, parse("GET http://h:1/a%20b?x=1#f HTTP/1.1\r\nHOST: h:1\r\nConnection: Upgrade, Close\r\n"
                     "X_Under: u\r\nRange: bytes=1-2\r\n",
                     r));
  // Scheme and authority are dropped from an absolute URL. The path stays percent-encoded at this
  // stage, and "#f" is kept as part of the query.
  EXPECT_EQ("/a%20b", str(r.path));
  EXPECT_EQ("x=1#f", str(r.query));
  EXPECT_EQ("h:1", str(r.host));
  // HTTP/1.1 keeps connections open by default, so false must come from "Close", found as second
  // item of the list and whatever its case.
  EXPECT_FALSE(r.keep_alive);
  // HOST, Connection, X_Under and Range make four; index 2 is X_Under, whose name comes out in
  // lower case.
  EXPECT_EQ(4u, r.field_count);
  EXPECT_EQ("x_under", str(r.fields[2].name));
  EXPECT_EQ("bytes=1-2", str(r.range));
  ASSERT_EQ(0, parse("GET http://c?x=1 HTTP/1.1\r\nHost: h\r\n", r));  // an absolute URL without a path
  EXPECT_EQ("/", str(r.path));
  EXPECT_EQ("x=1", str(r.query));
  ASSERT_EQ(0, parse("GET / HTTP/1.0\r\nConnection: keep-alive\r\n", r));
  EXPECT_TRUE(r.keep_alive);
  // 65 short fields make a head of just 406 bytes, yet the answer is 431, not the 400 of a
  // malformed head.
  std::string many = "GET / HTTP/1.0\r\n";
  for (int i = 0; i < 65; i++) many += "X: y\r\n";
  EXPECT_EQ(431, parse(many, r));
}

TEST(httpd_request, paths) {
  struct {
    const char* path;
    const char* decoded;  // null: refused
  } cases[] = {
      {"/", "/"},
      {"/a/b", "/a/b"},
      {"/a/b/", "/a/b/"},
      {"//a///b", "/a/b"},
      {"/./a/./", "/a/"},
      {"/a%20b%2Fc", nullptr},  // an encoded '/' would join two segments
      {"/%41%62", "/Ab"},
      {"/a/..", nullptr},
      {"/a/../b", nullptr},
      {"/%2e%2E/x", nullptr},
      {"/.%2e", nullptr},
      {"/...", "/..."},
      {"/a%00b", nullptr},
      {"/a%", nullptr},
      {"/a%4", nullptr},
      {"/a%g0", nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    text_buffer<64> out;
    bool ok = decode_path(c.path, out);
    EXPECT_EQ(c.decoded != nullptr, ok);
    // A refused row has a null decoded text, which must not reach the string comparison.
    if (ok && c.decoded) {
      EXPECT_EQ(c.decoded, str(out.str()));
    }
  }
  // Eleven characters cannot fit here: the path has to be refused, not cut short.
  text_buffer<8> small;
  EXPECT_FALSE(decode_path("/abcdefghij", small));
}

TEST(httpd_request, ranges) {
  struct {
    const char* value;
    int64_t size;
    range_kind kind;
    int64_t first, last;
  } cases[] = {
      {"bytes=0-9", 100, range_kind::part, 0, 9},
      {"bytes=90-200", 100, range_kind::part, 90, 99},
      {"bytes=10-", 100, range_kind::part, 10, 99},
      {"bytes=-10", 100, range_kind::part, 90, 99},
      {"bytes=-200", 100, range_kind::part, 0, 99},
      {"bytes=100-", 100, range_kind::unsatisfiable, 0, 0},
      {"bytes=-0", 100, range_kind::unsatisfiable, 0, 0},
      {"bytes=0-", 0, range_kind::unsatisfiable, 0, 0},
      {"bytes=5-4", 100, range_kind::whole, 0, 0},
      {"bytes=0-1,5-6", 100, range_kind::whole, 0, 0},
      {"items=0-1", 100, range_kind::whole, 0, 0},
      {"bytes=99999999999999999999-", 100, range_kind::whole, 0, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.value);
    int64_t first = 0, last = 0;
    // The last offset is inclusive: with size 100, "-10" means 100 - 10 = 90 to 99, and "90-200"
    // is cut to 99. A start at or past the end is unsatisfiable, while malformed, multiple or
    // overflowing ranges count as whole.
    EXPECT_EQ(c.kind, parse_range(c.value, c.size, first, last));
    if (c.kind == range_kind::part) {
      EXPECT_EQ(c.first, first);
      EXPECT_EQ(c.last, last);
    }
  }
}

TEST(httpd_request, dates_and_credentials) {
  time_t when;
  ASSERT_TRUE(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT", when));
  EXPECT_EQ(784111777, when);
  text_buffer<64> out;
  // Formatting the parsed time must give back the same text, so both directions agree on GMT.
  add_http_date(out, when);
  EXPECT_EQ("Sun, 06 Nov 1994 08:49:37 GMT", str(out.str()));
  EXPECT_FALSE(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT", when));
  EXPECT_FALSE(parse_http_date("Sun, 06 Nox 1994 08:49:37 GMT", when));
  EXPECT_FALSE(parse_http_date("Sun, 06 Nov 1994 25:49:37 GMT", when));

  text_buffer<64> user;
  // Twelve base64 characters give the nine bytes "user:pw x"; a space in the password is kept.
  EXPECT_TRUE(decode_basic_credentials("Basic dXNlcjpwdyB4", user));
  EXPECT_EQ("user:pw x", str(user.str()));
  EXPECT_TRUE(decode_basic_credentials("basic dTpw", user));  // no padding
  EXPECT_EQ("u:p", str(user.str()));
  EXPECT_FALSE(decode_basic_credentials("Basic dXNlcg==", user));   // no colon
  EXPECT_FALSE(decode_basic_credentials("Basic dTpwAA==", user));   // a NUL
  EXPECT_FALSE(decode_basic_credentials("Basic d!Rw", user));
  EXPECT_FALSE(decode_basic_credentials("Bearer dTpw", user));
  // The same nine bytes exceed this buffer, so decoding must fail.
  text_buffer<4> small;
  EXPECT_FALSE(decode_basic_credentials("Basic dXNlcjpwdyB4", small));
}

}  // namespace
