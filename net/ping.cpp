// ping, ping6: ICMP or ICMPv6 echo requests once a second over a raw
// socket, one line per reply, statistics at the end. ping6 is ping -6.
//
// Everything happens in the main loop: it waits on the socket until the
// next request is due or the run ends, so SIGINT only sets a flag (it is
// let through only while the loop waits, with ppoll).
#include "net/ping.h"
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "core/tessera.h"
#include "net/address.h"

// ---- Messages.

static uint16_t get16(const char* p) { return (uint16_t)((uint8_t)p[0] << 8 | (uint8_t)p[1]); }

// The ones' complement sum of 16-bit words. It adds the words in native order, and since such a
// sum swaps its bytes along with its input, the result is stored as it is, without htons.
uint16_t internet_checksum(view bytes) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < bytes.len; i += 2) {
    uint16_t word;
    // memcpy because the bytes need not be aligned for a 16-bit read.
    memcpy(&word, bytes.ptr + i, 2);
    sum += word;
  }
  if (i < bytes.len) {
    // An odd last byte counts as a word whose second byte in memory is zero.
    uint16_t word = 0;
    memcpy(&word, bytes.ptr + i, 1);
    sum += word;
  }
  // Folding once can carry again: 0x1FFFF gives 0xFFFF + 1 = 0x10000. The second fold makes that
  // 0x10001, of which the cast keeps 0x0001.
  sum = (sum >> 16) + (sum & 0xffff);
  sum += sum >> 16;
  return (uint16_t)~sum;
}

enum : uint8_t {
  icmp4_echo_reply = 0, icmp4_echo_request = 8,
  icmp6_echo_request = 128, icmp6_echo_reply = 129,
};

// The echo fields of a reply, and the send time when the request had room
// for it.
static echo_reply read_echo(view icmp, size_t data_len) {
  echo_reply r;
  r.kind = echo_reply::reply;
  r.type = (uint8_t)icmp[0];
  r.sequence = get16(icmp.ptr + 6);
  r.length = icmp.len;
  // Both tests are needed: the first says that our request carried a time, the second that the
  // reply is long enough to hold it.
  if (data_len >= echo_time_size && icmp.len >= echo_header_size + echo_time_size) {
    r.timed = true;
    // The peer returns these bytes unchanged, so they are still in the native order send_request
    // wrote.
    memcpy(&r.send_time, icmp.ptr + echo_header_size, echo_time_size);
  }
  return r;
}

// An error message quotes the start of the datagram that caused it: its
// IP header, then at least 8 bytes of our echo request.
static bool quotes_our_request(view quoted, bool v6, uint16_t ident) {
  size_t header;
  if (v6) {
    // Byte 6 names the header that follows the fixed 40 bytes, so a quoted datagram with extension
    // headers does not match.
    if (quoted.len < 40 || ((uint8_t)quoted[0] >> 4) != 6 || (uint8_t)quoted[6] != IPPROTO_ICMPV6)
      return false;
    header = 40;
  } else {
    if (quoted.len < 20 || ((uint8_t)quoted[0] >> 4) != 4 || (uint8_t)quoted[9] != IPPROTO_ICMP)
      return false;
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes, more when there are
    // options.
    header = ((uint8_t)quoted[0] & 15u) * 4;
  }
  view echo = quoted.skip(header);
  // The length is tested before the echo fields are read, and a header length below 20 is refused
  // as malformed.
  return header >= 20 && echo.len >= echo_header_size &&
         (uint8_t)echo[0] == (v6 ? icmp6_echo_request : icmp4_echo_request) &&
         get16(echo.ptr + 4) == ident;
}

// Error types carry the quoted datagram after their 8-byte header; other
// types carry an identifier of their own at offset 4.
static echo_reply read_message(view icmp, bool v6, uint16_t ident, size_t data_len) {
  // Returned unchanged, this stands for a message to ignore; receive_one prints nothing for it.
  echo_reply r;
  if (icmp.len < echo_header_size) return r;
  uint8_t type = (uint8_t)icmp[0];
  bool error = v6 ? type < 128 : (type == 3 || type == 4 || type == 5 || type == 11 || type == 12);
  if (error) {
    // A raw socket also gets messages meant for other programs, so an error counts only if the
    // request it quotes carries our identifier.
    if (!quotes_our_request(icmp.skip(echo_header_size), v6, ident)) return r;
  } else if (get16(icmp.ptr + 4) != ident) {
    return r;
  }
  if (type == (v6 ? icmp6_echo_reply : icmp4_echo_reply)) return read_echo(icmp, data_len);
  // Pinging the own host can deliver our request to us as well; without this line it would be
  // reported as a notice.
  if (type == (v6 ? icmp6_echo_request : icmp4_echo_request)) return r;
  r.kind = echo_reply::notice;
  r.type = type;
  r.length = icmp.len;
  return r;
}

