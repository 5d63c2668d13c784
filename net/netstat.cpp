// netstat [-laentuwxrWp]: the TCP, UDP, raw and UNIX-domain sockets of the
// kernel's /proc/net tables, optionally with the program owning each, or
// the IPv4 routing table.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "core/reader.h"
#include "core/tessera.h"
#include "core/walk.h"
#include "net/address.h"
#include "net/routes.h"
#include "net/socket_tables.h"

// 1 to 8 hex digits: an IPv4 address as the kernel's native number; 32:
// an IPv6 address as four such numbers.
static bool parse_table_address(const char* hex, unsigned port, inet_socket_row* row, bool local) {
  // Both ends go through this one routine, and a false result can leave the chosen end partly
  // filled, so a caller must not use the row then.
  auto& a = local ? row->local : row->remote;
  memset(&a, 0, sizeof a);
  size_t len = strlen(hex);
  // The number of digits alone picks the family; 0, 9 to 31 and more than 32 digits are refused.
  if (len >= 1 && len <= 8) {
    a.sin.sin_family = AF_INET;
    // The digits are the address word as the kernel holds it, so no htonl here: on a little-endian
    // machine 0100007F becomes the bytes 7F 00 00 01, which is 127.0.0.1.
    a.sin.sin_addr.s_addr = (uint32_t)strtoul(hex, nullptr, 16);
    // Unlike the address, the table prints the port as an ordinary number, so it needs htons. The
    // cast would cut a port above FFFF, which the return value then reports.
    a.sin.sin_port = htons((uint16_t)port);
    return port <= 0xFFFF;
  }
  if (len != 32) return false;
  a.sin6.sin6_family = AF_INET6;
  // Each group of 8 digits is converted on its own, because the byte order is native within a
  // 32-bit word while the four words stand in address order.
  for (int i = 0; i < 4; i++) {
    char word[9];
    memcpy(word, hex + 8 * i, 8);
    word[8] = 0;
    uint32_t value = (uint32_t)strtoul(word, nullptr, 16);
    memcpy(&a.sin6.sin6_addr.s6_addr[4 * i], &value, 4);
  }
  a.sin6.sin6_port = htons((uint16_t)port);
  return port <= 0xFFFF;
}

bool parse_inet_socket_line(const char* line, inet_socket_row* row) {
  char local[65], remote[65];
  unsigned local_port, remote_port;
  // Nine conversions store a value; the starred ones are skipped and not counted. The width of 64
  // leaves the last byte of the 65-byte arrays for the NUL.
  if (sscanf(line, "%*d: %64[0-9A-Fa-f]:%X %64[0-9A-Fa-f]:%X %X %lX:%lX %*X:%*X %*X %d %*d %lu ",
             local, &local_port, remote, &remote_port, &row->state, &row->send_queue,
             &row->receive_queue, &row->uid, &row->inode) < 9)
    return false;
  // Requiring one family for both ends lets later code look at the family of either end and apply
  // it to the whole row.
  return parse_table_address(local, local_port, row, true) &&
         parse_table_address(remote, remote_port, row, false) &&
         row->local.sa.sa_family == row->remote.sa.sa_family;
}

bool parse_unix_socket_line(const char* line, unix_socket_row* row) {
  int path_at = -1;
  // %n stores the offset of the path but does not count as a conversion, hence six for a full
  // line. An unnamed socket has no path and is still valid.
  if (sscanf(line, "%*p: %lX %lX %lX %X %X %lu %n", &row->refcount, &row->protocol, &row->flags,
             &row->type, &row->state, &row->inode, &path_at) < 6)
    return false;
  if (path_at < 0) path_at = (int)strlen(line);  // nothing after the inode
  row->path = view(line + path_at);
  return true;
}

// Keeps control bytes in program names and socket paths from acting on the terminal: ESC, 0x1B,
// becomes ^[ because 0x1B + 0x40 is 0x5B. One input byte gives at most two output characters,
// which print_unix_row counts on.
void add_visible(text& out, view s) {
  for (char c : s) {
    // Where plain char is signed, 0x9B would be negative and fall into the first branch.
    unsigned char b = (unsigned char)c;
    if (b < 0x20) out.add('^').add((char)(b + 0x40));
    else if (b == 0x7F) out.add("^?");
    else if (b == 0x9B) out.add("^{");
    else out.add(c);
  }
}

