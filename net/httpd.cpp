// httpd [-f] [-p [ADDR:]PORT] [-d DOCROOT] [-c CGI-PATTERN] [-u USER]
//       [-l LOGFILE] [-t SECONDS] [-a HTPASSWD]: a small web server. HTTP/1.0
// and 1.1 with kept connections; GET and HEAD of files under DOCROOT
// (index.html for a folder, no listings, ranges, If-Modified-Since);
// CGI/1.1 scripts for the paths that match CGI-PATTERN (GET, HEAD and
// POST); a log in the common log format; with -a, every request needs
// the basic credentials of a user of HTPASSWD (lines "user:hash", the
// hashes of crypt: $6$, $5$ or $1$). It binds, opens the log, then becomes USER; each
// connection is served by a process of its own, at most max_children at
// once. -t bounds the time a client may take to send a request (or stay
// idle between two) and the time a script may run (30 s).
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <grp.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include "core/crypt.h"
#include "core/reader.h"
#include "core/tessera.h"
#include "core/users.h"
#include "net/address.h"
#include "net/httpd_request.h"

namespace {

constexpr size_t head_limit = 8192;      // a request head (and a script's) may not be longer
constexpr int max_children = 64;         // connections served at once
constexpr size_t one_send_limit = 16384; // a file up to this size goes out with its head in one send
constexpr size_t relay_block = 16384;

struct mime_type {
  const char* suffix;
  const char* type;
};
constexpr mime_type mime_types[] = {
    {"html", "text/html"},        {"htm", "text/html"},       {"txt", "text/plain"},
    {"css", "text/css"},          {"js", "text/javascript"},  {"json", "application/json"},
    {"xml", "application/xml"},   {"png", "image/png"},       {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},       {"gif", "image/gif"},       {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},      {"webp", "image/webp"},     {"pdf", "application/pdf"},
    {"wasm", "application/wasm"}, {"gz", "application/gzip"}, {"tar", "application/x-tar"},
    {"zip", "application/zip"},   {"mp4", "video/mp4"},       {"woff2", "font/woff2"},
};

const char* mime_type_of(const char* path) {
  const char* dot = strrchr(path, '.');
  if (dot && !strchr(dot, '/'))
    for (const mime_type& m : mime_types)
      if (strcasecmp(dot + 1, m.suffix) == 0) return m.type;
  return "application/octet-stream";
}

struct status_text {
  int code;
  const char* reason;
};
constexpr status_text statuses[] = {
    {100, "Continue"}, {200, "OK"}, {206, "Partial Content"}, {301, "Moved Permanently"}, {302, "Found"},
    {304, "Not Modified"}, {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"},
    {404, "Not Found"}, {405, "Method Not Allowed"}, {408, "Request Timeout"}, {411, "Length Required"},
    {416, "Range Not Satisfiable"}, {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
    {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
};

const char* reason_of(int code) {
  for (const status_text& s : statuses)
    if (s.code == code) return s.reason;
  return "Unknown";
}

// What the whole server runs with, set before the first connection.
struct server_config {
  char* root = nullptr;  // the real path of the document root
  size_t root_len = 0;
  const char* cgi_pattern = nullptr;
  int log_fd = -1;
  int timeout_ms = 30000;
  char* password_file = nullptr;  // -a, its real path
};
server_config config;

uint64_t now_ms() { return monotonic_us() / 1000; }

// One client, in the process that serves it. Every descriptor is
// non-blocking and every wait is bounded by the timeout.
struct connection {
  int fd;
  char* peer;  // numeric address
  unsigned peer_port;
  char buf[head_limit];
  size_t start = 0, end = 0;  // received bytes not used yet
  bool failed = false;        // the client is gone or too slow: stop

  explicit connection(int client) : fd(client) {}

  // Waits for EVENTS until the deadline (a time of now_ms).
  bool wait(short events, uint64_t deadline) {
    uint64_t now = now_ms();
    if (now >= deadline) return false;
    pollfd p{fd, events, 0};
    return poll_retry(&p, 1, (int)(deadline - now)) > 0;
  }

  // Receives into the buffer's free end; false when the client closed,
  // failed or let the deadline pass.
  bool receive(uint64_t deadline) {
    for (;;) {
      ssize_t n = recv(fd, buf + end, sizeof buf - end, 0);
      if (n > 0) {
        end += (size_t)n;
        return true;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR) || !wait(POLLIN, deadline)) return false;
    }
  }

  bool send_all(view data, int flags = 0) {
    while (data.len && !failed) {
      ssize_t n = send(fd, data.ptr, data.len, MSG_NOSIGNAL | flags);
      if (n > 0) {
        data = data.skip((size_t)n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n == 0 || errno != EAGAIN || !wait(POLLOUT, now_ms() + (uint64_t)config.timeout_ms)) {
        failed = true;
      }
    }
    return !failed;
  }
};

// One request and what was answered, for the log.
struct exchange {
  connection& c;
  http_request& r;
  bool head_only = false;
  bool keep = false;  // the connection may carry another request
  int status = 0;
  int64_t sent = 0;   // body bytes
  text_buffer<256> user;  // who the credentials named, when they were right

  exchange(connection& conn, http_request& request) : c(conn), r(request) {}
};

// "HTTP/1.1 CODE REASON", the server's name and the date.
void start_head(text& h, int code, view reason = {}) {
  if (reason.empty()) reason = reason_of(code);
  h.addf("HTTP/1.1 %d ", code).add(reason).add("\r\nServer: httpd\r\nDate: ");
  add_http_date(h, time(nullptr));
  h.add("\r\n");
}

void end_head(exchange& x, text& h) {
  if (!x.keep) h.add("Connection: close\r\n");
  else if (!x.r.http11) h.add("Connection: keep-alive\r\n");
  h.add("\r\n");
}

// A short page for a refusal or an error. EXTRA is a whole header line or two.
void send_error(exchange& x, int code, view extra = {}) {
  if (code == 400 || code == 408 || code == 431 || code == 505 || code == 501) x.keep = false;
  text_buffer<head_limit + 1024> h;
  text_buffer<160> body;
  body.addf("<html><head><title>%d %s</title></head><body><h1>%d %s</h1></body></html>\n", code,
            reason_of(code), code, reason_of(code));
  start_head(h, code);
  h.add(extra);
  h.addf("Content-Type: text/html\r\nContent-Length: %u\r\n", (unsigned)body.len);
  end_head(x, h);
  if (!x.head_only) h.add(body.str()), x.sent = body.len;
  x.status = code;
  x.c.send_all(h.str());
}

// The common log format: host ident user [time] "request" status bytes.
void log_exchange(const connection& c, view request_line, int status, int64_t sent, view user) {
  if (config.log_fd < 0) return;
  text_buffer<head_limit + 256> line;
  char when[40];
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  strftime(when, sizeof when, "%d/%b/%Y:%H:%M:%S %z", &tm);
  // Bytes of the client's that could forge a line or a field are escaped.
  auto add_escaped = [&](view v, char also) {  // also: one more byte to escape
    for (char ch : v) {
      bool plain = (unsigned char)ch >= 0x20 && (unsigned char)ch < 0x7f && ch != '"' && ch != '\\' && ch != also;
      if (plain) line.add(ch);
      else line.addf("\\x%02x", (unsigned char)ch);
    }
  };
  line.addf("%s - ", c.peer);
  if (user.empty()) line.add('-');
  else add_escaped(user, ' ');
  line.addf(" [%s] \"", when);
  add_escaped(request_line, '"');
  line.addf("\" %d ", status);
  if (sent > 0) line.add_decimal(sent);
  else line.add('-');
  line.add('\n');
  if (line.truncated()) line.buf[line.len - 1] = '\n';
  ssize_t unused = write(config.log_fd, line.buf, line.len);
  (void)unused;
}

// Whether the real path lies inside the document root.
bool inside_root(const char* real) {
  if (config.root_len == 1) return true;  // the root is "/"
  return strncmp(real, config.root, config.root_len) == 0 &&
         (real[config.root_len] == 0 || real[config.root_len] == '/');
}

// The status for a path that could not be resolved.
int missing_status() { return errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG ? 404 : 403; }

void serve_file(exchange& x, int fd, const struct stat& st, const char* path) {
  http_request& r = x.r;
  text_buffer<64> modified;
  add_http_date(modified, st.st_mtime);
  time_t since;
  if (!r.if_modified_since.empty() && parse_http_date(r.if_modified_since, since) && st.st_mtime <= since) {
    text_buffer<512> h;
    start_head(h, 304);
    h.add("Last-Modified: ").add(modified.str()).add("\r\n");
    end_head(x, h);
    x.status = 304;
    x.c.send_all(h.str());
    return;
  }
  int64_t size = st.st_size, first = 0, last = size - 1;
  range_kind range = range_kind::whole;
  // If-Range holds the date the client's part came from: another date
  // means the file changed, and the whole of it is sent.
  if (!r.range.empty() && (r.if_range.empty() || r.if_range.equals(modified.str())))
    range = parse_range(r.range, size, first, last);
  if (range == range_kind::unsatisfiable) {
    text_buffer<64> extra;
    extra.addf("Content-Range: bytes */%lld\r\n", (long long)size);
    return send_error(x, 416, extra.str());
  }
  int64_t length = last - first + 1;
  text_buffer<one_send_limit + 1024> h;
  x.status = range == range_kind::part ? 206 : 200;
  start_head(h, x.status);
  h.addf("Content-Type: %s\r\nContent-Length: %lld\r\nLast-Modified: ", mime_type_of(path), (long long)length);
  h.add(modified.str()).add("\r\nAccept-Ranges: bytes\r\n");
  if (range == range_kind::part)
    h.addf("Content-Range: bytes %lld-%lld/%lld\r\n", (long long)first, (long long)last, (long long)size);
  end_head(x, h);
  if (x.head_only || length == 0) {
    x.c.send_all(h.str());
    return;
  }
  if ((size_t)length <= h.room()) {
    // A small file goes out with its head in one send.
    ssize_t got = pread(fd, h.spare(), (size_t)length, first);
    if (got != length) {
      x.keep = false;
      return;
    }
    h.extend((size_t)got);
    if (x.c.send_all(h.str())) x.sent = length;
    return;
  }
  if (!x.c.send_all(h.str(), MSG_MORE)) return;
  off_t offset = first;
  while (length > 0) {
    ssize_t n = sendfile(x.c.fd, fd, &offset, length > (1 << 30) ? (size_t)1 << 30 : (size_t)length);
    if (n > 0) {
      length -= n;
      x.sent += n;
    } else if (n < 0 && errno == EAGAIN && x.c.wait(POLLOUT, now_ms() + (uint64_t)config.timeout_ms)) {
      continue;
    } else if (!(n < 0 && errno == EINTR)) {
      // The file shrank or the client went: the length sent cannot be kept.
      x.c.failed = true;
      return;
    }
  }
}

// ---- CGI

void add_env(byte_string& env, const char* name, view value) { env.add(name).add('=').add(value).add('\0'); }

// The environment of RFC 3875, packed NUL-separated: the request's
// meta-variables and each header field as HTTP_NAME. The server's own
// environment is not passed on.
void cgi_environment(byte_string& env, exchange& x, view script_name, view path_info, const char* script) {
  http_request& r = x.r;
  add_env(env, "GATEWAY_INTERFACE", "CGI/1.1");
  add_env(env, "SERVER_SOFTWARE", "httpd");
  add_env(env, "SERVER_PROTOCOL", r.version);
  add_env(env, "REQUEST_METHOD", r.method);
  add_env(env, "REQUEST_URI", r.target);
  add_env(env, "SCRIPT_NAME", script_name);
  add_env(env, "SCRIPT_FILENAME", script);
  add_env(env, "DOCUMENT_ROOT", config.root);
  add_env(env, "QUERY_STRING", r.query);
  add_env(env, "PATH", "/bin:/usr/bin:/sbin:/usr/sbin");
  if (!path_info.empty()) {
    add_env(env, "PATH_INFO", path_info);
    env.add("PATH_TRANSLATED=").add(config.root).add(path_info).add('\0');
  }
  add_env(env, "REMOTE_ADDR", x.c.peer);
  env.addf("REMOTE_PORT=%u", x.c.peer_port).add('\0');
  sockaddr_storage local;
  socklen_t len = sizeof local;
  if (getsockname(x.c.fd, (sockaddr*)&local, &len) == 0) {
    if (char* host = sockaddr_to_numeric_host((sockaddr*)&local)) {
      // SERVER_NAME is the Host the client named, without its port.
      view name = r.host;
      if (!name.empty() && name[0] == '[') {
        if (const char* bracket = name.find(']')) name.len = (size_t)(bracket - name.ptr) + 1;
      } else if (const char* colon = name.find(':')) {
        name.len = (size_t)(colon - name.ptr);
      }
      add_env(env, "SERVER_NAME", name.empty() ? view(host) : name);
      free(host);
    }
    unsigned port = local.ss_family == AF_INET6 ? ntohs(((sockaddr_in6*)&local)->sin6_port)
                                                : ntohs(((sockaddr_in*)&local)->sin_port);
    env.addf("SERVER_PORT=%u", port).add('\0');
  }
  if (r.content_length >= 0) env.addf("CONTENT_LENGTH=%lld", (long long)r.content_length).add('\0');
  if (!r.content_type.empty()) add_env(env, "CONTENT_TYPE", r.content_type);
  if (!x.user.str().empty()) {
    add_env(env, "AUTH_TYPE", "Basic");
    add_env(env, "REMOTE_USER", x.user.str());
  }
  for (uint32_t i = 0; i < r.field_count; i++) {
    view name = r.fields[i].name;
    // Passed on elsewhere or not at all: the credentials, the body's
    // fields, and Proxy (HTTP_PROXY would point the script's own HTTP
    // clients at a server of the client's choosing).
    if (name.equals("authorization") || name.equals("content-length") || name.equals("content-type") ||
        name.equals("proxy"))
      continue;
    // Only names that map one way: letters, digits and '-'.
    bool plain = true;
    for (char c : name) plain &= (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!plain) continue;
    env.add("HTTP_");
    for (char c : name) env.add(c == '-' ? '_' : c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c);
    env.add('=').add(r.fields[i].value).add('\0');
  }
}

[[noreturn]] void exec_script(exchange& x, view script_name, view path_info, const char* script, int in, int out) {
  byte_string env;
  cgi_environment(env, x, script_name, path_info, script);
  growable_array<char*> envp;
  for (size_t at = 0; at < env.len; at += strlen(env.data + at) + 1) envp.push(env.data + at);
  envp.push(nullptr);
  setpgid(0, 0);
  dup2(in, 0);
  dup2(out, 1);
  signal(SIGPIPE, SIG_DFL);
  // The script runs in its own folder, as RFC 3875 advises.
  char* folder = xstrdup(script);
  *strrchr(folder, '/') = 0;
  if (chdir(*folder ? folder : "/") != 0) _exit(127);
  char* argv[] = {(char*)script, nullptr};
  execve(script, argv, envp.items);
  _exit(127);
}

// The script's head, read whole: its fields go to the client, with the
// status of its Status field (302 for a Location alone, else 200).
// False when the head is not a CGI head.
bool send_script_head(exchange& x, char* head, size_t len) {
  text_buffer<head_limit + 512> h;
  text_buffer<head_limit + 256> fields;
  int code = 200;
  view reason;
  bool typed = false, located = false, has_status = false;
  char* pos = head;
  char* end = head + len;
  while (pos < end) {
    char* nl = (char*)memchr(pos, '\n', (size_t)(end - pos));
    char* stop = nl ? nl : end;
    view line{pos, (size_t)(stop - pos)};
    pos = nl ? nl + 1 : end;
    if (!line.empty() && line[line.len - 1] == '\r') line.len--;
    if (line.empty()) break;
    const char* colon = line.find(':');
    if (!colon || colon == line.ptr) return false;
    view name{line.ptr, (size_t)(colon - line.ptr)};
    for (char c : name)
      if (!is_token_char(c)) return false;
    view value = line.skip(name.len + 1);
    while (!value.empty() && (value[0] == ' ' || value[0] == '\t')) value = value.skip(1);
    if (name.len == 6 && strncasecmp(name.ptr, "status", 6) == 0) {
      code = 0;
      for (size_t i = 0; i < 3 && i < value.len && value[i] >= '0' && value[i] <= '9'; i++)
        code = code * 10 + (value[i] - '0');
      if (code < 100 || code > 599) return false;
      reason = value.skip(3);
      while (!reason.empty() && reason[0] == ' ') reason = reason.skip(1);
      for (char c : reason)
        if ((unsigned char)c < 0x20 && c != '\t') return false;
      has_status = true;
      continue;
    }
    typed |= name.len == 12 && strncasecmp(name.ptr, "content-type", 12) == 0;
    located |= name.len == 8 && strncasecmp(name.ptr, "location", 8) == 0;
    // The connection's framing is the server's.
    if ((name.len == 10 && strncasecmp(name.ptr, "connection", 10) == 0) ||
        (name.len == 17 && strncasecmp(name.ptr, "transfer-encoding", 17) == 0))
      continue;
    fields.add(name).add(": ").add(value).add("\r\n");
  }
  if (!typed && !located && !has_status) return false;
  if (located && !has_status) code = 302;
  x.status = code;
  start_head(h, code, reason);
  h.add(fields.str());
  end_head(x, h);
  return !h.truncated() && x.c.send_all(h.str());
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Ends the script's process group and reaps the script, waiting for it
// until the deadline.
void end_script(pid_t pid, uint64_t deadline) {
  for (;;) {
    int status;
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid || (got < 0 && errno != EINTR)) break;
    if (now_ms() >= deadline) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid_retry(pid, &status, 0);
      break;
    }
    usleep(5000);
  }
  kill(-pid, SIGKILL);  // what it left running in its group
}

void run_script(exchange& x, view script_name, view path_info, const char* script) {
  connection& c = x.c;
  http_request& r = x.r;
  x.keep = false;  // the script's output ends with the connection
  if (r.chunked) return send_error(x, 411);
  int to_script[2], from_script[2];
  if (pipe2(to_script, O_CLOEXEC) != 0) return send_error(x, 500);
  if (pipe2(from_script, O_CLOEXEC) != 0) {
    close(to_script[0]), close(to_script[1]);
    return send_error(x, 500);
  }
  pid_t pid = fork();
  if (pid == 0) exec_script(x, script_name, path_info, script, to_script[0], from_script[1]);
  close(to_script[0]);
  close(from_script[1]);
  int in = to_script[1], out = from_script[0];
  if (pid < 0) {
    close(in), close(out);
    return send_error(x, 500);
  }
  setpgid(pid, pid);
  set_nonblocking(in);
  set_nonblocking(out);
  uint64_t deadline = now_ms() + (uint64_t)config.timeout_ms;
  int64_t body_left = r.content_length > 0 ? r.content_length : 0;
  if (body_left > 0 && c.start == c.end && has_token(r.expect, "100-continue"))
    c.send_all("HTTP/1.1 100 Continue\r\n\r\n");
  char head[head_limit];
  size_t head_len = 0;
  bool head_sent = false, timed_out = false;
  char block[relay_block];
  for (;;) {
    size_t pending = (size_t)((int64_t)(c.end - c.start) < body_left ? c.end - c.start : body_left);
    if (in >= 0 && body_left == 0) close(in), in = -1;
    pollfd p[3] = {{out, POLLIN, 0}, {in >= 0 && pending ? in : -1, POLLOUT, 0},
                   {in >= 0 && !pending && body_left ? c.fd : -1, POLLIN, 0}};
    uint64_t now = now_ms();
    if (now >= deadline || poll_retry(p, 3, (int)(deadline - now)) == 0) {
      timed_out = true;
      break;
    }
    if (p[1].revents) {
      ssize_t n = write(in, c.buf + c.start, pending);
      if (n > 0) c.start += (size_t)n, body_left -= n;
      else if (n < 0 && errno != EAGAIN && errno != EINTR) close(in), in = -1;  // the script reads no more
    }
    if (p[2].revents) {
      if (c.start == c.end) c.start = c.end = 0;
      ssize_t n = recv(c.fd, c.buf + c.end, sizeof c.buf - c.end, 0);
      if (n > 0) c.end += (size_t)n;
      else if (n == 0 || (errno != EAGAIN && errno != EINTR)) close(in), in = -1, body_left = 0;
    }
    if (!p[0].revents) continue;
    char* into = head_sent ? block : head + head_len;
    size_t room = head_sent ? sizeof block : sizeof head - head_len;
    ssize_t n = read(out, into, room);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    if (head_sent) {
      if (!x.head_only && c.send_all(view(block, (size_t)n))) x.sent += n;
      if (c.failed) break;
      continue;
    }
    head_len += (size_t)n;
    // The head ends at an empty line.
    size_t ends = 0;
    for (size_t i = 0; i + 1 < head_len && !ends; i++)
      if (head[i] == '\n' && (head[i + 1] == '\n' || (head[i + 1] == '\r' && i + 2 < head_len && head[i + 2] == '\n')))
        ends = i + (head[i + 1] == '\n' ? 2 : 3);
    if (!ends) {
      if (head_len == sizeof head) break;
      continue;
    }
    if (!send_script_head(x, head, ends)) break;
    head_sent = true;
    if (!x.head_only && ends < head_len && c.send_all(view(head + ends, head_len - ends)))
      x.sent += (int64_t)(head_len - ends);
    if (c.failed) break;
  }
  if (in >= 0) close(in);
  close(out);
  end_script(pid, timed_out ? 0 : deadline);
  if (!head_sent && !c.failed) send_error(x, timed_out ? 504 : 502);
}

// ---- Requests

// The script among the leading parts of PATH (the first that is a file)
// when it matches the pattern; what follows it is the path info.
bool find_script(view path, text& full, size_t& script_len) {
  if (!config.cgi_pattern) return false;
  for (size_t i = 1; i <= path.len; i++) {
    if (i < path.len && path[i] != '/') continue;
    full.shorten(config.root_len);
    full.add(path.first(i));
    struct stat st;
    if (full.truncated() || stat(full.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) continue;
    if (!S_ISREG(st.st_mode)) return false;
    char* name = xstrndup(path.first(i));
    bool matches = fnmatch(config.cgi_pattern, name, 0) == 0;
    free(name);
    script_len = i;
    return matches;
  }
  return false;
}

// Whether the credentials of the request name a user of the password
// file with the right password; the user goes into the exchange. The
// file is read at each request, so a change counts at once.
bool authorized(exchange& x) {
  text_buffer<512> credentials;
  bool ok = false;
  if (decode_basic_credentials(x.r.authorization, credentials)) {
    view given = credentials.str();
    const char* colon = given.find(':');
    view name = given.first((size_t)(colon - given.ptr)), password = given.skip(name.len + 1);
    int fd = open(config.password_file, O_RDONLY | O_CLOEXEC);
    reader in(fd);
    view line;
    while (fd >= 0 && in.next_line(line)) {
      if (line.len > name.len && line.starts_with(name) && line[name.len] == ':') {
        view hash = line.skip(name.len + 1);
        while (!hash.empty() && (hash[hash.len - 1] == '\r' || hash[hash.len - 1] == ' ')) hash.len--;
        ok = password_matches(password, hash);
        break;
      }
    }
    in.release();
    if (fd >= 0) close(fd);
    if (ok) x.user.add(name);
  }
  wipe_secret(credentials.buf, credentials.capacity);
  return ok;
}

void handle_request(exchange& x) {
  http_request& r = x.r;
  bool get = r.method.equals("GET"), post = r.method.equals("POST");
  x.head_only = r.method.equals("HEAD");
  // A body that nobody reads would be taken for the next request.
  x.keep = r.keep_alive && r.content_length <= 0 && !r.chunked;
  if (!get && !post && !x.head_only) return send_error(x, 501);
  if (config.password_file && !authorized(x))
    return send_error(x, 401, "WWW-Authenticate: Basic realm=\"httpd\"\r\n");
  text_buffer<PATH_MAX> path;
  if (!decode_path(r.path, path)) return send_error(x, path.truncated() ? 404 : 400);
  text_buffer<PATH_MAX> full;
  full.add(config.root).add(path.str());
  size_t script_len = 0;
  bool script = find_script(path.str(), full, script_len);
  if (script) full.shorten(config.root_len + script_len);
  else full.shorten(config.root_len), full.add(path.str());
  if (full.truncated()) return send_error(x, 404);
  char* real = realpath(full.c_str(), nullptr);
  if (!real) return send_error(x, missing_status());
  struct stat st;
  // The password file is never served, wherever it lies.
  if (!inside_root(real) || stat(real, &st) != 0 ||
      (config.password_file && strcmp(real, config.password_file) == 0)) {
    free(real);
    return send_error(x, 403);
  }
  if (S_ISDIR(st.st_mode) && !script) {
    free(real);
    if (path.buf[path.len - 1] != '/') {
      text_buffer<head_limit + 64> location;
      location.add("Location: ").add(r.path).add('/');
      if (r.has_query) location.add('?').add(r.query);
      location.add("\r\n");
      return send_error(x, 301, location.str());
    }
    full.add("index.html");
    real = realpath(full.c_str(), nullptr);
    // No index: folders are not listed.
    if (!real || !inside_root(real) || stat(real, &st) != 0) {
      free(real);
      return send_error(x, 403);
    }
  }
  if (!S_ISREG(st.st_mode)) {
    free(real);
    return send_error(x, 403);
  }
  if (script) {
    // A script that may not be run is refused, never sent as a file.
    if (access(real, X_OK) != 0) send_error(x, 403);
    else run_script(x, path.str().first(script_len), path.str().skip(script_len), real);
    free(real);
    return;
  }
  if (post) {
    free(real);
    return send_error(x, 405, "Allow: GET, HEAD\r\n");
  }
  int fd = open(real, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  free(real);
  if (fd < 0) return send_error(x, 403);
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) serve_file(x, fd, st, path.c_str());
  else send_error(x, 403);
  close(fd);
}

// Where the head in the buffer ends (after its empty line), or 0.
size_t head_end(const connection& c, size_t from) {
  for (size_t i = from > c.start ? from : c.start; i + 1 < c.end; i++) {
    if (c.buf[i] != '\n') continue;
    if (c.buf[i + 1] == '\n') return i + 2;
    if (c.buf[i + 1] == '\r' && i + 2 < c.end && c.buf[i + 2] == '\n') return i + 3;
  }
  return 0;
}

// The requests of one connection, one after the other.
void serve_connection(connection& c) {
  for (;;) {
    // What is left of the last request's bytes moves to the front.
    memmove(c.buf, c.buf + c.start, c.end - c.start);
    c.end -= c.start;
    c.start = 0;
    uint64_t deadline = now_ms() + (uint64_t)config.timeout_ms;
    size_t end = 0, scanned = 0;
    int refusal = 0;
    while (!(end = head_end(c, scanned))) {
      scanned = c.end > 2 ? c.end - 2 : 0;
      if (c.end == sizeof c.buf) {
        refusal = 431;
        break;
      }
      if (!c.receive(deadline)) {
        // Closed, or idle between requests: nothing to answer.
        if (c.end == 0 || now_ms() < deadline) return;
        refusal = 408;
        break;
      }
    }
    http_request r;
    exchange x{c, r};
    if (!refusal && memchr(c.buf, 0, end)) refusal = 400;
    if (!refusal) refusal = parse_request(c.buf, end, r);
    if (refusal) {
      send_error(x, refusal);
      log_exchange(c, r.line, x.status, x.sent, {});
      return;
    }
    c.start = end;
    handle_request(x);
    log_exchange(c, r.line, x.status, x.sent, x.user.str());
    if (!x.keep || c.failed) return;
  }
}

// Closes the connection gracefully: the client may still be sending (a
// refused head of a megabyte), and closing with unread data would reset
// the connection before it reads the answer.
void close_connection(connection& c) {
  shutdown(c.fd, SHUT_WR);
  uint64_t deadline = now_ms() + 1000;
  char sink[4096];
  for (int i = 0; i < 256; i++) {
    ssize_t n = recv(c.fd, sink, sizeof sink, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    if (n < 0 && !c.wait(POLLIN, deadline)) break;
  }
  close(c.fd);
}

volatile sig_atomic_t child_ended;
void on_child(int) { child_ended = 1; }

[[noreturn]] void serve_forever(int listener) {
  sigset_t blocked, waiting;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGCHLD);
  sigprocmask(SIG_BLOCK, &blocked, &waiting);
  sigdelset(&waiting, SIGCHLD);
  set_signals_action({SIGCHLD}, on_child);
  int running = 0;
  for (;;) {
    int status;
    while (waitpid(-1, &status, WNOHANG) > 0) running--;
    // At the limit, only an ending connection wakes the loop.
    pollfd p{listener, POLLIN, 0};
    if (ppoll(&p, running < max_children ? 1 : 0, nullptr, &waiting) <= 0) continue;
    sockaddr_storage peer;
    socklen_t len = sizeof peer;
    int fd = accept4(listener, (sockaddr*)&peer, &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) usleep(100000);
      continue;
    }
    pid_t pid = fork();
    if (pid == 0) {
      close(listener);
      signal(SIGCHLD, SIG_DFL);
      signal(SIGPIPE, SIG_IGN);
      sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
      connection c(fd);
      c.peer = sockaddr_to_numeric_host((sockaddr*)&peer);
      if (!c.peer) c.peer = xstrdup("-");
      // An IPv4 client of an IPv6 socket is named as IPv4.
      if (strncmp(c.peer, "::ffff:", 7) == 0 && strchr(c.peer, '.')) memmove(c.peer, c.peer + 7, strlen(c.peer + 7) + 1);
      c.peer_port = ntohs(peer.ss_family == AF_INET6 ? ((sockaddr_in6*)&peer)->sin6_port : ((sockaddr_in*)&peer)->sin_port);
      serve_connection(c);
      close_connection(c);
      _exit(0);
    }
    if (pid > 0) running++;
    close(fd);
  }
}

// The listening socket of -p: "PORT" (or ":PORT"), "ADDR:PORT" or
// "[ADDR]:PORT". It does not block, so a client gone between the wake-up
// and accept() cannot stall the loop.
int open_listener(const char* where) {
  if (where[0] == ':') where++;
  bool port_only = strspn(where, "0123456789") == strlen(where);
  net_address* a = port_only ? host_port_to_addr("0.0.0.0", net_port::of(80), AF_INET, ADDR_NUMERIC | ADDR_DIE)
                             : host_to_addr(where, net_port::of(80));
  if (port_only) set_port(a, net_port::of(number_u16(where)));
  int fd = xsocket(a->u.sa.sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  set_reuseaddr(fd);
  xbind(fd, &a->u.sa, a->len);
  if (listen(fd, 128) != 0) perror_msg_and_die("listen");
  free(a);
  return fd;
}

void become_user(const char* name) {
  user_lookup pw;
  if (!pw.find_name(name)) error_msg_and_die("unknown user %s", name);
  gid_t gid = pw.entry.gid;
  if (setgroups(1, &gid) != 0) perror_msg_and_die("setgroups");
  xsetgid(gid);
  xsetuid(pw.entry.uid);
  pw.release();
}

}  // namespace

int httpd_main(int, char** argv) {
  static constexpr option_spec httpd_options{"fp:d:c:u:l:t:a:", "=0"};
  const char* where = "80";
  const char* root = ".";
  char *port_text = nullptr, *root_text = nullptr, *pattern = nullptr, *user = nullptr, *log_name = nullptr,
       *timeout = nullptr, *passwords = nullptr;
  auto opts = parse_options<httpd_options>(argv, &port_text, &root_text, &pattern, &user, &log_name, &timeout,
                                           &passwords);
  if (port_text) where = port_text;
  if (root_text) root = root_text;
  config.cgi_pattern = pattern;
  if (timeout) config.timeout_ms = (int)number_u32_dec_range(timeout, 1, 86400) * 1000;
  if (log_name) config.log_fd = xopen_mode(log_name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int listener = open_listener(where);
  if (user) become_user(user);
  config.root = realpath(root, nullptr);
  if (!config.root) perror_msg_and_die("can't access '%s'", root);
  config.root_len = strlen(config.root);
  if (passwords && !(config.password_file = realpath(passwords, nullptr)))
    perror_msg_and_die("can't access '%s'", passwords);
  if (!opts.has<'f'>()) daemonize(daemon_chdir_root);
  serve_forever(listener);
}