// An IPv4 raw socket delivers the IP header too, so its length is checked and skipped first, and
// the TTL is taken from its byte 8.
echo_reply parse_icmp4(view datagram, uint16_t ident, size_t data_len) {
  echo_reply none;
  if (datagram.len < 20) return none;
  size_t header = ((uint8_t)datagram[0] & 15u) * 4;
  if (header < 20 || header > datagram.len) return none;
  echo_reply r = read_message(datagram.skip(header), false, ident, data_len);
  // A reply shorter than the request (counting the IP header) is cut.
  if (r.kind == echo_reply::reply && datagram.len < data_len + echo_header_size) return none;
  r.ttl = (uint8_t)datagram[8];
  return r;
}

// An IPv6 raw socket delivers the message without the IP header. The hop limit is therefore not
// known here; receive_one fills it in from the control data.
echo_reply parse_icmp6(view message, uint16_t ident, size_t data_len) {
  echo_reply r = read_message(message, true, ident, data_len);
  if (r.kind == echo_reply::reply && message.len < data_len + echo_header_size) return {};
  return r;
}

// Types 0..18 of ICMP; of ICMPv6 1..4 and 128..132.
static constexpr char icmp4_names[] =
    "Echo Reply\0\0\0Destination Unreachable\0Source Quench\0Redirect (change route)\0\0\0"
    "Echo Request\0\0\0Time Exceeded\0Parameter Problem\0Timestamp Request\0Timestamp Reply\0"
    "Information Request\0Information Reply\0Address Mask Request\0Address Mask Reply\0";
static constexpr char icmp6_names[] =
    "Destination Unreachable\0Packet too big\0Time Exceeded\0Parameter Problem\0"
    "Echo Request\0Echo Reply\0Listener Query\0Listener Report\0Listener Reduction\0";

// The n-th of the NUL-separated names (empty ones included).
static const char* name_at(const char* names, size_t size, unsigned n) {
  // Each step passes one name and its NUL, so an empty name takes up a number as well. Reaching
  // the end or an empty name gives the unknown text.
  const char* p = names;
  for (; n && p < names + size; n--) p += strlen(p) + 1;
  return p < names + size && *p ? p : "unknown ICMP type";
}

const char* icmp4_type_name(unsigned type) {
  return type <= 18 ? name_at(icmp4_names, sizeof icmp4_names, type) : "unknown ICMP type";
}

const char* icmp6_type_name(unsigned type) {
  // Two ranges lie back to back in one list: 1 to 4 use the places 0 to 3, and 128 to 132 the
  // places 4 to 8, so 128 - 124 = 4 finds "Echo Request".
  if (type >= 1 && type <= 4) return name_at(icmp6_names, sizeof icmp6_names, type - 1);
  if (type >= 128 && type <= 132) return name_at(icmp6_names, sizeof icmp6_names, type - 124);
  return "unknown ICMP type";
}

// ---- The run.

namespace {

// Everything one run needs, filled by ping_main from the options and then passed to the functions
// that send, receive and report.
struct ping_state {
  int sock = -1;
  bool v6 = false;
  bool quiet = false;
  bool all_types = false;  // -v: ICMPv6 messages of every type
  unsigned if_index = 0;
  const char* if_name = nullptr;
  net_address* source = nullptr;
  size_t data_len = 56;
  unsigned count = 0;
  // Duplicates are not part of received, so that they can't hide a loss.
  unsigned sent = 0, received = 0, duplicates = 0;
  uint16_t ident = 0;
  // The starting minimum also marks that no timed reply has come; print_statistics tests for it.
  uint32_t rtt_min = 0xffffffffu, rtt_max = 0;
  uint64_t rtt_sum = 0;
  // The deadline is compared with elapsed, which counts requests sent and not time read from a
  // clock.
  unsigned deadline = 0, timeout = 10, elapsed = 0;
  const char* host_text = nullptr;
  net_address* target = nullptr;
  // One bit for each of the last 1024 sequence numbers, set when the reply has come.
  uint8_t seen[128] = {};
  char* packet = nullptr;  // the request, data_len + 8 bytes
  char* buffer = nullptr;  // received datagrams, data_len + 136 bytes
};

}  // namespace

// The one thing the handler touches, of a type that may be written in a signal handler.
static volatile sig_atomic_t interrupted;

