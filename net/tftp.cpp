// tftp -g|-p [-l FILE] [-r FILE] HOST [PORT]: fetches a file from a TFTP
// server or sends one to it.
//
// A fetched file is written to a temporary file beside it and renamed over
// the old one only when the last block has come, so a failed transfer
// leaves what was there. A send succeeds only when the server has
// acknowledged its last block. A server that answers nothing is given
// up after 5 s, one whose port is closed (an ICMP port-unreachable) at
// once.
#include "net/tftp.h"
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/tessera.h"
#include "net/address.h"

enum : uint16_t { op_read = 1, op_write = 2, op_data = 3, op_ack = 4, op_error = 5 };

static uint16_t get16(const char* p) { return (uint16_t)((uint8_t)p[0] << 8 | (uint8_t)p[1]); }

tftp_packet parse_tftp(view datagram) {
  tftp_packet p;
  if (datagram.len < 4 || datagram.len > tftp_packet_size) return p;
  uint16_t op = get16(datagram.ptr);
  p.number = get16(datagram.ptr + 2);
  p.payload = datagram.skip(4);
  if (op == op_data) {
    p.kind = tftp_packet::data;
  } else if (op == op_ack) {
    p.kind = tftp_packet::ack;
    p.payload = {};
  } else if (op == op_error) {
    p.kind = tftp_packet::error;
    if (const char* nul = p.payload.find('\0')) p.payload.len = (size_t)(nul - p.payload.ptr);
  }
  return p;
}

static constexpr char error_names[] =
    "\0file not found\0access violation\0disk full\0bad operation\0unknown transfer id\0"
    "file already exists\0no such user\0bad option";

const char* tftp_error_name(unsigned code) { return code <= 8 ? nth_string(error_names, (int)code) : ""; }

// ---- The transfer.

namespace {

struct tftp_session {
  int sock;
  net_address* server;
  bool locked = false;  // the server's port is known and the socket connected
  unsigned limit_ms = 0;  // the socket's receive time limit, 0 for none
  bool get;
  int fd;  // the local file
  bool flush = false;   // a temporary file, synced before its rename
  off_t written = 0;    // bytes of a fetch so far
  char out[tftp_packet_size];
  size_t out_len = 0;
  char in[tftp_packet_size + 1];  // one more: a longer datagram is refused
};

}  // namespace

static void put16(char* p, uint16_t v) {
  p[0] = (char)(v >> 8);
  p[1] = (char)v;
}

// A failure on this side: the message, and an error packet to the server.
static bool local_failure(tftp_session& t, unsigned code, const char* message) {
  error_msg("%s", message);
  char packet[32];
  put16(packet, op_error);
  put16(packet + 2, (uint16_t)code);
  size_t len = strlen(message) + 1;
  memcpy(packet + 4, message, len);
  sendto(t.sock, packet, 4 + len, 0, &t.server->u.sa, t.server->len);
  return false;
}

union any_address {
  sockaddr sa;
  sockaddr_in sin;
  sockaddr_in6 sin6;
};

static bool same_host(const net_address* a, const any_address& from) {
  if (a->u.sa.sa_family != from.sa.sa_family) return false;
  if (from.sa.sa_family == AF_INET) return a->u.sin.sin_addr.s_addr == from.sin.sin_addr.s_addr;
  return memcmp(&a->u.sin6.sin6_addr, &from.sin6.sin6_addr, sizeof from.sin6.sin6_addr) == 0;
}

