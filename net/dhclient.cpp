// dhclient [-1] [-d] [-r] [-q] [-v] [-sf SCRIPT] [-pf PIDFILE]
//          [-lf LEASEFILE] [-t TIMEOUT] [IFACE]: the DHCP client.
//
// Takes an address for the interface by DHCPDISCOVER, OFFER, REQUEST and
// ACK over a packet socket (the interface has no address yet), renews
// the lease with its server at T1 and with any server at T2, and starts
// from the lease file's address (INIT-REBOOT) while it lasts. What the
// lease says reaches the system through the script, in the variables of
// dhclient-script(8); the script configures the interface, the routes and
// the resolver. -r, or SIGUSR2 to a running client, gives the lease back.
#include "net/dhcp.h"
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include "core/tessera.h"
#include "net/address.h"

// ---- Reading a reply.

enum : uint8_t {
  opt_pad = 0, opt_mask = 1, opt_routers = 3, opt_dns = 6, opt_host_name = 12,
  opt_domain = 15, opt_mtu = 26, opt_broadcast = 28, opt_requested = 50, opt_lease = 51,
  opt_type = 53, opt_server = 54, opt_parameters = 55, opt_renew = 58, opt_rebind = 59,
  opt_routes = 121, opt_end = 255,
};

static constexpr uint8_t magic_cookie[4] = {99, 130, 83, 99};

static uint32_t get32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;  // network byte order, as it came
}

static uint32_t get32_host(const uint8_t* p) { return ntohl(get32(p)); }

// Whether an IPv4 address (network order) can be a host's: not 0.0.0.0,
// not loopback, not multicast or above (255.255.255.255 among them).
static bool host_address(uint32_t a) {
  uint32_t h = ntohl(a);
  return h != 0 && h >> 24 != 127 && h < 0xE0000000u;
}

// RFC 3442: each route is a prefix length of at most 32, the significant
// bytes of the destination, then the router.
static bool routes_add_up(view v) {
  size_t i = 0;
  while (i < v.len) {
    unsigned width = (uint8_t)v[i];
    if (width > 32) return false;
    i += 1 + (width + 7) / 8 + 4;
  }
  return i == v.len && v.len;
}

// Host and domain names go into files and commands: only the characters
// of names (RFC 1123, and the underscore some networks use).
static bool name_characters(view v) {
  if (v.empty()) return false;
  for (char c : v)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.' || c == '_'))
      return false;
  return true;
}

static bool read_addresses(view data, dhcp_addresses& list) {
  if (data.len == 0 || data.len % 4) return false;
  list.count = 0;
  for (size_t i = 0; i < data.len && list.count < dhcp_most_addresses; i += 4)
    list.at[list.count++] = get32((const uint8_t*)data.ptr + i);
  return true;
}

// One option into the reply; false when its length does not fit its kind.
static bool take_option(uint8_t code, view data, dhcp_reply& r) {
  const uint8_t* p = (const uint8_t*)data.ptr;
  switch (code) {
    case opt_type:
      if (data.len != 1 || p[0] < dhcp_discover || p[0] > dhcp_inform) return false;
      r.type = (dhcp_type)p[0];
      return true;
    case opt_mask:
    case opt_broadcast:
    case opt_server:
    case opt_lease:
    case opt_renew:
    case opt_rebind:
      if (data.len != 4) return false;
      if (code == opt_mask) r.mask = get32(p), r.has_mask = true;
      else if (code == opt_broadcast) r.broadcast = get32(p), r.has_broadcast = true;
      else if (code == opt_server) r.server = get32(p);
      else if (code == opt_lease) r.lease = get32_host(p);
      else if (code == opt_renew) r.renew = get32_host(p);
      else r.rebind = get32_host(p);
      return true;
    case opt_mtu:
      if (data.len != 2) return false;
      r.mtu = (uint16_t)(p[0] << 8 | p[1]);
      return r.mtu >= 68;
    case opt_routers:
      return read_addresses(data, r.routers);
    case opt_dns:
      return read_addresses(data, r.dns);
    case opt_routes:
      r.routes = data;
      return routes_add_up(data);
    case opt_host_name:
    case opt_domain: {
      // Some servers count a closing NUL in the length.
      while (data.len && data[data.len - 1] == 0) data.len--;
      bool good = name_characters(data);
      (code == opt_domain ? r.domain : r.host_name) = good ? data : view{};
      r.dropped_text |= !good;
      return true;
    }
    default:
      return true;  // not asked for
  }
}

