// wget [-csq] [-O FILE] [-P DIR] [-Y on|off] [-U AGENT] [-T SEC] URL:
// fetches one URL over HTTP (directly or through the proxy of
// http_proxy/ftp_proxy) or passive FTP, into a file or standard output.
// -c resumes a partial file; -s stops after the reply's head; -q drops
// the "Connecting to" line; -T bounds the wait for the connection and for
// each read and write (900 s; 0: no bound); -t is accepted and ignored.
// With TLS built in, HTTPS too (through https_proxy with CONNECT), the
// server's certificate checked against --ca-certificate FILE or
// --ca-directory DIR (else the system's), unless --no-check-certificate.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include "core/reader.h"
#include "core/modes.h"
#include "core/tessera.h"
#include "net/address.h"
#include "net/wget_parse.h"
#if TESSERA_TLS
#include "net/tls.h"
#endif

// The password of the anonymous FTP login, set when building.
#ifndef TESSERA_WGET_FTP_PASSWORD
#define TESSERA_WGET_FTP_PASSWORD "kqwtrzm@"
#endif

namespace {

constexpr size_t body_block = 64 * 1024;  // large blocks: the copy runs at the disk's pace
constexpr size_t control_block = 1024;
constexpr int redirect_budget = 5;        // so four redirections are followed

// A URL and the copy of its text that its parts point into.
struct url {
  char* text;       // owned
  char* own_path;   // owned when a redirect replaced the path, else null
  parsed_url parts;
  net_port port;
};

// Where a request goes: the proxy, or the target's host and port.
struct endpoint {
  char* host;  // owned
  net_port port;
};

// Everything a run owns, in one place that lives until the exit.
struct wget_state {
  url target;
  endpoint server;
  net_address* address;
  bool proxy;
  const char* out_name;
  char* out_dir;        // -P, made (with its parents) when the file is opened
  int out_fd;
  bool exclusive;       // without -O the file must not exist yet
  int64_t offset;       // where -c resumes (0: not resuming)
  int64_t length;       // bytes still expected, when length_known
  bool length_known, chunked;
  int redirects_left;
  int timeout_ms;       // for connect, each read and each write; negative: none
#if TESSERA_TLS
  char *ca_file, *ca_dir;  // --ca-certificate, --ca-directory
  bool check_certificate;
  bool trust_loaded;
  tls_trust trust;      // loaded for the first https connection
#endif
};
constinit wget_state state{};

// Only a build with TLS knows https URLs.
constexpr bool is_https(const parsed_url& u) { return TESSERA_TLS && u.is_https; }

[[noreturn]] void die_early_end() { error_msg_and_die("connection closed early"); }

// Server text as "%.*s" arguments, cut at its first control character.
#define SERVER_TEXT(v) (int)until_control(v).len, (v).ptr

void parse_url(const char* text, url& u) {
  free(u.text);
  free(u.own_path);
  u.own_path = nullptr;
  u.text = xstrdup(text);
  if (!split_url(u.text, u.parts)) error_msg_and_die("not an http or ftp url: %.*s", SERVER_TEXT(view(text)));
  u.port = u.parts.is_ftp       ? lookup_port("ftp", "tcp", net_port::of(21))
           : is_https(u.parts) ? lookup_port("https", "tcp", net_port::of(443))
                               : lookup_port("http", "tcp", net_port::of(80));
}

// The target's host loses the zone of an IPv6 literal ("[fe80::1%eth0]"):
// the Host header goes without it. A direct connection still has it, from
// the copy made first.
void strip_zone(char* host) {
  char* zone = strchr(host, '%');
  char* bracket = strchr(host, ']');
  if (host[0] == '[' && zone && bracket && zone < bracket && (bracket[1] == ':' || !bracket[1]))
    memmove(zone, bracket, strlen(bracket) + 1);
}

void serve_target_directly() {
  free(state.server.host);
  state.server = {xstrdup(state.target.parts.host), state.target.port};
  strip_zone(state.target.parts.host);
}

// A connection is read through the core's reader: bounded lines for
// status, header, chunk-size and FTP reply lines, then the body in large
// blocks. Every read and write waits for the socket at most -T. An https
// connection reads and writes through its TLS stream.
struct connection {
  reader in;
#if TESSERA_TLS
  tls_stream tls;
#endif
  explicit connection(int fd) : in(fd) {}
};

connection open_connection(const net_address* address, size_t block, const char* read_error) {
  connection c(addr_connect_stream(address, state.timeout_ms));
  c.in.read_size = block;
  c.in.read_error = read_error;
  c.in.timeout_ms = state.timeout_ms;
  return c;
}

void close_connection(connection& c) {
#if TESSERA_TLS
  c.tls.release();
#endif
  close(c.in.fd);
  c.in.release();
}

// Sends without blocking, so a server that stops reading cannot hold the
// write longer than the timeout.
void send_text(connection& c, view v) {
#if TESSERA_TLS
  if (c.tls.s) return c.tls.write(v);
#endif
  while (v.len) {
    if (!wait_ready(c.in.fd, POLLOUT, c.in.timeout_ms)) perror_msg_and_die("write error");
    ssize_t n = send(c.in.fd, v.ptr, v.len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) perror_msg_and_die("write error");
    v = v.skip((size_t)n);
  }
}

// COUNT bytes to the output, or all that comes when COUNT is negative.
void copy_bytes(reader& c, int64_t count) {
  while (count) {
    view v = c.buffered();
    if (v.empty()) {
      if (count > 0) die_early_end();
      return;
    }
    if (count > 0 && v.len > (uint64_t)count) v.len = (size_t)count;
    c.skip(v.len);
    xwrite(state.out_fd, v.ptr, v.len);
    if (count > 0) count -= (int64_t)v.len;
  }
}

void copy_body(reader& c) {
  if (!state.chunked) return copy_bytes(c, state.length_known ? state.length : -1);
  text_buffer<512> line;
  for (;;) {
    if (!c.next_line(line) || c.ended_by != '\n') die_early_end();
    int64_t size;
    if (line.truncated() || !parse_chunk_size(line.str(), size))
      error_msg_and_die("chunk size %.*s is garbage", SERVER_TEXT(line.str()));
    if (size == 0) return;
    copy_bytes(c, size);
    // The line break after the chunk's data.
    if (!c.next_line(line) || c.ended_by != '\n') die_early_end();
  }
}

void open_output() {
  if (state.out_fd >= 0) return;
  if (state.out_dir && make_dir(state.out_dir, -1, make_parents) != 0) fatal_exit();
  state.out_fd = xopen(state.out_name, O_WRONLY | O_CREAT | O_TRUNC | (state.exclusive ? O_EXCL : 0));
}

// The server sends the whole file after all: it replaces the partial one
// from the start, so the result is never a mix of two.
void restart_output() {
  if (!state.offset) return;
  if (ftruncate(state.out_fd, 0) || lseek(state.out_fd, 0, SEEK_SET))
    perror_msg_and_die("can't truncate '%s'", state.out_name);
  state.offset = 0;
}

// What an HTTP exchange ends with.
enum class http_result { done, same_server, new_server };

// The status line, after any interim (1xx) replies and their headers.
int read_status(reader& c, text& line) {
  for (;;) {
    if (!c.next_line(line)) error_msg_and_die("no response from server");
    int status = http_status(line.str());
    if (status != 0 && (status < 100 || status > 199)) return status;
    do {
      if (!c.next_line(line)) error_msg_and_die("no response from server");
    } while (parse_header(line).kind != header_line::end);
  }
}

http_result follow_location(view value) {
  if (--state.redirects_left == 0) error_msg_and_die("too many redirections");
  state.length_known = state.chunked = false;
  url& t = state.target;
  if (value.starts_with("/")) {
    free(t.own_path);
    t.parts.path = t.own_path = xstrndup(value.skip(1));
    return http_result::same_server;
  }
  char* location = xstrndup(value);
  parse_url(location, t);
  free(location);
  if (!state.proxy) {
    serve_target_directly();
    return http_result::new_server;
  }
  strip_zone(t.parts.host);
  return http_result::same_server;
}

#if TESSERA_TLS
// The host of a URL's host text without its port and brackets, for the
// certificate check.
char* bare_host(const char* host) {
  if (host[0] == '[') {
    const char* end = strchr(host, ']');
    return xstrndup(view{host + 1, end ? (size_t)(end - host - 1) : strlen(host + 1)});
  }
  const char* colon = strrchr(host, ':');
  return xstrndup(view{host, colon ? (size_t)(colon - host) : strlen(host)});
}

// Through a proxy the tunnel comes first: CONNECT, and a 2xx reply.
void open_tunnel(connection& c, const char* agent) {
  const url& t = state.target;
  byte_string request;
  bool has_port = t.parts.host[0] == '[' ? strstr(t.parts.host, "]:") != nullptr : strchr(t.parts.host, ':') != nullptr;
  if (has_port) request.addf("CONNECT %s HTTP/1.1\r\nHost: %s\r\n", t.parts.host, t.parts.host);
  else
    request.addf("CONNECT %s:%u HTTP/1.1\r\nHost: %s:%u\r\n", t.parts.host, ntohs(t.port.be), t.parts.host,
                 ntohs(t.port.be));
  request.addf("User-Agent: %s\r\n\r\n", agent);
  send_text(c, request.str());
  request.release();
  text_buffer<512> line;
  int status = read_status(c.in, line);
  if (status < 200 || status > 299) error_msg_and_die("proxy refused the tunnel: %.*s", SERVER_TEXT(line.str()));
  do {
    if (!c.in.next_line(line) || c.in.ended_by != '\n') die_early_end();
  } while (parse_header(line).kind != header_line::end);
  // Nothing may come from the server before the handshake.
  if (c.in.start != c.in.end) error_msg_and_die("proxy sent data after its reply");
}

void start_tls(connection& c, const char* agent) {
  if (state.proxy) open_tunnel(c, agent);
  if (!state.trust_loaded) {
    state.trust.load(state.ca_file, state.ca_dir);
    state.trust_loaded = true;
  }
  char* host = bare_host(state.target.parts.host);
  c.tls.open(c.in.fd, host, state.trust, state.check_certificate, state.timeout_ms);
  free(host);
  c.in.source = tls_stream::source;
  c.in.source_context = &c.tls;
}
#endif

http_result http_exchange(bool spider, const char* agent) {
  url& t = state.target;
  connection conn = open_connection(state.address, body_block, "read error");
  reader& c = conn.in;
#if TESSERA_TLS
  if (is_https(t.parts)) start_tls(conn, agent);
#endif
  byte_string request;
  if (state.proxy && !is_https(t.parts))
    request.addf("GET %stp://%s/%s HTTP/1.1\r\n", t.parts.is_ftp ? "f" : "ht", t.parts.host, t.parts.path);
  else
    request.addf("GET /%s HTTP/1.1\r\n", t.parts.path);
  request.addf("Host: %s\r\nUser-Agent: %s\r\n", t.parts.host, agent);
  if (state.offset) request.addf("Range: bytes=%lld-\r\n", (long long)state.offset);
  request.add("\r\n");
  send_text(conn, request.str());
  request.release();

  text_buffer<512> line;
  int status = read_status(c, line);
  bool partial = status == 206 && state.offset;
  if (!(status == 200 || status == 204 || (status >= 300 && status <= 303) || partial))
    error_msg_and_die("server returned error: %.*s", SERVER_TEXT(line.str()));
  bool range_seen = false;
  for (;;) {
    if (!c.next_line(line) || c.ended_by != '\n') die_early_end();
    header_line h = parse_header(line);
    if (h.kind == header_line::end) break;
    if (h.kind == header_line::bad) error_msg_and_die("bad header line: %.*s", SERVER_TEXT(line.str()));
    if (h.name.equals("content-length")) {
      if (!parse_length(h.value, state.length))
        error_msg_and_die("content-length %.*s is garbage", SERVER_TEXT(h.value));
      state.length_known = true;
    } else if (h.name.equals("transfer-encoding")) {
      lowercase_in_place(line.buf + (h.value.ptr - line.buf));
      if (!h.value.equals("chunked"))
        error_msg_and_die("transfer encoding '%.*s' is not supported", SERVER_TEXT(h.value));
      state.chunked = true;
    } else if (h.name.equals("content-range") && partial) {
      // The part must start where the file ends, or the file would be corrupted.
      int64_t first;
      if (!parse_content_range(h.value, first) || first != state.offset)
        error_msg_and_die("content-range %.*s does not start at %lld", SERVER_TEXT(h.value),
                          (long long)state.offset);
      range_seen = true;
    } else if (h.name.equals("location") && status >= 300) {
      close_connection(conn);
      return follow_location(h.value);
    }
  }
  if (partial && !range_seen) error_msg_and_die("content-range missing in partial reply");
  if (spider) exit(0);
  open_output();
  // No body comes with 204, and the server may keep the connection open.
  if (status != 204) {
    if (!partial) restart_output();
    copy_body(c);
  }
  close_connection(conn);
  return http_result::done;
}

// Sends COMMAND (and ARGUMENT) when given, then reads the reply into LINE
// (without its line end) and returns its code.
int ftp_command(connection& c, const char* command, const char* argument, text& line) {
  if (command) {
    byte_string s;
    s.addf("%s%s\r\n", command, argument ? argument : "");
    send_text(c, s.str());
    s.release();
  }
  do {
    errno = 0;
    if (!c.in.next_line(line)) perror_msg_and_die("error getting response");
    if (line.len && line.buf[line.len - 1] == '\r') line.shorten(line.len - 1);
  } while (!ftp_final_line(line.str()));
  text_buffer<4> code;
  code.add(line.str().first(3));
  return number_nonneg_int(code.c_str());
}

// The reply's text after its code.
view reply_text(const text& line) { return line.str().skip(4); }

void ftp_exchange(bool spider) {
  url& t = state.target;
  char anonymous[] = "anonymous:" TESSERA_WGET_FTP_PASSWORD;
  char* user = t.parts.user ? t.parts.user : anonymous;
  char* password = strchr(user, ':');
  if (password) *password++ = 0;

  connection control = open_connection(state.address, control_block, "error getting response");
  text_buffer<512> line;
  if (ftp_command(control, nullptr, nullptr, line) != 220) error_msg_and_die("%.*s", SERVER_TEXT(reply_text(line)));
  int code = ftp_command(control, "USER ", user, line);
  if (code == 331) code = ftp_command(control, "PASS ", password, line);
  if (code != 230) error_msg_and_die("ftp login: %.*s", SERVER_TEXT(reply_text(line)));
  ftp_command(control, "TYPE I", nullptr, line);
  if (ftp_command(control, "SIZE ", t.parts.path, line) == 213) {
    if (!parse_length(reply_text(line), state.length)) error_msg_and_die("SIZE value is garbage");
    state.length_known = true;
  }
  if (ftp_command(control, "PASV", nullptr, line) != 227)
    error_msg_and_die("bad response to %s: %.*s", "PASV", SERVER_TEXT(line.str()));
  text_buffer<512> reply;
  reply.add(line.str());
  int port = pasv_port(reply.buf);
  if (port < 0) error_msg_and_die("bad response to %s: %.*s", "PASV", SERVER_TEXT(line.str()));
  // The data connection goes to the control connection's address, whatever the reply names.
  set_port(state.address, net_port::of((uint16_t)port));
  connection data = open_connection(state.address, body_block, "read error");
  bool restart = false;
  if (state.offset) {
    text_buffer<24> offset;
    offset.addf("%lld", (long long)state.offset);
    if (ftp_command(control, "REST ", offset.c_str(), line) == 350) state.length -= state.offset;
    else restart = true;  // refused: the whole file comes
  }
  if (ftp_command(control, "RETR ", t.parts.path, line) > 150)
    error_msg_and_die("bad response to %s: %.*s", "RETR", SERVER_TEXT(line.str()));
  if (spider) exit(0);
  open_output();
  if (restart) restart_output();
  if (state.length_known && state.length < 0) state.length = 0;
  copy_body(data.in);
  close_connection(data);
  code = ftp_command(control, nullptr, nullptr, line);
  if (code != 226 && code != 250) error_msg_and_die("ftp error: %.*s", SERVER_TEXT(reply_text(line)));
  send_text(control, "QUIT\r\n");
  close_connection(control);
}

// The output name: -O's text, else the last part of the URL's path
// ("index.html" when it has none) under -P's directory.
void choose_output(const char* out_name, char* dir, bool& resume) {
  state.out_fd = -1;
  if (out_name) {
    state.out_name = out_name;
    if (strcmp(out_name, "-") == 0) {
      state.out_fd = 1;
      resume = false;
    }
  } else {
    const char* name = after_last_slash(state.target.parts.path);
    if (!*name) name = "index.html";
    state.out_name = dir ? join_path(dir, name) : xstrdup(name);
    state.out_dir = dir;
    state.exclusive = true;
  }
  if (resume) {
    int fd = open(state.out_name, O_WRONLY);
    if (fd >= 0) {
      state.out_fd = fd;
      off_t end = lseek(fd, 0, SEEK_END);
      state.offset = end > 0 ? end : 0;
    }
  }
}

}  // namespace