namespace {

enum : unsigned {
  show_connected = 1,
  show_listening = 2,
  show_numeric = 4,
  show_tcp = 0x10,
  show_udp = 0x20,
  show_raw = 0x40,
  show_unix = 0x80,
};
// Without options all four kinds of socket are shown, but not the listening ones. netstat_main
// changes this before anything is printed.
unsigned flags = show_connected | show_tcp | show_udp | show_raw | show_unix;
bool wide, with_programs;

// The owners of socket inodes: "PID/program", the first one found.
struct owner_entry {
  // Links the entries whose inodes share a remainder modulo owner_buckets.
  owner_entry* next;
  unsigned long inode;
  // Holds 19 characters and the NUL; snprintf in add_owner cuts longer text.
  char owner[20];
};
constexpr unsigned owner_buckets = 211;
owner_entry* owners[owner_buckets];
// Set once any socket has an owner; load_owners uses it to tell a partial scan from one that found
// nothing.
bool owner_found;

// The text belongs to the table, or is a constant for an unknown inode, so callers must not free
// it.
const char* owner_of(unsigned long inode) {
  for (const owner_entry* e = owners[inode % owner_buckets]; e; e = e->next)
    if (e->inode == inode) return e->owner;
  return "-";
}

// Processes can share a socket, for instance after a fork. The first owner stays and later ones
// are ignored.
void add_owner(unsigned long inode, const char* owner) {
  owner_entry** bucket = &owners[inode % owner_buckets];
  for (const owner_entry* e = *bucket; e; e = e->next)
    if (e->inode == inode) return;
  auto* e = (owner_entry*)xzalloc(sizeof(owner_entry));
  e->inode = inode;
  snprintf(e->owner, sizeof e->owner, "%s", owner);
  e->next = *bucket;
  *bucket = e;
  owner_found = true;
}

// The socket inode a descriptor's link names: "socket:[N]" or "[0000]:N".
bool socket_inode(const char* link, unsigned long* inode) {
  const char* digits;
  if (strncmp(link, "socket:[", 8) == 0) digits = link + 8;
  else if (strncmp(link, "[0000]:", 7) == 0) digits = link + 7;
  else return false;
  char* end;
  // errno is part of the result below, so a value left by an earlier call must be cleared first.
  errno = 0;
  *inode = (unsigned long)strict_strtoull(digits, &end, 10);
  // In the bracketed form the closing bracket stops the conversion, so EINVAL with the end at a
  // final "]" is the good case: "socket:[4242]" gives 4242. The other form has nothing after its
  // digits and must convert without an error.
  if (digits == link + 8) return errno == EINVAL && end[0] == ']' && end[1] == 0;
  return errno == 0;
}

// Called for the entries of one process's fd directory, with the "PID/program" text as OWNER. A
// link that can't be read, perhaps because the descriptor was just closed, is passed over without
// ending the scan.
int record_descriptor(const walk_entry& e, void* owner) {
  char link[64];
  // readlinkat adds no NUL, so one byte is held back for it.
  ssize_t n = readlinkat(e.dir_fd, e.name, link, sizeof link - 1);
  if (n < 0) return walk_done;
  link[n] = 0;
  unsigned long inode;
  if (socket_inode(link, &inode)) add_owner(inode, (const char*)owner);
  return walk_done;
}

// Whether /proc or a process's descriptors could not be read. A process
// that ends during the scan is no such failure, only one that is gone.
bool scan_refused, scan_started;

bool refused(int err) { return err != ENOENT && err != ESRCH; }

// Runs for each entry the walk of /proc reaches. Depth 0 is /proc itself and proves that the walk
// got started; below it only names starting with a digit are taken as processes.
int visit_process(const walk_entry& e, void*) {
  if (e.depth == 0) {
    scan_started = true;
    return walk_done;
  }
  if (e.name[0] < '0' || e.name[0] > '9') return walk_no_descend;
  text_buffer<300> path;
  path.addf("%s/cmdline", e.path);
  char cmdline[512];
  ssize_t n = read_file_prefix(path.c_str(), cmdline, sizeof cmdline - 1);
  if (n < 0) {
    // The |= keeps an earlier refusal when a later process merely ended.
    scan_refused |= refused(errno);
    return walk_failed;
  }
  cmdline[n] = 0;  // the first argument ends at its NUL
  // Only the base name of the first argument is kept: process 812 started as /usr/sbin/sshd
  // becomes "812/sshd". An empty command line leaves just "812/".
  const char* slash = strrchr(cmdline, '/');
  text_buffer<20> owner;
  owner.addf("%s/", e.name);
  add_visible(owner, slash ? slash + 1 : cmdline);
  path.clear();
  path.addf("%s/fd", e.path);
  // Opened only to learn from errno why a directory can't be read; the walk below goes by path, so
  // the descriptor is closed at once.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    scan_refused |= refused(errno);
    return walk_failed;
  }
  close(fd);
  // The descriptors get a walk of their own with a different callback, so the outer walk is told
  // not to descend. The owner text lives in this frame, which is enough because add_owner copies
  // it.
  return walk_tree(path.c_str(), walk_recurse | walk_quiet, record_descriptor, nullptr,
                   (void*)owner.c_str(), e.depth + 1)
             ? walk_no_descend
             : walk_failed;
}