dhcp_refusal parse_dhcp(view payload, uint32_t xid, const uint8_t (&mac)[6], dhcp_reply& r) {
  r = dhcp_reply{};
  const uint8_t* p = (const uint8_t*)payload.ptr;
  if (payload.len < dhcp_fixed_size) return dhcp_refusal::short_packet;
  if (p[0] != 2) return dhcp_refusal::not_reply;  // BOOTREPLY
  if (memcmp(p + 4, &xid, 4)) return dhcp_refusal::other_transaction;
  if (p[1] != 1 || p[2] != 6 || memcmp(p + 28, mac, 6)) return dhcp_refusal::other_hardware;
  if (memcmp(p + 236, magic_cookie, 4)) return dhcp_refusal::no_cookie;
  r.address = get32(p + 16);
  for (size_t i = dhcp_fixed_size; i < payload.len;) {
    uint8_t code = p[i++];
    if (code == opt_pad) continue;
    if (code == opt_end) break;
    if (i >= payload.len || p[i] > payload.len - i - 1) return dhcp_refusal::bad_option;
    size_t len = p[i++];
    if (!take_option(code, {(const char*)p + i, len}, r)) return dhcp_refusal::bad_option;
    i += len;
  }
  if (r.type == dhcp_no_type) return dhcp_refusal::no_type;
  if (r.type != dhcp_offer && r.type != dhcp_ack) return r.type == dhcp_nak ? dhcp_refusal::none : dhcp_refusal::not_reply;
  if (!host_address(r.address)) return dhcp_refusal::bad_address;
  if (!r.server) return dhcp_refusal::no_server;
  if (!r.lease) return dhcp_refusal::bad_lease;
  return dhcp_refusal::none;
}

static constexpr char refusal_texts[] =
    "\0short packet\0not a reply\0other transaction\0other hardware address\0no magic cookie\0"
    "bad option length\0no message type\0bad address\0no server identifier\0bad lease time";

const char* dhcp_refusal_text(dhcp_refusal why) { return nth_string(refusal_texts, (int)why); }

// The Internet checksum of the bytes, added to SUM.
static uint32_t checksum_add(const uint8_t* p, size_t len, uint32_t sum) {
  for (size_t i = 0; i + 1 < len; i += 2) sum += (uint32_t)(p[i] << 8 | p[i + 1]);
  if (len & 1) sum += (uint32_t)p[len - 1] << 8;
  return sum;
}

static uint16_t checksum_fold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return (uint16_t)~sum;
}

// The sum of the UDP pseudo-header, the UDP header and its data.
static uint16_t udp_checksum(const uint8_t* ip, const uint8_t* udp, size_t udp_len) {
  uint32_t sum = checksum_add(ip + 12, 8, 0);  // source and destination
  sum += IPPROTO_UDP + (uint32_t)udp_len;
  return checksum_fold(checksum_add(udp, udp_len, sum));
}

view dhcp_frame_payload(view frame, bool checksum_ready) {
  const uint8_t* ip = (const uint8_t*)frame.ptr;
  if (frame.len < 28 || ip[0] >> 4 != 4) return {};
  size_t header = (size_t)(ip[0] & 15) * 4;
  size_t total = (size_t)(ip[2] << 8 | ip[3]);
  if (header < 20 || total < header + 8 || total > frame.len) return {};
  if (ip[9] != IPPROTO_UDP || (ip[6] & 0x3F) || ip[7]) return {};  // UDP, not a fragment
  if (checksum_fold(checksum_add(ip, header, 0))) return {};
  const uint8_t* udp = ip + header;
  size_t udp_len = (size_t)(udp[4] << 8 | udp[5]);
  if ((udp[2] << 8 | udp[3]) != dhcp_client_port || udp_len < 8 || udp_len > total - header) return {};
  if (checksum_ready && (udp[6] || udp[7]) && udp_checksum(ip, udp, udp_len)) return {};
  return {(const char*)udp + 8, udp_len - 8};
}

// ---- Writing a request.

namespace {

struct dhcp_message {
  uint8_t bytes[dhcp_fixed_size + 64];
  size_t len = dhcp_fixed_size;

  void option(uint8_t code, const void* data, uint8_t data_len) {
    bytes[len++] = code;
    bytes[len++] = data_len;
    memcpy(bytes + len, data, data_len);
    len += data_len;
  }
  void option32(uint8_t code, uint32_t network_order) { option(code, &network_order, 4); }
};

// The interface and the client's state.
struct client {
  const char* iface;
  int index;
  uint8_t mac[6];
  const char* script;
  const char* lease_file;
  const char* pid_file;
  bool quiet, verbose;
  uint32_t xid;
  int packet_fd = -1;  // before an address: frames of the interface
  bool auxiliary;      // the packet socket tells which frames lack their checksum
  int udp_fd = -1;     // with an address: port 68 on the interface
  uint64_t exchange_start;  // when the first message of the exchange went, monotonic us
  // The lease in force (host order where a number, network order where an
  // address) and when it was granted, on the monotonic clock and the
  // calendar.
  bool bound = false;
  dhcp_reply lease;
  uint8_t lease_bytes[1500];  // the acknowledgement that the views of `lease` point into
  uint64_t granted_us;
  time_t granted_at;
};

}  // namespace