static void on_interrupt(int) { interrupted = 1; }

// Sequence 1030 maps to 1030 % 1024 = 6, that is byte 0, bit 6. send_request and report_reply must
// use the same mapping.
static bool seen_bit(const ping_state& s, unsigned seq) { return s.seen[seq % 1024 / 8] & (1u << seq % 8); }

static void send_request(ping_state& s) {
  size_t size = s.data_len + echo_header_size;
  // Also zeroes the checksum field, which has to be zero while the sum is computed.
  memset(s.packet, 0, size);
  s.packet[0] = (char)(s.v6 ? icmp6_echo_request : icmp4_echo_request);
  // The sequence is the count before this request, so the first is 0, and it wraps after 65535.
  uint16_t ident = htons(s.ident), seq = htons((uint16_t)s.sent);
  memcpy(s.packet + 4, &ident, 2);
  memcpy(s.packet + 6, &seq, 2);
  if (s.data_len >= echo_time_size) {
    // The low 32 bits of the microsecond clock wrap about every 71 minutes, which the subtraction
    // in report_reply tolerates.
    uint32_t now = (uint32_t)monotonic_us();
    memcpy(s.packet + echo_header_size, &now, echo_time_size);
  }
  // The kernel computes the ICMPv6 checksum itself.
  if (!s.v6) {
    // Has to come after all other fields are written, since it covers the whole message.
    uint16_t sum = internet_checksum({s.packet, size});
    memcpy(s.packet + 2, &sum, 2);
  }
  // The slot may still be marked from 1024 requests ago: without clearing it, the reply to 1024
  // would pass for a duplicate of 0.
  s.seen[s.sent % 1024 / 8] &= (uint8_t)~(1u << s.sent % 8);
  s.sent++;
  if ((size_t)xsendto(s.sock, s.packet, size, &s.target->u.sa, s.target->len) != size)
    error_msg_and_die("write error");
}

static void report_reply(ping_state& s, const echo_reply& r, const char* from) {
  // Counted at first and taken back below if it proves a duplicate.
  s.received++;
  uint32_t rtt = 0;
  if (r.timed) {
    // Unsigned arithmetic survives the wrap: sent at 0xFFFFFF00 and received at 0x100 gives 0x200,
    // 512 microseconds. Duplicates enter the times too, so the average divides by both counts.
    rtt = (uint32_t)monotonic_us() - r.send_time;
    s.rtt_sum += rtt;
    if (rtt < s.rtt_min) s.rtt_min = rtt;
    if (rtt > s.rtt_max) s.rtt_max = rtt;
  }
  const char* ending = "";
  if (seen_bit(s, r.sequence)) {
    s.duplicates++;
    s.received--;
    ending = " (DUP!)";
  } else {
    s.seen[r.sequence % 1024 / 8] |= (uint8_t)(1u << r.sequence % 8);
  }
  // Comes after the counting, so -q silences the line but not the statistics.
  if (s.quiet) return;
  printf("%u bytes from %s: seq=%u ttl=%d", (unsigned)r.length, from, r.sequence, r.ttl);
  if (r.timed) printf(" time=%u.%03u ms", rtt / 1000, rtt % 1000);
  printf("%s\n", ending);
  // Shows each reply at once even when the output is a pipe.
  fflush(stdout);
}

// One datagram from the socket, reported when it is ours.
static void receive_one(ping_state& s) {
  // Must equal the size ping_main allocates for the buffer. The 136 bytes cover the 8 of the ICMP
  // header and the longest IPv4 header, 60, with room left.
  size_t size = s.data_len + 136;
  union {
    sockaddr_in sin;
    sockaddr_in6 sin6;
  } from{};
  iovec iov{s.buffer, size};
  alignas(cmsghdr) char control[48];
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  // A datagram can be gone although poll announced it; a blocking read would then hold up the next
  // request.
  ssize_t got = recvmsg(s.sock, &msg, MSG_DONTWAIT);
  if (got < 0) {
    // Other errors are reported, but the run goes on.
    if (errno != EINTR && errno != EAGAIN) perror_msg("recvfrom");
    return;
  }
  echo_reply r;
  char text[INET6_ADDRSTRLEN];
  if (s.v6) {
    r = parse_icmp6({s.buffer, (size_t)got}, s.ident, s.data_len);
    // The hop limit arrives here only because open_socket turned on IPV6_RECVHOPLIMIT.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT &&
          c->cmsg_len >= CMSG_LEN(sizeof(int)))
        memcpy(&r.ttl, CMSG_DATA(c), sizeof(int));
    }
    inet_ntop(AF_INET6, &from.sin6.sin6_addr, text, sizeof text);
  } else {
    r = parse_icmp4({s.buffer, (size_t)got}, s.ident, s.data_len);
    inet_ntop(AF_INET, &from.sin.sin_addr, text, sizeof text);
  }
  if (r.kind == echo_reply::reply) {
    report_reply(s, r, text);
  } else if (r.kind == echo_reply::notice) {
    error_msg("warning: got ICMP %d (%s)", r.type, s.v6 ? icmp6_type_name(r.type) : icmp4_type_name(r.type));
  }
}

