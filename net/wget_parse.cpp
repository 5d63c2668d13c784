// wget's parsers of URLs and of HTTP and FTP reply lines.
#include "net/wget_parse.h"
#include <string.h>
#include <strings.h>
#include "core/numbers.h"
#include "core/options.h"

// Cuts TEXT in place into host, path and optional user, so the parts point into TEXT, which must
// outlive them. The path is stored without its leading '/', which the request line adds back.
bool split_url(char* text, parsed_url& url) {
  url = parsed_url{};
  char* host;
  if (strncmp(text, "http://", 7) == 0) {
    host = text + 7;
#if TESSERA_TLS
  } else if (strncmp(text, "https://", 8) == 0) {
    host = text + 8;
    url.is_https = true;
#endif
  } else if (strncmp(text, "ftp://", 6) == 0) {
    host = text + 6;
    url.is_ftp = true;
  } else {
    return false;
  }
  // The host ends at the first '/' or '?', or at a '#' before them.
  char* sep = strpbrk(host, "/?");
  char* hash = strchr(host, '#');
  if (hash && (!sep || hash < sep)) sep = hash;
  if (!sep) {
    // With no separator the path is the empty string at the text's end, not null, since callers
    // print it with "%s".
    url.path = host + strlen(host);
  } else if (*sep == '/') {
    *sep = 0;
    url.path = sep + 1;
  } else {
    // The path keeps its '?' or '#': the host moves one place left (over
    // the scheme's second '/') to make room for its end.
    memmove(host - 1, host, sep - host);
    host--;
    sep[-1] = 0;
    url.path = sep;
  }
  // The last '@' divides, so a password may hold one: "u:a@b@host" gives user "u:a@b".
  if (char* at = strrchr(host, '@')) {
    *at = 0;
    url.user = host;
    host = at + 1;
  }
  url.host = host;
  return true;
}

// The unsigned comparison keeps bytes from 0x80 up, which a signed char would make negative and
// cut.
view until_control(view text) {
  size_t n = 0;
  while (n < text.len && (unsigned char)text[n] >= 0x20) n++;
  return text.first(n);
}


// Skips the first word and reads the number after it: "HTTP/1.1 206 Partial" gives 206. Without
// digits the result is 0, which read_status returns as a final status.
int http_status(view line) {
  size_t i = 0;
  while (i < line.len && is_http_blank(line[i])) i++;
  while (i < line.len && !is_http_blank(line[i])) i++;
  while (i < line.len && is_http_blank(line[i])) i++;
  if (i < line.len && line[i] == '-') return -1;
  if (i < line.len && line[i] == '+') i++;
  int status = 0;
  for (; i < line.len && is_digit(line[i]); i++) {
    status = status * 10 + (line[i] - '0');
    if (status > 9999) return -1;
  }
  return status;
}

bool parse_chunk_size(view line, int64_t& size) {
  if (!line.empty() && line[line.len - 1] == '\r') line.len--;
  size_t i = 0;
  uint64_t v = 0;
  for (int digit; i < line.len && (digit = hex_value(line[i])) >= 0; i++) {
    // Checked before the shift: a value up to INT64_MAX >> 4 still fits in int64_t with one more
    // hex digit.
    if (v > (uint64_t)INT64_MAX >> 4) return false;
    v = v << 4 | (uint64_t)digit;
  }
  if (i == 0) return false;
  while (i < line.len && is_http_blank(line[i])) i++;
  if (i < line.len && line[i] != ';') return false;
  size = (int64_t)v;
  return true;
}

// Digits up to the next byte that is not one, as a length; the view moves past them.
static bool take_number(view& text, int64_t& value) {
  size_t n = 0;
  while (n < text.len && is_digit(text[n])) n++;
  if (!parse_length(text.first(n), value)) return false;
  text = text.skip(n);
  return true;
}

// "bytes 100-199/200" gives 100; the last byte must lie below the total, unless that is "*".
bool parse_content_range(view value, int64_t& first) {
  if (value.len < 6 || strncasecmp(value.ptr, "bytes", 5) != 0 || !is_http_blank(value[5])) return false;
  value = value.skip(6);
  while (!value.empty() && is_http_blank(value[0])) value = value.skip(1);
  int64_t last, total;
  if (!take_number(value, first) || value.empty() || value[0] != '-') return false;
  value = value.skip(1);
  if (!take_number(value, last) || value.empty() || value[0] != '/' || last < first) return false;
  value = value.skip(1);
  if (value.equals("*")) return true;
  return take_number(value, total) && value.empty() && last < total;
}

// "230 text" ends a reply, while "230-text" lets ftp_command read on.
bool ftp_final_line(view line) { return line.len >= 4 && is_digit(line[0]) && line[3] == ' '; }

// Writes zeros into LINE, so ftp_exchange passes a copy. "(127,0,0,1,4,1)" gives 4 * 256 + 1 =
// 1025.
int pasv_port(char* line) {
  if (char* paren = strrchr(line, ')')) *paren = 0;
  char* low = strrchr(line, ',');
  if (!low) return -1;
  *low++ = 0;
  char* high = strrchr(line, ',');
  if (!high) return -1;
  high++;
  return (int)(number_u32_dec_range(high, 0, 255) * 256 + number_u32_dec_range(low, 0, 255));
}
