// syslogd [-n5r] [-f FILE] [-p SOCKET] [-s KB] [-b N] [-m MINUTES]: the
// system log. Reads messages from the local datagram socket (and UDP port
// 514 with -r) and writes each as a classic log line, "Mmm dd hh:mm:ss
// HOST TAG: text", to the actions whose selectors of /etc/syslog.conf
// take its facility and level: a file (synced after each line unless
// named "-file"), a terminal, "@host[:port]" (forwarded by UDP, RFC 5424
// with -5) or "*" (every logged-in user). No configuration: everything to
// /var/log/messages. SIGHUP reads the configuration again; SIGTERM and
// SIGINT end it, the socket removed.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utmpx.h>
#include "core/config.h"
#include "core/tessera.h"
#include "sysadmin/syslog.h"

namespace {

enum class action_kind : uint8_t { file, forward, users };

struct log_action {
  action_kind kind;
  bool sync;       // a file: fsync after each line
  bool terminal;   // a file that is a terminal: no rotation, no sync
  int fd;          // -1 when the file could not be opened
  off_t size;      // a file's size, for rotation
  char* target;    // the file's path or the forward's "host[:port]"
  sockaddr_storage peer;
  socklen_t peer_len;
};

// One line of the configuration: for each facility, a bit per level it
// takes (bit 0 emerg .. bit 7 debug), and what is done with the message.
struct log_rule {
  uint8_t levels[log_facilities + 1];
  log_action action;
};

struct settings {
  const char* config = "/etc/syslog.conf";
  bool config_given = false;
  bool rfc5424 = false;
  off_t rotate_size = 0;  // bytes; 0: never
  unsigned rotate_keep = 1;
};

settings conf;
growable_array<log_rule> rules;
char host_name[256];
volatile sig_atomic_t reload_asked, end_asked;

void on_signal(int sig) {
  if (sig == SIGHUP) reload_asked = 1;
  else end_asked = 1;
}

// ---- The configuration.

// Applies one selector ("mail,news.=info", "*.none", "kern.!err") to
// levels; false when a name is unknown.
bool apply_selector(uint8_t (&levels)[log_facilities + 1], view selector, unsigned line) {
  const char* dot = (const char*)memchr(selector.ptr, '.', selector.len);
  if (!dot) {
    error_msg("%s: line %u: no level in '%.*s'", conf.config, line, (int)selector.len, selector.ptr);
    return false;
  }
  view facilities(selector.ptr, (size_t)(dot - selector.ptr));
  view level = selector.skip(facilities.len + 1);
  bool negated = level.len && level[0] == '!';
  if (negated) level = level.skip(1);
  bool exact = level.len && level[0] == '=';
  if (exact) level = level.skip(1);
  uint8_t mask;
  if (level.equals("none")) {
    mask = 0xff, negated = true;
  } else if (level.equals("*")) {
    mask = 0xff;
  } else {
    int n = log_level_by_name(level);
    if (n < 0) {
      error_msg("%s: line %u: unknown level '%.*s'", conf.config, line, (int)level.len, level.ptr);
      return false;
    }
    mask = exact ? (uint8_t)(1u << n) : (uint8_t)((2u << n) - 1);
  }
  while (facilities.len) {
    const char* comma = (const char*)memchr(facilities.ptr, ',', facilities.len);
    view name = comma ? facilities.first((size_t)(comma - facilities.ptr)) : facilities;
    facilities = facilities.skip(name.len + 1);
    int first, last;
    if (name.equals("*")) {
      first = 0, last = log_facilities - 1;
    } else if ((first = last = log_facility_by_name(name, true)) < 0) {
      error_msg("%s: line %u: unknown facility '%.*s'", conf.config, line, (int)name.len, name.ptr);
      return false;
    }
    for (int f = first; f <= last; f++) levels[f] = negated ? levels[f] & ~mask : levels[f] | mask;
  }
  return true;
}

int open_log_file(const char* path) {
  return open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0640);
}