static dhcp_message new_message(const client& c, dhcp_type type, uint32_t ciaddr) {
  dhcp_message m;
  memset(m.bytes, 0, sizeof m.bytes);
  m.bytes[0] = 1;  // BOOTREQUEST
  m.bytes[1] = 1;  // Ethernet
  m.bytes[2] = 6;
  memcpy(m.bytes + 4, &c.xid, 4);
  uint64_t secs = (monotonic_us() - c.exchange_start) / 1000000;
  m.bytes[8] = (uint8_t)((secs > 0xFFFF ? 0xFFFF : secs) >> 8);
  m.bytes[9] = (uint8_t)(secs > 0xFFFF ? 0xFF : secs);
  memcpy(m.bytes + 12, &ciaddr, 4);
  memcpy(m.bytes + 28, c.mac, 6);
  memcpy(m.bytes + 236, magic_cookie, 4);
  uint8_t t = type;
  m.option(opt_type, &t, 1);
  if (type != dhcp_release) {
    static constexpr uint8_t wanted[] = {opt_mask, opt_broadcast, opt_routers, opt_domain, opt_dns,
                                         opt_host_name, opt_mtu, opt_routes, opt_lease, opt_renew,
                                         opt_rebind};
    m.option(opt_parameters, wanted, sizeof wanted);
  }
  return m;
}

static void end_message(dhcp_message& m) {
  m.bytes[m.len++] = opt_end;
  // Some servers take nothing shorter than a BOOTP message.
  while (m.len < 300) m.bytes[m.len++] = 0;
}

// A broadcast from 0.0.0.0 over the packet socket, IP and UDP headers made here.
static void send_broadcast(const client& c, dhcp_message& m) {
  end_message(m);
  uint8_t frame[20 + 8 + sizeof m.bytes];
  uint8_t* ip = frame;
  uint8_t* udp = frame + 20;
  size_t total = 28 + m.len;
  memset(frame, 0, 28);
  ip[0] = 0x45;
  ip[2] = (uint8_t)(total >> 8), ip[3] = (uint8_t)total;
  ip[8] = 64;
  ip[9] = IPPROTO_UDP;
  memset(ip + 16, 0xFF, 4);
  uint16_t sum = checksum_fold(checksum_add(ip, 20, 0));
  ip[10] = (uint8_t)(sum >> 8), ip[11] = (uint8_t)sum;
  udp[1] = dhcp_client_port, udp[3] = dhcp_server_port;
  udp[4] = (uint8_t)((total - 20) >> 8), udp[5] = (uint8_t)(total - 20);
  memcpy(udp + 8, m.bytes, m.len);
  sum = udp_checksum(ip, udp, total - 20);
  if (!sum) sum = 0xFFFF;
  udp[6] = (uint8_t)(sum >> 8), udp[7] = (uint8_t)sum;
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(ETH_P_IP);
  to.sll_ifindex = c.index;
  to.sll_halen = 6;
  memset(to.sll_addr, 0xFF, 6);
  if (sendto(c.packet_fd, frame, total, 0, (sockaddr*)&to, sizeof to) < 0) perror_msg("send");
}

// Through the UDP socket, from the leased address: to the server, or to
// every server (255.255.255.255).
static void send_udp(const client& c, dhcp_message& m, uint32_t to_address) {
  end_message(m);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(dhcp_server_port);
  to.sin_addr.s_addr = to_address;
  if (sendto(c.udp_fd, m.bytes, m.len, 0, (sockaddr*)&to, sizeof to) < 0) perror_msg("send");
}

// ---- Sockets.

// A filter in the kernel: IPv4 UDP to port 68, not a fragment.
static void filter_dhcp(int fd) {
  static const sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 0, 6),
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x3FFF, 4, 0),
      BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
      BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, dhcp_client_port, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0xFFFF),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  sock_fprog program{(unsigned short)(sizeof code / sizeof code[0]), (sock_filter*)code};
  setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

static void open_packet_socket(client& c) {
  if (c.packet_fd >= 0) return;
  // No protocol yet: the bind below takes the frames of the interface
  // alone. A socket made with one would take every interface's and then
  // change over, which waits out the kernel's grace period (tens of ms).
  c.packet_fd = xsocket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  filter_dhcp(c.packet_fd);
  // Without the auxiliary data (an emulator may not pass it on) no frame
  // can be told apart, and the UDP checksums go unchecked.
  int on = 1;
  c.auxiliary = setsockopt(c.packet_fd, SOL_PACKET, PACKET_AUXDATA, &on, sizeof on) == 0;
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_IP);
  at.sll_ifindex = c.index;
  xbind(c.packet_fd, (sockaddr*)&at, sizeof at);
}