// The socket's receive time limit, set only when it changes: in the
// usual run every wait is the first one of its packet, and as long.
static void set_receive_limit(tftp_session& t, unsigned ms) {
  if (ms == t.limit_ms) return;
  timeval tv{(time_t)(ms / 1000), (suseconds_t)(ms % 1000 * 1000)};
  setsockopt(t.sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  t.limit_ms = ms;
}

// Milliseconds from now until UNTIL (microseconds), rounded up; 0 when
// it has passed.
static unsigned ms_until(uint64_t until) {
  uint64_t now = monotonic_us();
  return now < until ? (unsigned)((until - now + 999) / 1000) : 0;
}

// The next packet from the server before UNTIL, or kind invalid with
// `timed_out` set when the time is up; false on an error that ends the
// transfer (its message printed). LIMIT is the time left, in ms.
static bool receive(tftp_session& t, uint64_t until, unsigned limit, tftp_packet& packet, bool& timed_out) {
  for (;;) {
    set_receive_limit(t, limit);
    any_address from{};
    socklen_t from_len = sizeof from;
    ssize_t got = recvfrom(t.sock, t.in, sizeof t.in, 0, &from.sa, &from_len);
    // The time left for another try, after a packet passed over or an
    // interruption.
    limit = ms_until(until);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        if (limit) continue;
        timed_out = true;
        return true;
      }
      // What the kernel learned from ICMP: nobody to tell.
      if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH) {
        perror_msg("can't reach the server");
        return false;
      }
      return local_failure(t, 0, "read error");
    }
    // Until the server has answered, its port is not known: anything from
    // its host may be the answer; nothing from another host is.
    packet = parse_tftp({t.in, (size_t)got});
    if (same_host(t.server, from) && packet.kind != tftp_packet::invalid) {
      if (!t.locked) {
        // The server answers from a port of its own: from now on only that.
        set_port(t.server, net_port{from.sin.sin_port});
        connect_or_die(t.sock, &t.server->u.sa, t.server->len);
        t.locked = true;
      }
      return true;
    }
    if (!limit) {
      timed_out = true;
      return true;
    }
  }
}

static bool transfer(tftp_session& t, const char* remote) {
  put16(t.out, t.get ? op_read : op_write);
  size_t name_len = strlen(remote);
  memcpy(t.out + 2, remote, name_len + 1);
  memcpy(t.out + 3 + name_len, "octet", 6);
  t.out_len = 2 + name_len + 1 + 6;

  uint16_t counter = 0;
  bool finished = false;  // the last block is read (put) or written (get)
  for (;;) {
    const uint16_t expected = (uint16_t)(counter + 1);
    // Sent again after waits that grow by half from 50 ms up to 2 s, until
    // 5 s have passed without an answer.
    unsigned wait_ms = 50;
    const uint64_t give_up = monotonic_us() + 5000 * 1000ull;
    bool next = false;
    while (!next) {
      xsendto(t.sock, t.out, t.out_len, &t.server->u.sa, t.server->len);
      if (finished && t.get) return true;
      // The first wait for a packet is exactly wait_ms (the socket's limit
      // then rarely changes); a packet passed over does not extend it.
      const uint64_t until = monotonic_us() + wait_ms * 1000ull;
      for (unsigned limit = wait_ms; !next; limit = ms_until(until)) {
        tftp_packet p;
        bool timed_out = !limit;
        if (!timed_out && !receive(t, until, limit, p, timed_out)) return false;
        if (timed_out) {
          unsigned left = ms_until(give_up);
          if (!left) {
            error_msg("timeout");
            return false;
          }
          wait_ms += wait_ms / 2;
          if (wait_ms > 2000) wait_ms = 2000;
          if (wait_ms > left) wait_ms = left;
          break;  // the same packet again
        }
        if (p.kind == tftp_packet::error) {
          view text = p.payload.empty() ? view(tftp_error_name(p.number)) : p.payload;
          error_msg("server error: (%u) %.*s", p.number, (int)text.len, text.ptr);
          return false;
        }
        if (t.get && p.kind == tftp_packet::data && p.number == expected) {
          if (full_write(t.fd, p.payload.ptr, p.payload.len) != (ssize_t)p.payload.len)
            return local_failure(t, 3, "write error");
          // Each MiB goes to the disk while the next one comes, so the
          // sync before the rename has little left to wait for.
          t.written += p.payload.len;
          if (t.flush && t.written % (1 << 20) == 0)
            sync_file_range(t.fd, t.written - (1 << 20), 1 << 20, SYNC_FILE_RANGE_WRITE);
          finished = p.payload.len < tftp_block_size;
          put16(t.out, op_ack);
          put16(t.out + 2, expected);
          t.out_len = 4;
          next = true;
        } else if (!t.get && p.kind == tftp_packet::ack && p.number == counter) {
          if (finished) return true;
          ssize_t got = full_read(t.fd, t.out + 4, tftp_block_size);
          if (got < 0) return local_failure(t, 0, "read error");
          finished = got < (ssize_t)tftp_block_size;
          put16(t.out, op_data);
          put16(t.out + 2, expected);
          t.out_len = 4 + (size_t)got;
          next = true;
        }
        // Anything else (a duplicate, a block out of turn) is passed over.
      }
    }
    counter++;
  }
}