// Sets up the action of a line: opens its file or finds its peer.
bool set_action(log_action& a, char* target, unsigned line) {
  a = {};
  a.fd = -1;
  if (target[0] == '@') {
    a.kind = action_kind::forward;
    a.target = xstrdup(target + 1);
    char* host = a.target;
    const char* port = "514";
    char* colon = strrchr(host, ':');
    if (*host == '[') {
      char* close = strchr(host, ']');
      if (close) *close = 0, host++, colon = close[1] == ':' ? close + 1 : nullptr;
    }
    if (colon && (*host != '[' || colon > host) && strchr(host, ':') == colon) *colon = 0, port = colon + 1;
    struct addrinfo hints = {}, *found = nullptr;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    int err = getaddrinfo(host, port, &hints, &found);
    if (err) {
      error_msg("%s: line %u: bad address '%s': %s", conf.config, line, target + 1, gai_strerror(err));
      return false;
    }
    memcpy(&a.peer, found->ai_addr, found->ai_addrlen);
    a.peer_len = found->ai_addrlen;
    freeaddrinfo(found);
    a.fd = socket(a.peer.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return a.fd >= 0 || (perror_msg("socket"), false);
  }
  if (!strcmp(target, "*")) {
    a.kind = action_kind::users;
    return true;
  }
  a.kind = action_kind::file;
  a.sync = target[0] != '-';
  if (!a.sync) target++;
  a.target = xstrdup(target);
  a.fd = open_log_file(a.target);
  if (a.fd < 0) {
    perror_msg("%s", a.target);
    return true;  // kept: SIGHUP tries again
  }
  struct stat st;
  if (fstat(a.fd, &st) == 0) a.size = st.st_size, a.terminal = S_ISCHR(st.st_mode);
  return true;
}

void release_rules() {
  for (log_rule& r : rules) {
    if (r.action.fd >= 0) close(r.action.fd);
    free(r.action.target);
  }
  rules.clear();
}

void read_config() {
  release_rules();
  config_parser* parser = config_open(conf.config, fopen_read);
  if (!parser) {
    if (conf.config_given) perror_msg("%s", conf.config);
    log_rule& r = rules.push();
    memset(r.levels, 0xff, log_facilities);
    set_action(r.action, (char*)"/var/log/messages", 0);
    return;
  }
  char* fields[2];
  while (config_read(parser, fields, config_min(2) | collapse_delimiters | trim_delimiters | greedy_last_field,
                     "# \t")) {
    log_rule r = {};
    bool good = true;
    view selectors(fields[0]);
    while (good && selectors.len) {
      const char* semi = (const char*)memchr(selectors.ptr, ';', selectors.len);
      view one = semi ? selectors.first((size_t)(semi - selectors.ptr)) : selectors;
      selectors = selectors.skip(one.len + 1);
      good = apply_selector(r.levels, one, parser->line_number);
    }
    if (good && set_action(r.action, fields[1], parser->line_number)) rules.push(r);
    else if (good) free(r.action.target);
  }
  config_close(parser);
}

// ---- Writing a line.

// Renames path.N-2 to path.N-1 ... path to path.0 and opens a new path;
// with no old files kept, the file is emptied instead.
void rotate(log_action& a) {
  if (conf.rotate_keep == 0) {
    if (ftruncate(a.fd, 0) == 0) a.size = 0;
    return;
  }
  byte_string from, to;
  for (unsigned i = conf.rotate_keep - 1; i > 0; i--) {
    from.clear(), to.clear();
    from.addf("%s.%u", a.target, i - 1);
    to.addf("%s.%u", a.target, i);
    (void)rename(from.c_str(), to.c_str());
  }
  to.clear();
  to.addf("%s.0", a.target);
  (void)rename(a.target, to.c_str());
  from.release(), to.release();
  close(a.fd);
  a.fd = open_log_file(a.target);
  a.size = 0;
}

void write_to_users(view line) {
  setutxent();
  while (struct utmpx* u = getutxent()) {
    if (u->ut_type != USER_PROCESS || !u->ut_line[0] || strchr(u->ut_line, '/') || u->ut_line[0] == '.') continue;
    char path[sizeof u->ut_line + 8];
    snprintf(path, sizeof path, "/dev/%.*s", (int)sizeof u->ut_line, u->ut_line);
    int fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    (void)!write(fd, line.ptr, line.len);
    close(fd);
  }
  endutxent();
}

// The message as received, split into what the line is made of.
struct log_message {
  int priority;
  view stamp;       // "Mmm dd hh:mm:ss" as sent, or empty
  view body;        // "TAG[PID]: text", control bytes escaped
  const char* from;  // the sending host's name
  bool remote;
};

byte_string line_buffer, forward_buffer;

void add_rfc5424(byte_string& out, const log_message& m) {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char stamp[40];
  strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &tm);
  // The zone as "+hh:mm".
  size_t n = strlen(stamp);
  memmove(stamp + n - 1, stamp + n - 2, 3);
  stamp[n - 2] = ':';
  // APP-NAME and PROCID from "TAG[PID]: text".
  view body = m.body, app = body, pid = view("-");
  size_t i = 0;
  while (i < body.len && body[i] != ':' && body[i] != '[' && body[i] != ' ') i++;
  app = body.first(i);
  if (i < body.len && body[i] == '[') {
    size_t close = i;
    while (close < body.len && body[close] != ']') close++;
    if (close < body.len) pid = body.first(close).skip(i + 1), i = close + 1;
  }
  if (i < body.len && body[i] == ':') body = body.skip(i + 1 < body.len && body[i + 1] == ' ' ? i + 2 : i + 1);
  else app = view("-");
  out.addf("<%d>1 %s %s ", m.priority, stamp, m.from).add(app.len ? app : view("-")).add(' ').add(pid).add(" - - ").add(body);
}