static void open_udp_socket(client& c) {
  if (c.udp_fd >= 0) return;
  c.udp_fd = xsocket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  set_reuseaddr(c.udp_fd);
  set_broadcast(c.udp_fd);
  bind_to_interface(c.udp_fd, c.iface);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(dhcp_client_port);
  xbind(c.udp_fd, (sockaddr*)&at, sizeof at);
}

static void close_socket(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// ---- Signals: SIGUSR2 gives the lease back, SIGTERM ends the client.
// Both are blocked except while waiting for a reply or a timer.

static volatile sig_atomic_t signal_seen;

static void on_signal(int sig) { signal_seen = sig; }

static sigset_t wait_mask;  // what ppoll lets through

static void catch_signals() {
  set_signals_handler({SIGUSR2, SIGTERM, SIGINT}, on_signal);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigprocmask(SIG_BLOCK, &blocked, &wait_mask);
  sigdelset(&wait_mask, SIGUSR2);
  sigdelset(&wait_mask, SIGTERM);
  sigdelset(&wait_mask, SIGINT);
}

static void say(const client& c, const char* fmt, ...) TESSERA_PRINTF(2, 3);
static void say(const client& c, const char* fmt, ...) {
  if (c.quiet) return;
  va_list ap;
  va_start(ap, fmt);
  verror_msg(fmt, ap, nullptr);
  va_end(ap);
}

// An address as text, in a value that lives to the end of the statement:
// say("%s from %s", dotted(a).s, dotted(b).s).
struct dotted_quad {
  char s[INET_ADDRSTRLEN];
};
static dotted_quad dotted(uint32_t a) {
  dotted_quad d;
  inet_ntop(AF_INET, &a, d.s, sizeof d.s);
  return d;
}

// Waits until UNTIL (monotonic us) for a reply of the transaction that
// passes parse_dhcp. True with the reply; false when the time is up or a
// signal came (signal_seen).
static bool receive(client& c, uint64_t until, dhcp_reply& reply, uint8_t (&buf)[1500]) {
  for (;;) {
    uint64_t now = monotonic_us();
    if (now >= until) return false;
    pollfd p{c.udp_fd >= 0 ? c.udp_fd : c.packet_fd, POLLIN, 0};
    uint64_t left = until - now;
    timespec ts{(time_t)(left / 1000000), (long)(left % 1000000 * 1000)};
    int n = ppoll(&p, 1, &ts, &wait_mask);
    if (signal_seen) return false;
    if (n <= 0) continue;
    view payload;
    if (c.udp_fd >= 0) {
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      ssize_t got = recvfrom(c.udp_fd, buf, sizeof buf, 0, (sockaddr*)&from, &from_len);
      if (got <= 0 || from.sin_port != htons(dhcp_server_port)) continue;
      payload = {(const char*)buf, (size_t)got};
    } else {
      // A frame from this machine (a veth peer) may carry a checksum the
      // kernel has not filled in yet: the auxiliary data says so.
      sockaddr_ll from{};
      iovec io{buf, sizeof buf};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(tpacket_auxdata))];
      msghdr m{};
      m.msg_name = &from;
      m.msg_namelen = sizeof from;
      m.msg_iov = &io;
      m.msg_iovlen = 1;
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      ssize_t got = recvmsg(c.packet_fd, &m, 0);
      if (got <= 0 || from.sll_pkttype == PACKET_OUTGOING) continue;
      bool checksum_ready = c.auxiliary;
      for (cmsghdr* h = CMSG_FIRSTHDR(&m); h; h = CMSG_NXTHDR(&m, h)) {
        if (h->cmsg_level != SOL_PACKET || h->cmsg_type != PACKET_AUXDATA) continue;
        tpacket_auxdata aux;
        memcpy(&aux, CMSG_DATA(h), sizeof aux);
        checksum_ready = !(aux.tp_status & TP_STATUS_CSUMNOTREADY);
      }
      payload = dhcp_frame_payload({(const char*)buf, (size_t)got}, checksum_ready);
      if (payload.empty()) continue;
    }
    dhcp_refusal why = parse_dhcp(payload, c.xid, c.mac, reply);
    if (why == dhcp_refusal::none) {
      if (reply.dropped_text && c.verbose) say(c, "left out a host or domain name with bad characters");
      return true;
    }
    // Another client's reply is no news; a broken one for us is.
    if (c.verbose || (why != dhcp_refusal::other_transaction && why != dhcp_refusal::other_hardware &&
                      why != dhcp_refusal::not_reply))
      say(c, "ignoring a reply: %s", dhcp_refusal_text(why));
  }
}

// ---- The script.

static void add_address_list(text& out, const dhcp_addresses& list) {
  for (unsigned i = 0; i < list.count; i++) out.addf("%s%s", i ? " " : "", dotted(list.at[i]).s);
}