void load_owners() {
  walk_tree("/proc", walk_recurse | walk_quiet, nullptr, visit_process, nullptr);
  if (scan_refused || !scan_started)
    error_msg(owner_found ? "showing only processes with your user ID"
                          : "can't scan /proc - are you root?");
}

// "HOST:PORT" of one end of a socket.
void add_end(text& out, const sockaddr* sa, const char* protocol) {
  // Name lookup falls back to the numeric form, and that to "?".
  char* host = flags & show_numeric ? nullptr : sockaddr_to_host_name(sa);
  if (!host) host = sockaddr_to_numeric_host(sa);
  out.add(host ? host : "?").add(':');
  free(host);
  // The port stays in network order, as getservbyport expects; only the numeric output converts
  // it.
  uint16_t port = sa->sa_family == AF_INET ? ((const sockaddr_in*)sa)->sin_port
                                           : ((const sockaddr_in6*)sa)->sin6_port;
  const servent* service = nullptr;
  if (!port) out.add('*');
  else if (!(flags & show_numeric) && (service = getservbyport(port, protocol))) out.add(service->s_name);
  else out.addf("%u", ntohs(port));
}

bool all_zero(const inet_socket_row& row) {
  if (row.remote.sa.sa_family == AF_INET) return row.remote.sin.sin_addr.s_addr == 0;
  return IN6_IS_ADDR_UNSPECIFIED(&row.remote.sin6.sin6_addr);
}

// Indexed by the state number of the table, which is hexadecimal there: 0A is 10, LISTEN.
constexpr char tcp_states[][12] = {"",          "ESTABLISHED", "SYN_SENT",  "SYN_RECV",
                                      "FIN_WAIT1", "FIN_WAIT2",   "TIME_WAIT", "CLOSE",
                                      "CLOSE_WAIT", "LAST_ACK",   "LISTEN",    "CLOSING"};

enum row_kind { tcp_row, udp_row, raw_row };

// False means only that the line could not be parsed. A row left out by the options returns true,
// or read_table would call it bogus.
bool print_inet_row(const char* line, row_kind kind) {
  inet_socket_row row;
  if (!parse_inet_socket_line(line, &row)) return false;
  static constexpr char protocols[][4] = {"tcp", "udp", "raw"};
  const char* protocol = protocols[kind];
  text_buffer<16> state;
  bool has_peer;
  if (kind == tcp_row) {
    state.add(row.state < sizeof tcp_states / sizeof *tcp_states ? tcp_states[row.state] : "UNKNOWN");
    has_peer = row.remote.sin.sin_port != 0;  // the same place in both families
  } else if (kind == udp_row) {
    state.add(row.state == 1 ? "ESTABLISHED" : row.state == 7 ? "" : "UNKNOWN");
    has_peer = !all_zero(row);
  } else {
    state.addf("%u", row.state);
    has_peer = !all_zero(row);
  }
  // A row without a peer counts as listening, so -l also lists unconnected UDP and raw sockets.
  if (!(((flags & show_connected) && has_peer) || ((flags & show_listening) && !has_peer))) return true;
  text_buffer<300> local, remote;
  add_end(local, &row.local.sa, protocol);
  add_end(remote, &row.remote.sa, protocol);
  // Must match the width netstat_main uses for the heading, or the columns shift.
  int width = wide ? 51 : 23;
  printf("%s   %6ld %6ld %-*s %-*s %-12s", protocol, (long)row.receive_queue, (long)row.send_queue,
         width, local.c_str(), width, remote.c_str(), state.c_str());
  if (with_programs) printf("%.20s", owner_of(row.inode));
  printf("\n");
  return true;
}

constexpr char unix_types[][10] = {"UNKNOWN", "STREAM", "DGRAM", "RAW", "RDM", "SEQPACKET"};
// The kernel's flag for a socket on which listen was called, 00010000 in the table.
constexpr unsigned long accepting = 1ul << 16;