void dispatch(const log_message& m) {
  int facility = m.priority >> 3, level = m.priority & 7;
  line_buffer.clear();
  char stamp_buffer[32];
  text stamp = {stamp_buffer, sizeof stamp_buffer, 0, false};
  if (m.stamp.len) stamp.add(m.stamp);
  else add_log_time(stamp, time(nullptr));
  line_buffer.add(stamp.str()).add(' ').add(view(m.from)).add(' ').add(m.body).add('\n');
  view line = line_buffer.str();
  for (log_rule& r : rules) {
    if (!(r.levels[facility] & (1u << level))) continue;
    log_action& a = r.action;
    switch (a.kind) {
      case action_kind::file:
        if (a.fd < 0) break;
        if (conf.rotate_size && !a.terminal && a.size + (off_t)line.len > conf.rotate_size) rotate(a);
        if (a.fd >= 0 && full_write(a.fd, line.ptr, line.len) == (ssize_t)line.len) {
          a.size += (off_t)line.len;
          if (a.sync && !a.terminal) fdatasync(a.fd);
        }
        break;
      case action_kind::forward:
        // What came from the network is not sent on: two hosts that
        // forward to each other would pass it back and forth for ever.
        if (m.remote) break;
        forward_buffer.clear();
        if (conf.rfc5424) add_rfc5424(forward_buffer, m);
        else forward_buffer.addf("<%d>", m.priority).add(stamp.str()).add(' ').add(view(m.from)).add(' ').add(m.body);
        (void)sendto(a.fd, forward_buffer.c_str(), forward_buffer.size(), MSG_DONTWAIT, (sockaddr*)&a.peer, a.peer_len);
        break;
      case action_kind::users:
        write_to_users(line);
        break;
    }
  }
}

// A "Mmm dd hh:mm:ss " time stamp at the start of v.
bool starts_with_stamp(view v) {
  if (v.len < 16) return false;
  const char* p = v.ptr;
  return p[3] == ' ' && p[6] == ' ' && p[9] == ':' && p[12] == ':' && p[15] == ' ';
}