// The default mask of an address's class, for a reply without one.
static uint32_t mask_of(const dhcp_reply& r) {
  if (r.has_mask) return r.mask;
  uint32_t h = ntohl(r.address);
  return htonl(h < 0x80000000u ? 0xFF000000u : h < 0xC0000000u ? 0xFFFF0000u : 0xFFFFFF00u);
}

// The variables of one lease, each NAME with PREFIX ("new_", "old_").
static void export_lease(const char* prefix, const dhcp_reply& r, time_t granted_at) {
  text_buffer<64> name;
  text_buffer<1100> value;
  auto put = [&](const char* key) {
    name.clear();
    name.add(prefix).add(key);
    setenv(name.c_str(), value.c_str(), 1);
    value.clear();
  };
  uint32_t mask = mask_of(r);
  value.add(dotted(r.address).s), put("ip_address");
  value.add(dotted(mask).s), put("subnet_mask");
  value.add(dotted(r.address & mask).s), put("network_number");
  value.add(dotted(r.has_broadcast ? r.broadcast : (r.address | ~mask)).s), put("broadcast_address");
  if (r.routers.count) add_address_list(value, r.routers), put("routers");
  if (r.dns.count) add_address_list(value, r.dns), put("domain_name_servers");
  if (!r.domain.empty()) value.add(r.domain), put("domain_name");
  if (!r.host_name.empty()) value.add(r.host_name), put("host_name");
  if (r.mtu) value.addf("%u", r.mtu), put("interface_mtu");
  value.addf("%u", r.lease), put("dhcp_lease_time");
  value.addf("%u", r.renew), put("dhcp_renewal_time");
  value.addf("%u", r.rebind), put("dhcp_rebinding_time");
  value.add(dotted(r.server).s), put("dhcp_server_identifier");
  if (r.lease != 0xFFFFFFFFu) value.add_decimal((int64_t)granted_at + r.lease), put("expiry");
  if (!r.routes.empty()) {
    for (size_t i = 0; i < r.routes.len; i++) value.addf("%s%u", i ? " " : "", (uint8_t)r.routes[i]);
    put("rfc3442_classless_static_routes");
  }
}