// Ends the process. The status is 1 when no reply came, or when a run with both -w and -c got
// fewer replies than -c asked for.
[[noreturn]] static void print_statistics(const ping_state& s) {
  // A further SIGINT must not cut the statistics short.
  signal(SIGINT, SIG_IGN);
  printf("\n--- %s ping statistics ---\n", s.host_text);
  printf("%lu packets transmitted, %lu packets received, ", (unsigned long)s.sent, (unsigned long)s.received);
  if (s.duplicates) printf("%lu duplicates, ", (unsigned long)s.duplicates);
  // Replies to requests the table has forgotten can outnumber the requests.
  unsigned long loss = s.sent && s.received < s.sent
                           ? (unsigned long)((uint64_t)(s.sent - s.received) * 100 / s.sent)
                           : 0;
  printf("%lu%% packet loss\n", loss);
  // A timed reply raised received or duplicates, so the division below can't be by zero.
  if (s.rtt_min != 0xffffffffu) {
    uint32_t avg = (uint32_t)(s.rtt_sum / (s.received + s.duplicates));
    printf("round-trip min/avg/max = %u.%03u/%u.%03u/%u.%03u ms\n", s.rtt_min / 1000, s.rtt_min % 1000,
           avg / 1000, avg % 1000, s.rtt_max / 1000, s.rtt_max % 1000);
  }
  flush_and_exit(s.received == 0 || (s.deadline && s.received < s.count) ? 1 : 0);
}