// Control bytes as ^X (so a message cannot forge a second line or move
// the terminal's cursor), the C1 controls as #ooo; trailing newlines go.
void add_escaped(byte_string& out, view text) {
  while (text.len && (text[text.len - 1] == '\n' || text[text.len - 1] == 0)) text.len--;
  for (size_t i = 0; i < text.len; i++) {
    unsigned char c = (unsigned char)text[i];
    if (c < 0x20 && c != '\t') out.add('^').add((char)(c + '@'));
    else if (c == 0x7f) out.add("^?");
    else if (c >= 0x80 && c < 0xa0) out.addf("#%03o", c);
    else out.add((char)c);
  }
}

byte_string body_buffer;

void handle(view datagram, const char* from, bool remote) {
  log_message m = {log_default_priority, {}, {}, from, remote};
  if (datagram.len > 2 && datagram[0] == '<') {
    size_t i = 1;
    int pri = 0;
    while (i < datagram.len && i < 5 && datagram[i] >= '0' && datagram[i] <= '9') pri = pri * 10 + (datagram[i++] - '0');
    if (i > 1 && i < datagram.len && datagram[i] == '>' && pri < log_facilities * 8) {
      m.priority = pri;
      datagram = datagram.skip(i + 1);
    }
  }
  if (datagram.starts_with("1 ")) {
    // RFC 5424: "1 TIME HOST APP PROCID MSGID SD MSG" becomes "APP[PROCID]: MSG".
    view field[5];
    datagram = datagram.skip(2);
    for (view& f : field) {
      const char* space = (const char*)memchr(datagram.ptr, ' ', datagram.len);
      f = space ? datagram.first((size_t)(space - datagram.ptr)) : datagram;
      datagram = datagram.skip(f.len + 1);
    }
    // The structured data: "-", or elements "[id name="value" ...]" whose
    // values may hold blanks, quotes and brackets escaped by backslashes.
    size_t i = 0;
    if (datagram.len && datagram[0] == '-') i = 1;
    while (i < datagram.len && datagram[i] == '[') {
      bool quoted = false;
      for (i++; i < datagram.len && (quoted || datagram[i] != ']'); i++) {
        if (datagram[i] == '\\') i++;
        else if (datagram[i] == '"') quoted = !quoted;
      }
      i++;
    }
    datagram = datagram.skip(i + 1);
    body_buffer.clear();
    add_escaped(body_buffer, field[2]);
    if (!field[3].equals("-")) body_buffer.add('[').add(field[3]).add(']');
    body_buffer.add(": ");
  } else {
    if (starts_with_stamp(datagram)) {
      m.stamp = datagram.first(15);
      datagram = datagram.skip(16);
    }
    body_buffer.clear();
  }
  add_escaped(body_buffer, datagram);
  m.body = body_buffer.str();
  dispatch(m);
}

int open_local_socket(const char* path) {
  struct sockaddr_un addr;
  if (!log_socket_address(path, addr)) error_msg_and_die("socket path too long: %s", path);
  (void)unlink(path);
  int fd = xsocket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  xbind(fd, (struct sockaddr*)&addr, sizeof addr);
  chmod(path, 0666);
  return fd;
}

int open_udp_socket() {
  int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in6 six = {};
  six.sin6_family = AF_INET6;
  six.sin6_port = htons(514);
  if (fd >= 0 && bind(fd, (struct sockaddr*)&six, sizeof six) == 0) return fd;
  if (fd >= 0) close(fd);
  // No IPv6: IPv4 alone.
  fd = xsocket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in four = {};
  four.sin_family = AF_INET;
  four.sin_port = htons(514);
  xbind(fd, (struct sockaddr*)&four, sizeof four);
  return fd;
}

void log_own(const char* message) {
  char buffer[128];
  snprintf(buffer, sizeof buffer, "<%d>syslogd: %s", 5 * 8 + 6, message);  // syslog.info
  handle(view(buffer), host_name, false);
}

}  // namespace