// Runs the script with reason REASON and the leases: NEW_LEASE as new_*,
// the client's lease in force as old_*. Its exit status, -1 when it could
// not run.
static int run_script(const client& c, const char* reason, const dhcp_reply* new_lease, time_t new_at) {
  fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) {
    perror_msg("fork");
    return -1;
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setenv("reason", reason, 1);
    setenv("interface", c.iface, 1);
    setenv("medium", "", 1);
    if (new_lease) export_lease("new_", *new_lease, new_at);
    if (c.bound) export_lease("old_", c.lease, c.granted_at);
    char* argv[] = {(char*)c.script, nullptr};
    exec_or_die(argv);
  }
  int status;
  if (waitpid_retry(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- The lease file: "interface NAME", "address A", "server A" and
// "expire SECONDS" (since the epoch) lines in this order, replaced whole.

struct saved_lease {
  uint32_t address = 0, server = 0;
  int64_t expire = 0;
};

static void write_lease_file(const client& c) {
  text_buffer<256> body;
  int64_t expire = c.lease.lease == 0xFFFFFFFFu ? INT64_MAX : (int64_t)c.granted_at + c.lease.lease;
  body.addf("interface %s\naddress %s\n", c.iface, dotted(c.lease.address).s);
  body.addf("server %s\nexpire ", dotted(c.lease.server).s);
  body.add_decimal(expire).add('\n');
  text_buffer<4096> temp;
  temp.addf("%s.new", c.lease_file);
  int fd = temp.truncated() ? -1 : open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && full_write(fd, body.buf, body.len) == (ssize_t)body.len && fsync(fd) == 0;
  if (fd >= 0 && close(fd)) ok = false;
  if (ok && rename(temp.c_str(), c.lease_file) == 0) return;
  perror_msg("can't write '%s'", c.lease_file);
  if (fd >= 0) unlink(temp.c_str());
}

static bool parse_address(view v, uint32_t& out) {
  text_buffer<16> t;
  t.add(v);
  in_addr a;
  if (t.truncated() || inet_pton(AF_INET, t.c_str(), &a) != 1) return false;
  out = a.s_addr;
  return true;
}

// The lease file's lease of this interface, if it is whole.
static bool read_lease_file(const client& c, saved_lease& s) {
  int fd = open(c.lease_file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[256];
  ssize_t got = full_read(fd, buf, sizeof buf - 1);
  close(fd);
  if (got <= 0) return false;
  buf[got] = 0;
  char iface[IFNAMSIZ + 1], address[16], server[16];
  long long expire;
  if (sscanf(buf, "interface %16s address %15s server %15s expire %lld", iface, address, server, &expire) != 4)
    return false;
  s.expire = expire;
  return strcmp(iface, c.iface) == 0 && parse_address(address, s.address) && parse_address(server, s.server) &&
         host_address(s.address);
}

// ---- The exchanges.

static void new_transaction(client& c) {
  if (getrandom(&c.xid, sizeof c.xid, 0) != sizeof c.xid) c.xid = (uint32_t)(monotonic_us() ^ (uint64_t)getpid() << 16);
  c.exchange_start = monotonic_us();
}

// The next wait of a retransmission: 2 s, then doubled up to 64 s.
static uint64_t backoff(unsigned attempt) { return (2000000ull << (attempt < 5 ? attempt : 5)); }

// Takes an acknowledgement as the lease in force, granted when the
// request went (SENT, monotonic us), and tells the script.
static void take_lease(client& c, const dhcp_reply& ack, const uint8_t (&buf)[1500], uint64_t sent,
                       const char* reason) {
  dhcp_reply fresh = ack;
  time_t now = time(nullptr);
  time_t at = now - (time_t)((monotonic_us() - sent) / 1000000);
  // T1 and T2 by RFC 2131 when the server gave none or nonsense.
  uint32_t lease = fresh.lease;
  if (lease != 0xFFFFFFFFu) {
    if (!fresh.rebind || fresh.rebind >= lease) fresh.rebind = (uint32_t)((uint64_t)lease * 7 / 8);
    if (!fresh.renew || fresh.renew > fresh.rebind) fresh.renew = lease / 2 < fresh.rebind ? lease / 2 : fresh.rebind;
  }
  say(c, "DHCPACK of %s from %s", dotted(fresh.address).s, dotted(fresh.server).s);
  run_script(c, reason, &fresh, at);
  // The views of the reply point into the receive buffer: keep a copy.
  memcpy(c.lease_bytes, buf, sizeof c.lease_bytes);
  auto rebase = [&](view& v) {
    if (!v.empty()) v.ptr = (const char*)c.lease_bytes + (v.ptr - (const char*)buf);
  };
  c.lease = fresh;
  rebase(c.lease.domain), rebase(c.lease.host_name), rebase(c.lease.routes);
  c.bound = true;
  c.granted_us = sent;
  c.granted_at = at;
  write_lease_file(c);
  if (lease == 0xFFFFFFFFu) say(c, "bound to %s -- lease never ends.", dotted(fresh.address).s);
  else say(c, "bound to %s -- renewal in %u seconds.", dotted(fresh.address).s, fresh.renew);
}

// Gives the lease back to its server and tells the script.
static void release(client& c) {
  if (!c.bound) return;
  open_udp_socket(c);
  new_transaction(c);
  dhcp_message m = new_message(c, dhcp_release, c.lease.address);
  m.option32(opt_server, c.lease.server);
  say(c, "DHCPRELEASE of %s on %s to %s port 67", dotted(c.lease.address).s, c.iface, dotted(c.lease.server).s);
  send_udp(c, m, c.lease.server);
  run_script(c, "RELEASE", nullptr, 0);
  c.bound = false;
  unlink(c.lease_file);
}

enum class outcome : uint8_t { bound, nak, timeout, signal };

// A REQUEST of ADDRESS, broadcast: for SERVER's offer, or with no server
// for the lease file's address (INIT-REBOOT). Sent TRIES times at most,
// until UNTIL; an ACK of the address becomes the lease, told to the
// script as REASON.
static outcome request_broadcast(client& c, uint32_t address, uint32_t server, unsigned tries, uint64_t until,
                                 const char* reason) {
  uint8_t buf[1500];
  dhcp_reply reply;
  for (unsigned attempt = 0; attempt < tries; attempt++) {
    dhcp_message m = new_message(c, dhcp_request, 0);
    m.option32(opt_requested, address);
    if (server) m.option32(opt_server, server);
    say(c, "DHCPREQUEST for %s on %s to 255.255.255.255 port 67", dotted(address).s, c.iface);
    uint64_t sent = monotonic_us();
    send_broadcast(c, m);
    uint64_t wait_until = sent + backoff(attempt);
    if (wait_until > until) wait_until = until;
    while (receive(c, wait_until, reply, buf)) {
      if (reply.type == dhcp_nak) {
        say(c, "DHCPNAK from %s", dotted(reply.server).s);
        return outcome::nak;
      }
      if (reply.type == dhcp_ack && reply.address == address && (!server || reply.server == server)) {
        // Closed after the script has the lease: the close waits for the
        // kernel's grace period.
        take_lease(c, reply, buf, sent, reason);
        close_socket(c.packet_fd);
        return outcome::bound;
      }
    }
    if (signal_seen) return outcome::signal;
    if (monotonic_us() >= until) break;
  }
  return outcome::timeout;
}

// DISCOVER, then REQUEST of the first offer, until UNTIL.
static outcome obtain(client& c, uint64_t until) {
  uint8_t buf[1500];
  dhcp_reply reply;
  close_socket(c.udp_fd);
  open_packet_socket(c);
  new_transaction(c);
  for (unsigned attempt = 0;; attempt++) {
    dhcp_message m = new_message(c, dhcp_discover, 0);
    say(c, "DHCPDISCOVER on %s to 255.255.255.255 port 67", c.iface);
    send_broadcast(c, m);
    uint64_t wait_until = monotonic_us() + backoff(attempt);
    if (wait_until > until) wait_until = until;
    bool offered = false;
    while (!offered && receive(c, wait_until, reply, buf)) offered = reply.type == dhcp_offer;
    if (signal_seen) return outcome::signal;
    if (offered) {
      say(c, "DHCPOFFER of %s from %s", dotted(reply.address).s, dotted(reply.server).s);
      // The request, sent again until the server answers, for as long as a
      // discovery would wait; then a new discovery.
      outcome got = request_broadcast(c, reply.address, reply.server, 4, until, "BOUND");
      if (got != outcome::timeout) return got;
      new_transaction(c);
    }
    if (monotonic_us() >= until) return outcome::timeout;
  }
}

// INIT-REBOOT: the lease file's address asked for again, for at most 6 s.
static outcome init_reboot(client& c, const saved_lease& s, uint64_t until) {
  open_packet_socket(c);
  new_transaction(c);
  return request_broadcast(c, s.address, 0, 2, until, "REBOOT");
}

// BOUND until T1, RENEWING with the server until T2, REBINDING with any
// server until the lease ends. Returns when it has ended (after EXPIRE)
// or a signal came.
static outcome keep_lease(client& c) {
  uint8_t buf[1500];
  dhcp_reply reply;
  for (;;) {
    if (c.lease.lease == 0xFFFFFFFFu) {
      // Nothing to renew: wait for a signal.
      close_socket(c.udp_fd);
      while (!signal_seen) ppoll(nullptr, 0, nullptr, &wait_mask);
      return outcome::signal;
    }
    uint64_t t1 = c.granted_us + c.lease.renew * 1000000ull;
    uint64_t t2 = c.granted_us + c.lease.rebind * 1000000ull;
    uint64_t end = c.granted_us + c.lease.lease * 1000000ull;
    open_udp_socket(c);
    // Replies that come while bound are read and passed over.
    while (receive(c, t1, reply, buf)) {
    }
    if (signal_seen) return outcome::signal;
    new_transaction(c);
    bool renewed = false, was_rebinding = false;
    for (unsigned attempt = 0; !renewed; attempt++) {
      uint64_t now = monotonic_us();
      if (now >= end) break;
      bool rebinding = now >= t2;
      // Rebinding starts its backoff afresh.
      if (rebinding && !was_rebinding) attempt = 0, was_rebinding = true;
      dhcp_message m = new_message(c, dhcp_request, c.lease.address);
      uint32_t to = rebinding ? INADDR_BROADCAST : c.lease.server;
      say(c, "DHCPREQUEST for %s on %s to %s port 67", dotted(c.lease.address).s, c.iface, dotted(to).s);
      send_udp(c, m, to);
      uint64_t wait_until = now + backoff(attempt);
      uint64_t deadline = rebinding ? end : t2;
      if (wait_until > deadline) wait_until = deadline;
      while (!renewed && receive(c, wait_until, reply, buf)) {
        if (reply.type == dhcp_nak) {
          say(c, "DHCPNAK from %s", dotted(reply.server).s);
          run_script(c, "EXPIRE", nullptr, 0);
          c.bound = false;
          return outcome::nak;
        }
        if (reply.type == dhcp_ack) {
          take_lease(c, reply, buf, now, rebinding ? "REBIND" : "RENEW");
          renewed = true;
        }
      }
      if (signal_seen) return outcome::signal;
    }
    if (!renewed) {
      say(c, "lease of %s has ended", dotted(c.lease.address).s);
      run_script(c, "EXPIRE", nullptr, 0);
      c.bound = false;
      unlink(c.lease_file);
      return outcome::timeout;
    }
  }
}

// ---- The command line.

static void write_pid_file(const char* path) {
  text_buffer<16> pid;
  pid.addf("%d\n", (int)getpid());
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || full_write(fd, pid.buf, pid.len) != (ssize_t)pid.len) perror_msg("can't write '%s'", path);
  if (fd >= 0) close(fd);
}

// The pid of a client still running by the pid file: a live process that
// runs this same executable.
static pid_t running_client(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[16];
  ssize_t got = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (got <= 0) return 0;
  buf[got] = 0;
  char* end;
  errno = 0;
  long pid = strtol(buf, &end, 10);
  if (errno || pid <= 1 || (*end && *end != '\n') || pid == getpid()) return 0;
  text_buffer<32> exe;
  exe.addf("/proc/%ld/exe", pid);
  struct stat theirs, ours;
  if (stat(exe.c_str(), &theirs) || stat("/proc/self/exe", &ours)) return 0;
  if (theirs.st_dev != ours.st_dev || theirs.st_ino != ours.st_ino) return 0;
  return (pid_t)pid;
}

int dhclient_main(int argc, char** argv) {
  (void)argc;
  client c{};
  c.iface = "eth0";
  c.script = "/sbin/dhclient-script";
  c.lease_file = "/var/lib/dhcp/dhclient.leases";
  c.pid_file = "/var/run/dhclient.pid";
  bool once = false, foreground = false, give_back = false;
  unsigned timeout = 60;
  // -sf, -pf and -lf are words of two letters: read by hand.
  char** arg = argv + 1;
  for (; *arg && (*arg)[0] == '-'; arg++) {
    const char* a = *arg;
    const char** value = strcmp(a, "-sf") == 0   ? &c.script
                         : strcmp(a, "-pf") == 0 ? &c.pid_file
                         : strcmp(a, "-lf") == 0 ? &c.lease_file
                                                 : nullptr;
    if (value || strcmp(a, "-t") == 0) {
      if (!arg[1]) print_usage_and_exit();
      arg++;
      if (value) *value = *arg;
      else timeout = number_u32_dec_range(*arg, 1, 86400 * 365);
      continue;
    }
    if (strcmp(a, "--") == 0) {
      arg++;
      break;
    }
    if (!a[1]) print_usage_and_exit();
    for (const char* f = a + 1; *f; f++) {
      switch (*f) {
        case '1': once = true; break;
        case 'd': foreground = true; break;
        case 'r': give_back = true; break;
        case 'q': c.quiet = true; break;
        case 'v': c.verbose = true; break;
        default: print_usage_and_exit();
      }
    }
  }
  if (*arg) c.iface = *arg++;
  if (*arg) print_usage_and_exit();

  int ioctl_fd = xsocket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  xset_interface_name(request.ifr_name, c.iface);
  xioctl_named(ioctl_fd, SIOCGIFINDEX, &request, "SIOCGIFINDEX");
  c.index = request.ifr_ifindex;
  xioctl_named(ioctl_fd, SIOCGIFHWADDR, &request, "SIOCGIFHWADDR");
  memcpy(c.mac, request.ifr_hwaddr.sa_data, 6);
  close(ioctl_fd);

  catch_signals();
  saved_lease saved;
  bool have_saved = read_lease_file(c, saved);

  if (give_back) {
    if (pid_t pid = running_client(c.pid_file)) {
      // The running client owns the lease: it gives it back and ends.
      kill(pid, SIGUSR2);
      for (int i = 0; i < 100 && kill(pid, 0) == 0; i++) usleep(100000);
      return 0;
    }
    if (!have_saved) return 0;
    c.bound = true;
    c.lease.address = saved.address;
    c.lease.server = saved.server;
    c.lease.mask = 0, c.lease.has_mask = false;
    release(c);
    return 0;
  }

  write_pid_file(c.pid_file);
  run_script(c, "PREINIT", nullptr, 0);
  bool backgrounded = foreground;
  for (;;) {
    uint64_t until = monotonic_us() + timeout * 1000000ull;
    outcome got = outcome::timeout;
    if (have_saved && saved.expire > (int64_t)time(nullptr)) got = init_reboot(c, saved, until);
    have_saved = false;
    if (got != outcome::bound && got != outcome::signal) {
      do got = obtain(c, until);
      while (got == outcome::nak);
    }
    if (got == outcome::signal) break;
    bool failed = got == outcome::timeout;
    if (failed) {
      say(c, "No DHCPOFFERS received.");
      run_script(c, "FAIL", nullptr, 0);
      if (once) {
        unlink(c.pid_file);
        return 2;
      }
    }
    if (!backgrounded) {
      daemonize(daemon_chdir_root | daemon_close_stdio);
      write_pid_file(c.pid_file);
      backgrounded = true;
    }
    if (!failed) {
      // Until the lease ends unrenewed or a server takes it back (NAK).
      if (keep_lease(c) == outcome::signal) break;
      continue;
    }
    // Tried for the whole timeout: a pause before the next round.
    uint64_t pause_until = monotonic_us() + 300 * 1000000ull;
    while (!signal_seen && monotonic_us() < pause_until) {
      uint64_t left = pause_until - monotonic_us();
      timespec ts{(time_t)(left / 1000000), (long)(left % 1000000 * 1000)};
      ppoll(nullptr, 0, &ts, &wait_mask);
    }
    if (signal_seen) break;
  }
  if (signal_seen == SIGUSR2) release(c);
  unlink(c.pid_file);
  return 0;
}