int wget_main(int argc, char** argv) {
  (void)argc;
  char *out_name = nullptr, *dir = nullptr, *proxy_use = nullptr, *agent = nullptr, *tries = nullptr,
       *timeout = nullptr;
#if TESSERA_TLS
  // The certificate options have no letters of their own outside.
  long_to_short(argv, "Cca-certificate\0Wca-directory\0Zno-check-certificate\0");
  static constexpr option_spec wget_options{"csqO:P:Y:U:t:T:C:W:Z", "-1"};
  auto opts = parse_options<wget_options>(argv, &out_name, &dir, &proxy_use, &agent, &tries, &timeout,
                                          &state.ca_file, &state.ca_dir);
  state.check_certificate = !opts.has<'Z'>();
#else
  static constexpr option_spec wget_options{"csqO:P:Y:U:t:T:", "-1"};
  auto opts = parse_options<wget_options>(argv, &out_name, &dir, &proxy_use, &agent, &tries, &timeout);
#endif
  bool spider = opts.has<'s'>(), resume = opts.has<'c'>();
  const char* user_agent = agent ? agent : "Wget";
  // -T in seconds, 900 unless given; 0 waits without end.
  uint32_t seconds = timeout ? number_u32_dec_range(timeout, 0, INT32_MAX / 1000) : 900;
  state.timeout_ms = seconds ? (int)seconds * 1000 : -1;

  parse_url(argv[optind], state.target);
  const char* proxy = nullptr;
  const parsed_url& first = state.target.parts;
  if (!proxy_use || strcmp(proxy_use, "off") != 0)
    proxy = getenv(first.is_ftp ? "ftp_proxy" : is_https(first) ? "https_proxy" : "http_proxy");
  if (proxy && *proxy) {
    url u{};
    parse_url(proxy, u);
    state.server = {xstrdup(u.parts.host), u.port};
    free(u.text);
    state.proxy = true;
    strip_zone(state.target.parts.host);
  } else {
    serve_target_directly();
  }
  choose_output(out_name, dir, resume);
  state.redirects_left = redirect_budget;

  for (;;) {
    // A host from a Location may hold anything: none of it is printed.
    view host = state.server.host;
    if (until_control(host).len != host.len) error_msg_and_die("bad address '%.*s'", SERVER_TEXT(host));
    free(state.address);
    state.address = host_to_addr(state.server.host, state.server.port);
    if (!opts.has<'q'>()) {
      char* numeric = sockaddr_to_numeric_host_port(&state.address->u.sa);
      fprintf(stderr, "Connecting to %.*s (%s)\n", SERVER_TEXT(view(state.server.host)), numeric ? numeric : "");
      free(numeric);
    }
    if (!state.proxy && state.target.parts.is_ftp) {
      ftp_exchange(spider);
      break;
    }
    http_result r;
    while ((r = http_exchange(spider, user_agent)) == http_result::same_server) {}
    if (r == http_result::done) break;
  }
  return 0;
}