// ---- The local file of a fetch.

// The temporary file, removed when a signal ends the program.
static char* volatile temporary;

static void remove_temporary(int sig) {
  if (temporary) unlink(temporary);
  signal(sig, SIG_DFL);
  raise(sig);
}

// A new temporary file beside PATH (beside the file a link points to),
// with the permissions and owner PATH has, or those a new file gets. A
// device or other special file is written in place. Returns the
// descriptor; `final` is the path to rename the temporary to.
static int open_fetch_target(const char* path, char** final) {
  struct stat st;
  bool exists = stat(path, &st) == 0;
  *final = nullptr;
  if (exists && !S_ISREG(st.st_mode)) return xopen_mode(path, O_WRONLY | O_TRUNC, 0666);
  char* real = exists ? realpath(path, nullptr) : nullptr;
  if (!real) real = xstrdup(path);
  const char* base = after_last_slash(real);
  char* temp = xasprintf("%.*s.%s.XXXXXX", (int)(base - real), real, base);
  int fd = mkstemp(temp);
  if (fd < 0) perror_msg_and_die("can't open '%s'", path);
  temporary = temp;
  set_signals_handler({SIGINT, SIGTERM, SIGHUP}, remove_temporary);
  if (exists) {
    if (fchown(fd, st.st_uid, st.st_gid)) {
      // Only root may give a file away; the caller owns it then.
    }
    fchmod(fd, st.st_mode & 07777);
  } else {
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  *final = real;
  return fd;
}

int tftp_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec tftp_options{"gpl:r:", "g:p:g--p:p--g:-1:?2"};
  char *local = nullptr, *remote = nullptr;
  auto opts = parse_options<tftp_options>(argv, &local, &remote);
  if (!local && !remote) print_usage_and_exit();
  if (!remote) remote = local;
  if (!local) local = after_last_slash(remote);
  tftp_session t;
  t.get = opts.has<'g'>();
  net_port port = lookup_port(argv[optind + 1], "udp", net_port::of(69));
  t.server = host_to_addr(argv[optind], port);
  t.sock = xsocket(t.server->u.sa.sa_family, SOCK_DGRAM, 0);
  set_reuseaddr(t.sock);
  // ICMP errors reach the socket before it is connected to the server's
  // port (which comes with its first answer).
  int on = 1;
  if (t.server->u.sa.sa_family == AF_INET6)
    setsockopt(t.sock, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
  else
    setsockopt(t.sock, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
  // The request, opcode and "octet" included, fills at most 515 bytes.
  if (strlen(remote) > 506) error_msg_and_die("remote filename is too long");

  char* final = nullptr;
  bool to_stdio = strcmp(local, "-") == 0;
  if (to_stdio) t.fd = t.get ? 1 : 0;
  else if (t.get) t.fd = open_fetch_target(local, &final), t.flush = final != nullptr;
  else t.fd = xopen(local, O_RDONLY);

  bool ok = transfer(t, remote);
  if (final) {
    if (ok && (fsync(t.fd) || close(t.fd))) ok = local_failure(t, 3, "write error");
    if (ok && rename(temporary, final)) {
      perror_msg("can't rename '%s' to '%s'", temporary, final);
      ok = false;
    }
    if (!ok) unlink(temporary);
    char* temp = temporary;
    temporary = nullptr;
    free(temp);
    free(final);
  }
  free(t.server);
  return ok ? 0 : 1;
}
