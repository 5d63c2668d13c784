// wget's parsers of outside input: URLs and the lines of HTTP and FTP
// replies (header lines and lengths are core/http.h's, which the server
// shares). They work on text in memory and end nothing but pasv_port (which
// uses the checked number parser), so they can be tested and fuzzed alone.
#pragma once
#include <stdint.h>
#include "core/http.h"
#include "core/text.h"
#include "core/view.h"

// The parts of a URL, all pointing into one writable copy of its text.
struct parsed_url {
  char* host;  // may end in ":port"; an IPv6 literal in brackets
  char* path;  // after the host, without its '/'; a '?' or '#' right after the host stays
  char* user;  // "user[:password]" before the last '@' of the host part, or null
  bool is_ftp;
  bool is_https;
};

// Splits TEXT (changed in place) after "http://" or "ftp://" (or
// "https://" in a build with TLS); false for any other text.
bool split_url(char* text, parsed_url& url);

// TEXT up to its first control character (below 0x20): server text is
// printed only this far.
view until_control(view text);

// The status code of an HTTP status line: the decimal number after the
// first run of non-blanks and the blanks after it; 0 when there is none,
// -1 when it is negative or too large to be a status.
int http_status(view line);

// A chunk-size line (a trailing carriage return allowed): hexadecimal
// digits, then blanks, then nothing or ";" and extensions. The size fits
// in 63 bits.
bool parse_chunk_size(view line, int64_t& size);

// A Content-Range value "bytes FIRST-LAST/TOTAL" (TOTAL may be "*") with
// FIRST <= LAST < TOTAL: FIRST.
bool parse_content_range(view value, int64_t& first);

// Whether an FTP reply line ends its reply: a digit first, a blank fourth.
bool ftp_final_line(view line);

// The data port of a PASV reply line (changed in place): the last two
// numbers before the last ')', high byte first. -1 when the line has not
// two commas; a number that is not 0..255 ends the process with the
// checked parser's message.
int pasv_port(char* line);