int syslogd_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec syslogd_options{"n5rf:p:s:b:m:", "=0"};
  char *config = nullptr, *socket_path = nullptr, *size_text = nullptr, *keep_text = nullptr, *mark_text = nullptr;
  auto opts = parse_options<syslogd_options>(argv, &config, &socket_path, &size_text, &keep_text, &mark_text);
  if (!socket_path) socket_path = (char*)log_socket_path;
  if (config) conf.config = config, conf.config_given = true;
  conf.rfc5424 = opts.has<'5'>();
  if (size_text) conf.rotate_size = (off_t)number_u32(size_text) * 1024;
  if (keep_text) conf.rotate_keep = number_u32(keep_text);
  unsigned mark_minutes = mark_text ? number_u32(mark_text) : 20;
  if (gethostname(host_name, sizeof host_name - 1) != 0) snprintf(host_name, sizeof host_name, "localhost");
  // The name up to its first dot, as the classic line has it.
  if (char* dot = strchr(host_name, '.')) *dot = 0;

  read_config();
  pollfd fds[2] = {{open_local_socket(socket_path), POLLIN, 0}, {-1, POLLIN, 0}};
  if (opts.has<'r'>()) fds[1].fd = open_udp_socket();
  if (!opts.has<'n'>()) daemonize(daemon_chdir_root);

  // The signals wait for ppoll, so none slips in between a check and the wait.
  sigset_t handled, during_wait;
  sigemptyset(&handled);
  for (int s : {SIGHUP, SIGTERM, SIGINT}) sigaddset(&handled, s);
  sigprocmask(SIG_BLOCK, &handled, &during_wait);
  sigdelset(&during_wait, SIGHUP), sigdelset(&during_wait, SIGTERM), sigdelset(&during_wait, SIGINT);
  set_signals_handler({SIGHUP, SIGTERM, SIGINT}, on_signal);
  signal(SIGPIPE, SIG_IGN);
  log_own("started");

  constexpr size_t datagram_size = 65536;  // a message past it is cut there
  char* datagram = (char*)xmalloc(datagram_size);
  time_t next_mark = mark_minutes ? time(nullptr) + 60 * (time_t)mark_minutes : 0;
  while (!end_asked) {
    if (reload_asked) {
      reload_asked = 0;
      read_config();
      log_own("configuration read again");
    }
    struct timespec wait = {0, 0}, *bound = nullptr;
    if (next_mark) {
      time_t now = time(nullptr);
      if (now >= next_mark) {
        // "-- MARK --" goes to the rules that name the mark facility.
        log_message m = {log_mark_facility * 8 + 6, {}, view("-- MARK --"), host_name, false};
        dispatch(m);
        next_mark = now + 60 * (time_t)mark_minutes;
      }
      wait.tv_sec = next_mark - now > 0 ? next_mark - now : 1;
      bound = &wait;
    }
    int n = ppoll(fds, fds[1].fd >= 0 ? 2 : 1, bound, &during_wait);
    if (n <= 0) continue;
    for (pollfd& p : fds) {
      if (p.fd < 0 || !(p.revents & POLLIN)) continue;
      sockaddr_storage peer;
      socklen_t peer_len = sizeof peer;
      ssize_t got = recvfrom(p.fd, datagram, datagram_size, MSG_DONTWAIT, (sockaddr*)&peer, &peer_len);
      if (got < 0) continue;
      if (&p == &fds[0]) {
        handle(view(datagram, (size_t)got), host_name, false);
      } else {
        char from[NI_MAXHOST];
        if (getnameinfo((sockaddr*)&peer, peer_len, from, sizeof from, nullptr, 0, NI_NUMERICHOST) != 0)
          snprintf(from, sizeof from, "?");
        // An IPv4 peer of the IPv6 socket, without its "::ffff:".
        const char* shown = strncmp(from, "::ffff:", 7) == 0 && strchr(from, '.') ? from + 7 : from;
        handle(view(datagram, (size_t)got), shown, true);
      }
    }
  }
  log_own("exiting");
  release_rules();
  rules.release();
  line_buffer.release(), forward_buffer.release(), body_buffer.release();
  free(datagram);
  unlink(socket_path);
  return 0;
}
