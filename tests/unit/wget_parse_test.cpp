// wget's parsers on the texts the command line cannot easily reach: URL
// pieces, chunk sizes and ranges at their limits, status and header lines.
#include <gtest/gtest.h>
#include <string>
#include "net/wget_parse.h"

namespace {

// Copies exactly len bytes, so the view needs no terminating NUL, and gtest can compare and print
// the result.
std::string str(view v) { return std::string(v.ptr, v.len); }

TEST(wget_parse, split_url) {
  struct {
    const char* url;
    const char *host, *path, *user;
    bool ftp;
  } cases[] = {
      {"http://h/a/b", "h", "a/b", nullptr, false},
      {"http://h", "h", "", nullptr, false},
      {"http://h:81?x=1/y", "h:81", "?x=1/y", nullptr, false},
      {"http://h#f/g", "h", "#f/g", nullptr, false},
      {"http://h/p#f?q", "h", "p#f?q", nullptr, false},
      {"ftp://u:p:w@x@[::1]:21/f", "[::1]:21", "f", "u:p:w@x", true},
      {"http://@h/", "h", "", "", false},
  };
  // The host ends at the first '/', '?' or '#'. Only a '/' is dropped there, so "h:81?x=1/y" gives
  // host "h:81" and path "?x=1/y". The user part ends at the last '@' before the host, which lets
  // a password contain one.
  for (auto& c : cases) {
    SCOPED_TRACE(c.url);
    // split_url takes a writable buffer, so the literal is copied; the copy stays alive while the
    // fields of u are read.
    std::string text = c.url;
    parsed_url u;
    ASSERT_TRUE(split_url(text.data(), u));
    EXPECT_STREQ(c.host, u.host);
    EXPECT_STREQ(c.path, u.path);
    if (c.user) EXPECT_STREQ(c.user, u.user);
    else EXPECT_EQ(nullptr, u.user);
    EXPECT_EQ(c.ftp, u.is_ftp);
  }
  for (std::string bad : {"HTTP://h/", "http:/h", "ftp:h", "https:/h", ""}) {
    parsed_url u;
    EXPECT_FALSE(split_url(bad.data(), u)) << bad;
  }
  // https only where TLS is built in.
  std::string https = "https://h:8443/p";
  parsed_url u;
  // Without TLS the split must fail, so the fields are checked only when TESSERA_TLS is set.
  EXPECT_EQ((bool)TESSERA_TLS, split_url(https.data(), u));
  if (TESSERA_TLS) {
    EXPECT_STREQ("h:8443", u.host);
    EXPECT_STREQ("p", u.path);
    EXPECT_TRUE(u.is_https && !u.is_ftp);
  }
}

TEST(wget_parse, numbers_at_their_limits) {
  struct {
    const char* text;
    // Which parser accepts the text: length reads decimal, chunk reads hex. Only "0" suits both,
    // so one value column is enough.
    bool length, chunk;
    int64_t value;
  } cases[] = {
      {"0", true, true, 0},
      {"9223372036854775807", true, false, INT64_MAX},
      {"9223372036854775808", false, false, 0},
      {"7fffffffffffffff", false, true, INT64_MAX},
      {"8000000000000000", true, false, 8000000000000000},
      {"1A;name=value", false, true, 26},
      {"1a \t\r", false, true, 26},
      {"", false, false, 0},
      {"-1", false, false, 0},
      {"+1", false, false, 0},
      {" 1", false, false, 0},
      {"1 2", false, false, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    // -7 is a marker no row expects as a result: a parser that rejects its text must leave v
    // untouched.
    int64_t v = -7;
    EXPECT_EQ(c.length, parse_length(c.text, v));
    EXPECT_EQ(c.length ? c.value : -7, v);
    // Reset, because a successful parse_length has overwritten the marker.
    v = -7;
    EXPECT_EQ(c.chunk, parse_chunk_size(c.text, v));
    EXPECT_EQ(c.chunk ? c.value : -7, v);
  }
}

TEST(wget_parse, content_range) {
  struct {
    const char* text;
    bool ok;
    int64_t first;
  } cases[] = {
      {"bytes 5-9/10", true, 5},
      {"bytes 2147483653-2147483657/2147483658", true, 2147483653LL},
      {"Bytes 0-0/*", true, 0},
      {"bytes 5-9/9", false, 0},
      {"bytes 9-5/10", false, 0},
      {"bytes */10", false, 0},
      {"bytes 5-9/10x", false, 0},
      {"items 5-9/10", false, 0},
      {"bytes5-9/10", false, 0},
  };
  for (auto& c : cases) {
    int64_t first = -1;
    EXPECT_EQ(c.ok, parse_content_range(c.text, first)) << c.text;
    // On failure first is not checked, so its value is left open here.
    if (c.ok) {
      EXPECT_EQ(c.first, first) << c.text;
    }
  }
}

TEST(wget_parse, status_and_header_lines) {
  EXPECT_EQ(200, http_status("HTTP/1.1 200 OK\r"));
  EXPECT_EQ(404, http_status("HTTP/1.0  \t404"));
  EXPECT_EQ(0, http_status("garbage"));
  // A line that is no status line gives 0; one with a negative or overflowing code gives -1.
  EXPECT_EQ(-1, http_status("HTTP/1.1 -200 OK"));
  EXPECT_EQ(-1, http_status("HTTP/1.1 99999999999999999999 OK"));

  text_buffer<64> line, end, bad, empty_value;
  line.add("Content-TYPE: \t text/plain \t\r");
  header_line h = parse_header(line);
  EXPECT_EQ(header_line::field, h.kind);
  EXPECT_EQ("content-type", str(h.name));
  EXPECT_EQ("text/plain", str(h.value));
  // Carriage returns alone count as the blank line that ends the headers.
  end.add("\r\r"), bad.add("Bad Name: x"), empty_value.add("x-y.z:");
  EXPECT_EQ(header_line::end, parse_header(end).kind);
  EXPECT_EQ(header_line::bad, parse_header(bad).kind);
  h = parse_header(empty_value);
  EXPECT_EQ(header_line::field, h.kind);
  EXPECT_EQ("", str(h.value));
}

TEST(wget_parse, ftp_lines) {
  EXPECT_TRUE(ftp_final_line("230 In"));
  EXPECT_FALSE(ftp_final_line("230-More"));
  EXPECT_FALSE(ftp_final_line(" 230 In"));
  EXPECT_FALSE(ftp_final_line("230"));
  std::string pasv = "227 Entering Passive Mode (10,1,2,3,117,85).";
  // The port comes from the last two of the six numbers, high byte first: 117 * 256 + 85 = 30037.
  EXPECT_EQ(117 * 256 + 85, pasv_port(pasv.data()));
  std::string no_comma = "227 (117)";
  EXPECT_EQ(-1, pasv_port(no_comma.data()));
  // The cut falls before the escape byte, so the printable "[2J" after it is dropped too.
  EXPECT_EQ("ab", str(until_control(view("ab\x1b[2J"))));
}

}  // namespace