bool print_unix_row(const char* line, row_kind) {
  unix_socket_row row;
  if (!parse_unix_socket_line(line, &row)) return false;
  bool listening = row.state == 1 && (row.flags & accepting);
  // With both kinds wanted nothing is filtered; otherwise the row's own kind must be switched on.
  if ((flags & (show_connected | show_listening)) != (show_connected | show_listening) &&
      !(flags & (listening ? show_listening : show_connected)))
    return true;
  const char* state;
  switch (row.state) {
    case 0: state = "FREE"; break;
    case 1: state = row.flags & accepting ? "LISTENING" : ""; break;
    case 2: state = "CONNECTING"; break;
    case 3: state = "CONNECTED"; break;
    case 4: state = "DISCONNECTING"; break;
    default: state = "UNKNOWN";
  }
  text_buffer<16> socket_flags;
  socket_flags.add("[ ");
  if (row.flags & accepting) socket_flags.add("ACC ");
  if (row.flags & (1ul << 17)) socket_flags.add("W ");
  if (row.flags & (1ul << 18)) socket_flags.add("N ");
  socket_flags.add("]");
  printf("%-5s %-6ld %-11s %-10s %-13s %6lu ", row.protocol ? "??" : "unix", (long)row.refcount,
         socket_flags.c_str(), row.type < 6 ? unix_types[row.type] : "UNKNOWN", state, row.inode);
  if (with_programs) printf("%-20s", owner_of(row.inode));
  // Paths are printed 100 bytes at a time: add_visible can double them to 200 characters, which
  // fits the 256 here, whatever the length of the path.
  text_buffer<256> piece;
  for (view rest = row.path; !rest.empty(); rest = rest.skip(100)) {
    piece.clear();
    add_visible(piece, rest.first(100));
    fputs(piece.c_str(), stdout);
  }
  putchar('\n');
  return true;
}

void read_table(const char* path, bool (*print_row)(const char*, row_kind), row_kind kind) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  // A table that can't be opened, such as tcp6 on a kernel without IPv6, costs a message but not
  // the remaining tables.
  if (fd < 0) {
    perror_msg_str(path);
    return;
  }
  reader in(fd);
  view line;
  byte_string copy;
  // Counting starts at the heading, so the number in the message is the line number in the file.
  for (int number = 1; in.next_line(line); number++) {
    if (number == 1) continue;
    // The row parsers use sscanf and strlen and so need a terminated string; the line is copied
    // for that, reusing one buffer.
    copy.clear();
    copy.add(line);
    if (!print_row(copy.c_str(), kind)) error_msg("%s: bogus data on line %d", path, number);
  }
  copy.release();
  in.release();
  close(fd);
}

const char* server_text() {
  if ((flags & show_connected) && (flags & show_listening)) return "(servers and established)";
  return flags & show_listening ? "(only servers)" : "(w/o servers)";
}

}  // namespace

int netstat_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec netstat_options{"laentuwxrWp", ""};
  auto opts = parse_options<netstat_options>(argv);
  if (opts.has<'l'>()) flags = (flags & ~show_connected) | show_listening;
  if (opts.has<'a'>()) flags |= show_connected | show_listening;
  if (opts.has<'n'>()) flags |= show_numeric;
  if (opts.has<'r'>()) {
    print_ipv4_routes(flags & show_numeric, !opts.has<'e'>());
    return 0;
  }
  wide = opts.has<'W'>();
  with_programs = opts.has<'p'>();
  if (with_programs) load_owners();
  unsigned chosen = (opts.has<'t'>() ? show_tcp : 0u) | (opts.has<'u'>() ? show_udp : 0u) |
                    (opts.has<'w'>() ? show_raw : 0u) | (opts.has<'x'>() ? show_unix : 0u);
  if (chosen) flags = (flags & ~(show_tcp | show_udp | show_raw | show_unix)) | chosen;

  if (flags & (show_tcp | show_udp | show_raw)) {
    int width = wide ? 51 : 23;
    printf("Active Internet connections %s\nProto Recv-Q Send-Q %-*s %-*s State       %s\n",
           server_text(), width, "Local Address", width, "Foreign Address",
           with_programs ? "PID/Program name    " : "");
    if (flags & show_tcp) {
      read_table("/proc/net/tcp", print_inet_row, tcp_row);
      read_table("/proc/net/tcp6", print_inet_row, tcp_row);
    }
    if (flags & show_udp) {
      read_table("/proc/net/udp", print_inet_row, udp_row);
      read_table("/proc/net/udp6", print_inet_row, udp_row);
    }
    if (flags & show_raw) {
      read_table("/proc/net/raw", print_inet_row, raw_row);
      read_table("/proc/net/raw6", print_inet_row, raw_row);
    }
  }
  if (flags & show_unix) {
    printf("Active UNIX domain sockets %s\nProto RefCnt Flags       Type       State         I-Node %sPath\n",
           server_text(), with_programs ? "PID/Program name    " : "");
    read_table("/proc/net/unix", print_unix_row, raw_row);
  }
  return 0;
}