static void open_socket(ping_state& s) {
  // With the default 56 data bytes this asks for 2 * 56 + 7168 = 7280 bytes. The result of setting
  // it is not checked, as the run works with another size too.
  int opt = (int)(2 * s.data_len + 7168);
  if (s.v6) {
    s.sock = create_icmp6_socket();
    if (s.source) xbind(s.sock, &s.source->u.sa, s.source->len);
    if (s.if_name) bind_to_interface(s.sock, s.if_name);
    icmp6_filter filter;
    // Without -v the kernel drops everything but echo replies, so ICMPv6 errors give no notices.
    if (s.all_types) {
      ICMP6_FILTER_SETPASSALL(&filter);
    } else {
      ICMP6_FILTER_SETBLOCKALL(&filter);
      ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
    }
    if (setsockopt(s.sock, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter))
      perror_msg_and_die("setsockopt(ICMP6_FILTER)");
    set_broadcast(s.sock);
    setsockopt(s.sock, SOL_SOCKET, SO_RCVBUF, &opt, sizeof opt);
    int on = 1;
    setsockopt(s.sock, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
    // A link-local address is ambiguous without its interface, so the one given with -I becomes
    // its scope.
    if (s.if_name) s.target->u.sin6.sin6_scope_id = s.if_index;
  } else {
    s.sock = create_icmp_socket();
    if (s.source) {
      // Binding sets the source address but does not choose where multicast leaves, so this is set
      // separately.
      if (setsockopt(s.sock, IPPROTO_IP, IP_MULTICAST_IF, &s.source->u.sin.sin_addr,
                     sizeof s.source->u.sin.sin_addr))
        perror_msg_and_die("can't set multicast source interface");
      xbind(s.sock, &s.source->u.sa, s.source->len);
    }
    if (s.if_name) bind_to_interface(s.sock, s.if_name);
    set_broadcast(s.sock);
    setsockopt(s.sock, SOL_SOCKET, SO_RCVBUF, &opt, sizeof opt);
  }
}

int ping_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec ping_options{"qvc:s:w:W:I:46", "=1:q--v:v--q:c+:w+:W+"};
  ping_state s;
  int count = 0, deadline = 0, timeout = 10;
  char *size_text = nullptr, *interface = nullptr;
  auto opts = parse_options<ping_options>(argv, &count, &size_text, &deadline, &timeout, &interface);
  s.quiet = opts.has<'q'>();
  s.all_types = opts.has<'v'>();
  s.count = (unsigned)count;
  s.deadline = (unsigned)deadline;
  s.timeout = (unsigned)timeout;
  if (size_text) s.data_len = number_u16(size_text);
  if (interface) {
    // The argument of -I is tried as an interface name first; if there is none of that name, it is
    // taken as a source address.
    s.if_index = if_nametoindex(interface);
    if (s.if_index) s.if_name = interface;
    else s.source = numeric_host_to_addr(interface, net_port::of(0));
  }
  int family = AF_UNSPEC;
  if (opts.has<'4'>()) family = AF_INET;
  // Tested last, so -6 wins over -4. Index 4 is the "6" of ping6, and for ping the closing NUL.
  if (opts.has<'6'>() || applet_name[4] == '6') family = AF_INET6;

  // Only the low 16 bits fit the field: process 70000 uses 4464.
  s.ident = (uint16_t)getpid();
  s.host_text = argv[optind];
  s.target = host_to_addr_family(s.host_text, net_port::of(0), family);
  // The resolved address decides the protocol, not the options, and all later code goes by this
  // flag.
  s.v6 = s.target->u.sa.sa_family == AF_INET6;
  // A source of the other family can't be bound to this socket, so it is dropped and the system
  // picks one.
  if (s.source && s.source->u.sa.sa_family != s.target->u.sa.sa_family) {
    free(s.source);
    s.source = nullptr;
  }

  char* numeric = sockaddr_to_numeric_host(&s.target->u.sa);
  printf("PING %s (%s)", s.host_text, numeric ? numeric : "");
  free(numeric);
  if (s.source) {
    char* from = sockaddr_to_numeric_host(&s.source->u.sa);
    printf(" from %s", from ? from : "");
    free(from);
  }
  printf(": %u data bytes\n", (unsigned)s.data_len);
  fflush(stdout);

  open_socket(s);
  s.packet = (char*)xmalloc(s.data_len + echo_header_size);
  s.buffer = (char*)xmalloc(s.data_len + 136);

  // SIGINT ends the run; it gets through only while the loop waits.
  sigset_t blocked, waiting;
  // SIGINT stays blocked except inside ppoll, which swaps in the waiting mask and sleeps in one
  // step. A signal arriving between the loop's test and the wait therefore stays pending and ends
  // the wait at once.
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigprocmask(SIG_BLOCK, &blocked, &waiting);
  sigdelset(&waiting, SIGINT);
  set_signals_handler({SIGINT}, on_interrupt);

  const uint64_t second = 1000000;
  uint64_t next_send = monotonic_us(), end_at = 0;
  bool sending = true;
  while (!interrupted) {
    uint64_t now = monotonic_us();
    if (sending && now >= next_send) {
      send_request(s);
      // With -w the count doesn't stop the sending; it only ends the run once that many replies
      // are in.
      if (s.count == 0 || s.deadline || s.sent < s.count) {
        // A second after the last one; after a stop (a suspended process)
        // a second from now, not a burst of the requests missed.
        next_send = next_send + second > now ? next_send + second : now + second;
        // With -w 3 requests go out at 0, 1 and 2 seconds, and the run ends at 3, when the next
        // would be due.
        if (s.deadline && ++s.elapsed >= s.deadline) sending = false, end_at = next_send;
      } else {
        // After the last request of a -c run: the -W time while no reply
        // came, else about twice the longest round trip, at least 1 s.
        unsigned wait = s.received ? s.rtt_max >> 19 : s.timeout;
        sending = false;
        // A longest trip of 1200000 microseconds shifted by 19 gives 2, so 2 seconds; below 524288
        // the shift gives 0, which becomes 1.
        end_at = now + (wait ? wait : 1) * second;
      }
      // Starts over with a fresh clock reading, since sending took time.
      continue;
    }
    if (!sending && now >= end_at) break;
    // The tests above make this time later than now, so the unsigned subtraction can't wrap.
    uint64_t until = sending ? next_send : end_at;
    uint64_t left = until - now;
    timespec wait{(time_t)(left / second), (long)(left % second * 1000)};
    pollfd p{s.sock, POLLIN, 0};
    int ready = ppoll(&p, 1, &wait, &waiting);
    // EINTR is no error here: the loop condition sees the flag, or the wait resumes with the time
    // that is left.
    if (ready < 0 && errno != EINTR) perror_msg_and_die("poll");
    if (ready > 0) {
      receive_one(s);
      // Duplicates don't count, so the run waits for that many distinct replies.
      if (s.count && s.received >= s.count) break;
    }
  }
  print_statistics(s);
}
