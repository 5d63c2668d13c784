// httpd's parsers of the request head, paths, ranges and dates.
#include "net/httpd_request.h"
#include <string.h>
#include <strings.h>
#include "core/numbers.h"
#include "core/options.h"

namespace {


// The next line of [pos, end): without its "\n" or "\r\n". The last line
// of a head needs no line end.
view next_line(char*& pos, char* end) {
  char* start = pos;
  char* nl = (char*)memchr(pos, '\n', (size_t)(end - pos));
  char* stop = nl ? nl : end;
  pos = nl ? nl + 1 : end;
  if (stop > start && stop[-1] == '\r') stop--;
  return {start, (size_t)(stop - start)};
}

// The word of LINE from I up to a single space; false when there is none.
bool take_word(view line, size_t& i, view& word) {
  size_t start = i;
  while (i < line.len && line[i] != ' ') i++;
  if (i == start) return false;
  word = {line.ptr + start, i - start};
  return true;
}

bool equals_nocase(view a, view b) { return a.len == b.len && (!a.len || strncasecmp(a.ptr, b.ptr, a.len) == 0); }

// A target's bytes: visible ASCII only, so no blank, control byte or
// line end reaches a header or the log through it.
bool visible(view v) {
  for (char c : v)
    if ((unsigned char)c <= 0x20 || (unsigned char)c >= 0x7f) return false;
  return true;
}

// Takes the digits at the front of V as a number below 2^62.
bool take_number(view& v, int64_t& n) {
  size_t i = 0;
  n = 0;
  for (; i < v.len && is_digit(v[i]); i++) {
    if (n > ((int64_t)1 << 62) / 10) return false;
    n = n * 10 + (v[i] - '0');
  }
  if (i == 0) return false;
  v = v.skip(i);
  return true;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (is_digit(c)) return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

constexpr char month_names[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
constexpr char day_names[] = "SunMonTueWedThuFriSat";

}  // namespace

bool has_token(view list, view token) {
  while (!list.empty()) {
    const char* comma = list.find(',');
    view item = comma ? view{list.ptr, (size_t)(comma - list.ptr)} : list;
    list = comma ? list.skip(item.len + 1) : view{};
    while (!item.empty() && is_http_blank(item[0])) item = item.skip(1);
    while (!item.empty() && is_http_blank(item[item.len - 1])) item.len--;
    if (equals_nocase(item, token)) return true;
  }
  return false;
}

int parse_request(char* head, size_t len, http_request& r) {
  r = http_request{};
  char* pos = head;
  char* end = head + len;
  view line;
  // Empty lines before the request line are passed over.
  do {
    if (pos == end) return 400;
    line = next_line(pos, end);
  } while (line.empty());
  r.line = line;
  size_t i = 0;
  if (!take_word(line, i, r.method) || i == line.len || !take_word(line, ++i, r.target) || i == line.len ||
      !take_word(line, ++i, r.version) || i != line.len)
    return 400;
  for (char c : r.method)
    if (!is_token_char(c)) return 400;
  if (!visible(r.target)) return 400;
  view v = r.version;
  if (v.len != 8 || !v.starts_with("HTTP/") || !is_digit(v[5]) || v[6] != '.' || !is_digit(v[7])) return 400;
  if (v[5] != '1') return 505;
  r.http11 = v[7] != '0';

  // The path: from the first '/' of the target; an absolute URL's scheme
  // and host are passed over, and its path may be empty.
  view target = r.target;
  bool absolute = target.len > 7 && strncasecmp(target.ptr, "http://", 7) == 0;
  if (absolute) {
    size_t n = 7;
    while (n < target.len && target[n] != '/' && target[n] != '?') n++;
    target = target.skip(n);
  }
  if (const char* mark = target.find('?')) {
    r.has_query = true;
    r.query = target.skip((size_t)(mark - target.ptr) + 1);
    target.len = (size_t)(mark - target.ptr);
  }
  if (const char* hash = target.find('#')) target.len = (size_t)(hash - target.ptr);
  if (absolute && target.empty()) target = "/";
  if (target.empty() || target[0] != '/') return 400;
  r.path = target;

  view connection;
  bool has_length = false;
  bool has_encoding = false;
  while (pos < end) {
    line = next_line(pos, end);
    if (line.empty()) break;
    if (is_http_blank(line[0])) return 400;  // folded lines are refused
    header_line h = parse_header((char*)line.ptr, line.len);
    if (h.kind == header_line::end) break;
    if (h.kind != header_line::field) return 400;
    if (r.field_count == http_request::max_fields) return 431;
    r.fields[r.field_count++] = {h.name, h.value};
    view n = h.name;
    if (n.equals("host")) {
      if (!r.host.empty() || h.value.empty() || !visible(h.value)) return 400;
      r.host = h.value;
    } else if (n.equals("content-length")) {
      int64_t length;
      if (!parse_length(h.value, length) || (has_length && length != r.content_length)) return 400;
      r.content_length = length;
      has_length = true;
    } else if (n.equals("transfer-encoding")) {
      has_encoding = true;
      r.chunked = has_token(h.value, "chunked");
      if (!r.chunked) return 400;
    } else if (n.equals("connection")) {
      connection = h.value;
    } else if (n.equals("range")) {
      r.range = h.value;
    } else if (n.equals("if-modified-since")) {
      r.if_modified_since = h.value;
    } else if (n.equals("if-range")) {
      r.if_range = h.value;
    } else if (n.equals("content-type")) {
      r.content_type = h.value;
    } else if (n.equals("authorization")) {
      r.authorization = h.value;
    } else if (n.equals("expect")) {
      r.expect = h.value;
    }
  }
  // A body given both ways could be read two ways: refused.
  if (has_length && has_encoding) return 400;
  if (r.http11 && r.host.empty()) return 400;
  r.keep_alive = r.http11 ? !has_token(connection, "close") : has_token(connection, "keep-alive");
  return 0;
}

bool decode_path(view path, text& out) {
  out.clear();
  size_t i = 0;
  while (i < path.len) {
    if (path[i] == '/') {
      i++;
      continue;
    }
    // One segment, decoded.
    size_t start = out.len;
    out.add('/');
    for (; i < path.len && path[i] != '/'; i++) {
      char c = path[i];
      if (c == '%') {
        int high = i + 2 < path.len ? hex_value(path[i + 1]) : -1;
        int low = high >= 0 ? hex_value(path[i + 2]) : -1;
        if (low < 0) return false;
        c = (char)(high << 4 | low);
        i += 2;
        if (c == 0) return false;
      }
      out.add(c);
    }
    view segment{out.buf + start + 1, out.len - start - 1};
    if (segment.equals("..") || segment.find('/')) return false;  // "%2f" would join segments
    if (segment.equals(".")) out.shorten(start);
  }
  if (out.len == 0 || path[path.len - 1] == '/') out.add('/');
  return !out.truncated();
}

range_kind parse_range(view value, int64_t size, int64_t& first, int64_t& last) {
  if (!value.starts_with("bytes=")) return range_kind::whole;
  value = value.skip(6);
  while (!value.empty() && is_http_blank(value[0])) value = value.skip(1);
  while (!value.empty() && is_http_blank(value[value.len - 1])) value.len--;
  if (value.empty()) return range_kind::whole;
  if (value[0] == '-') {
    value = value.skip(1);
    int64_t suffix;
    if (!take_number(value, suffix) || !value.empty()) return range_kind::whole;
    if (suffix == 0 || size == 0) return range_kind::unsatisfiable;
    first = suffix < size ? size - suffix : 0;
    last = size - 1;
    return range_kind::part;
  }
  if (!take_number(value, first) || value.empty() || value[0] != '-') return range_kind::whole;
  value = value.skip(1);
  last = size - 1;
  if (!value.empty()) {
    int64_t to;
    if (!take_number(value, to) || !value.empty() || to < first) return range_kind::whole;
    if (to < last) last = to;
  }
  if (first >= size) return range_kind::unsatisfiable;
  return range_kind::part;
}

bool decode_basic_credentials(view v, text& out) {
  out.clear();
  if (v.len < 6 || strncasecmp(v.ptr, "basic ", 6) != 0) return false;
  v = v.skip(6);
  while (!v.empty() && is_http_blank(v[0])) v = v.skip(1);
  while (!v.empty() && v[v.len - 1] == '=') v.len--;  // the padding, which may be left out
  if (v.len % 4 == 1) return false;
  uint32_t bits = 0;
  int count = 0;
  for (char c : v) {
    int value = base64_value(c);
    if (value < 0) return false;
    bits = bits << 6 | (uint32_t)value;
    if ((count += 6) >= 8) {
      count -= 8;
      char byte = (char)(bits >> count);
      if ((unsigned char)byte < 0x20 || byte == 0x7f) return false;
      out.add(byte);
    }
  }
  return !out.truncated() && out.str().find(':');
}

bool parse_http_date(view v, time_t& when) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": 29 bytes at fixed places.
  if (v.len != 29 || v[3] != ',' || v[4] != ' ' || v[7] != ' ' || v[11] != ' ' || v[16] != ' ' ||
      v[19] != ':' || v[22] != ':' || !view(v.ptr + 25, 4).equals(" GMT"))
    return false;
  auto number = [&](size_t at, size_t digits, int& n) {
    n = 0;
    for (size_t k = at; k < at + digits; k++) {
      if (!is_digit(v[k])) return false;
      n = n * 10 + (v[k] - '0');
    }
    return true;
  };
  struct tm tm {};
  int month = -1;
  for (int m = 0; m < 12; m++)
    if (memcmp(month_names + 3 * m, v.ptr + 8, 3) == 0) month = m;
  if (month < 0 || !number(5, 2, tm.tm_mday) || !number(12, 4, tm.tm_year) || !number(17, 2, tm.tm_hour) ||
      !number(20, 2, tm.tm_min) || !number(23, 2, tm.tm_sec))
    return false;
  if (tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60) return false;
  tm.tm_mon = month;
  tm.tm_year -= 1900;
  when = timegm(&tm);
  return true;
}

void add_http_date(text& out, time_t when) {
  struct tm tm;
  gmtime_r(&when, &tm);
  out.addf("%.3s, %02d %.3s %d %02d:%02d:%02d GMT", day_names + 3 * tm.tm_wday, tm.tm_mday,
           month_names + 3 * tm.tm_mon, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}
