// The interface listing and display: the list of interfaces from
// /proc/net/dev and SIOCGIFCONF, kept sorted by name, their settings by
// interface requests, and one block of text per interface.
#include "net/interface.h"
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include "core/growable.h"
#include "core/messages.h"
#include "core/reader.h"
#include "core/xfuncs.h"
#include "net/address.h"

// Builds a sorted list of network interfaces, asks the kernel for their settings and prints one
// block for each. display_interfaces drives it: names and counters come from /proc/net/dev,
// further names from SIOCGIFCONF, then fetch_interface completes a record and print_interface
// writes it. A record has to be fetched before it is printed. The list and whole_list_read last
// for the process, so a fully read list is not read again. The flag here makes the full listing
// include interfaces that are not up.
bool show_all;

namespace {

// Filled in two stages: the readers set the name and perhaps the counters, and fetch_interface
// sets the rest.
struct interface_info {
  char name[IFNAMSIZ];
  int16_t type;  // family of the hardware address
  uint16_t flags;
  int metric, mtu, tx_queue_len;  // 0, 0 and -1 when unknown
  ifmap map;
  sockaddr addr, dstaddr, broadaddr, netmask;
  // Set when the kernel returns an IPv4 address; without it the four addresses above are not
  // printed.
  bool has_ip;
  // False for an interface known only from SIOCGIFCONF or by name, whose counters were not read;
  // the traffic lines are then left out.
  bool stats_valid;
  uint8_t hwaddr[32];
  interface_stats stats;
};

// The interfaces, sorted by name in strcmp order, one record per name.
growable_array<interface_info> interfaces;
// Makes later calls of read_interfaces_proc return at once; a read error resets it.
bool whole_list_read;

// The record of NAME, made when there is none yet.
interface_info& add_interface(const char* name) {
  // Searches from the end, so names arriving in order are placed at once. Adding "eth1" to "eth0",
  // "lo" passes "lo", stops at "eth0" and inserts at 1.
  uint32_t i = interfaces.size();
  while (i > 0) {
    int order = strcmp(interfaces[i - 1].name, name);
    if (order == 0) return interfaces[i - 1];
    if (order < 0) break;
    i--;
  }
  interfaces.push();
  // Records from the insertion point move up by one, so a reference returned earlier may name
  // another record after the next insertion.
  memmove(&interfaces[i + 1], &interfaces[i], (interfaces.size() - 1 - i) * sizeof(interface_info));
  interface_info& record = interfaces[i];
  memset(&record, 0, sizeof record);
  set_interface_name(record.name, name);
  return record;
}

// The next unsigned decimal number of LINE from POS, or false when there
// is none. Counters too big for 64 bits stay at the largest value.
bool next_number(view line, size_t* pos, uint64_t* value) {
  size_t i = *pos;
  while (i < line.len && (line[i] == ' ' || line[i] == '\t')) i++;
  if (i >= line.len || line[i] < '0' || line[i] > '9') return false;
  uint64_t v = 0;
  for (; i < line.len && line[i] >= '0' && line[i] <= '9'; i++) {
    unsigned digit = (unsigned)(line[i] - '0');
    // Tests before multiplying, so the sum cannot wrap. 1844674407370955161 followed by 5 gives
    // exactly the 64-bit maximum; followed by 6 it is held there, and further digits keep it
    // there.
    v = v > (UINT64_MAX - digit) / 10 ? UINT64_MAX : v * 10 + digit;
  }
  *pos = i;
  *value = v;
  // Position and value are written only on success, so a missing column keeps its zero.
  return true;
}

// The columns of /proc/net/dev in each layout.
constexpr interface_counter layout2[] = {
    rx_bytes, rx_packets, rx_errors, rx_dropped, rx_fifo_errors, rx_frame_errors, rx_compressed,
    rx_multicast, tx_bytes, tx_packets, tx_errors, tx_dropped, tx_fifo_errors, collisions,
    tx_carrier_errors, tx_compressed};
constexpr interface_counter layout1[] = {
    rx_bytes, rx_packets, rx_errors, rx_dropped, rx_fifo_errors, rx_frame_errors, tx_bytes,
    tx_packets, tx_errors, tx_dropped, tx_fifo_errors, collisions, tx_carrier_errors};
constexpr interface_counter layout0[] = {
    rx_packets, rx_errors, rx_dropped, rx_fifo_errors, rx_frame_errors, tx_packets, tx_errors,
    tx_dropped, tx_fifo_errors, collisions, tx_carrier_errors};

bool contains(view haystack, const char* needle) {
  size_t n = strlen(needle);
  // Adding to i instead of subtracting from the length keeps a needle longer than the text from
  // wrapping the unsigned bound.
  for (size_t i = 0; i + n <= haystack.len; i++)
    if (memcmp(haystack.ptr + i, needle, n) == 0) return true;
  return false;
}

}  // namespace

// The richest layout is tested first, because a heading with "compressed" also has "bytes".
int proc_net_dev_version(view heading) {
  if (contains(heading, "compressed")) return 2;
  if (contains(heading, "bytes")) return 1;
  return 0;
}

// Splits off the name before the colon, then hands the numbers out by the column table of the
// version. Both outputs are cleared first, so a short line leaves the missing counters at zero.
void parse_proc_net_dev_line(view line, int version, char (&name)[IFNAMSIZ], interface_stats* stats) {
  memset(stats, 0, sizeof *stats);
  memset(name, 0, IFNAMSIZ);
  size_t start = 0;
  while (start < line.len && (line[start] == ' ' || line[start] == '\t')) start++;
  size_t end = start;
  while (end < line.len && line[end] != ':' && line[end] != ' ' && line[end] != '\t') end++;
  size_t pos;
  if (end < line.len && line[end] == ':' && end - start < IFNAMSIZ) {
    memcpy(name, line.ptr + start, end - start);
    // A number may follow the colon without a space: in "  eth0:123" the name spans 2 to 6 and
    // counting starts at 7.
    pos = end + 1;
  } else {
    pos = 1;
  }
  const interface_counter* columns = version == 2 ? layout2 : version == 1 ? layout1 : layout0;
  // The byte size serves as the number of columns, which holds only while interface_counter is one
  // byte wide.
  size_t count = version == 2 ? sizeof layout2 : version == 1 ? sizeof layout1 : sizeof layout0;
  for (size_t i = 0; i < count; i++)
    if (!next_number(line, &pos, &stats->counter[columns[i]])) break;
}

// Divides by 1024 until the value is below 1024 or Ti is reached. 1536 becomes "1536 (1.5 KiB)".
// The tenth is cut, not rounded: 1048575 shows as 1023.9 KiB.
void add_byte_count(text& out, uint64_t value) {
  static constexpr const char units[][3] = {"", "Ki", "Mi", "Gi", "Ti"};
  uint64_t scaled = value;
  unsigned tenths = 0, unit = 0;
  while (unit < 4 && scaled > 1023) {
    // Taken before the division, which discards the remainder it is made from.
    tenths = (unsigned)(((scaled & 1023) * 10) / 1024);
    scaled /= 1024;
    unit++;
  }
  out.addf("%llu (%llu.%u %sB)", (unsigned long long)value, (unsigned long long)scaled, tenths,
           units[unit]);
}

namespace {

// Reads /proc/net/dev up to the line of TARGET (all of it for null).
// False after a read error.
bool read_interfaces_proc(const char* target);
// Declared early because the reader below falls back on it when /proc/net/dev cannot be opened.
bool read_interfaces_ioctl();

bool read_interfaces_proc(const char* target) {
  if (whole_list_read) return true;
  if (!target) whole_list_read = true;
  int fd = open("/proc/net/dev", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    perror_msg("/proc/net/dev");
    return read_interfaces_ioctl();
  }
  reader in(fd);
  view line;
  int version = 0;
  // The two heading lines are consumed here. The second one decides the version, as it names the
  // columns.
  for (int n = 0; n < 2 && in.next_line(line); n++) version = proc_net_dev_version(line);
  while (in.next_line(line)) {
    char name[IFNAMSIZ];
    interface_stats stats;
    parse_proc_net_dev_line(line, version, name, &stats);
    interface_info& record = add_interface(name);
    record.stats = stats;
    record.stats_valid = true;
    // The target's record is already stored when reading stops, so its counters are there for the
    // display.
    if (target && strcmp(name, target) == 0) break;
  }
  bool ok = !in.failed;
  if (!ok) {
    perror_msg("/proc/net/dev");
    // Lets a later call try again instead of taking the partial list as complete.
    whole_list_read = false;
  }
  in.release();
  close(fd);
  return ok;
}

// Adds names only. A name already listed keeps its record and its counters, since add_interface
// finds it.
bool read_interfaces_ioctl() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    perror_msg("error: no inet socket available");
    return false;
  }
  ifconf conf{};
  int records = 30;
  for (;;) {
    // The kernel overwrites the length with the bytes it used, so it is set anew in each round.
    conf.ifc_len = (int)(sizeof(ifreq) * records);
    conf.ifc_buf = (char*)xrealloc(conf.ifc_buf, (size_t)conf.ifc_len);
    if (ioctl_warn_named(fd, SIOCGIFCONF, &conf, "SIOCGIFCONF") < 0) {
      free(conf.ifc_buf);
      close(fd);
      return false;
    }
    // A completely filled buffer may mean that more interfaces exist, so only a shorter answer is
    // accepted; the room grows from 30 to 40, 50 and so on.
    if (conf.ifc_len < (int)(sizeof(ifreq) * records)) break;
    records += 10;
  }
  for (int i = 0; i < conf.ifc_len / (int)sizeof(ifreq); i++) {
    // One byte more than the kernel's field, so the name is terminated even if it fills the field.
    char name[IFNAMSIZ + 1] = {};
    memcpy(name, conf.ifc_req[i].ifr_name, IFNAMSIZ);
    add_interface(name);
  }
  free(conf.ifc_buf);
  close(fd);
  return true;
}

// Asks the kernel for the settings of RECORD. -1 (after the message) when
// the interface cannot be queried.
int fetch_interface(interface_info& r) {
  int fd = xsocket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request;
  // The request's values share one union, and each ioctl overwrites it. Every query therefore
  // starts from a cleared record with the name put back.
  auto fresh = [&]() -> ifreq& {
    memset(&request, 0, sizeof request);
    memcpy(request.ifr_name, r.name, IFNAMSIZ);
    return request;
  };
  if (ioctl(fd, SIOCGIFFLAGS, &fresh()) < 0) {
    // close() could change errno before the message uses it.
    int err = errno;
    close(fd);
    error_msg("%s: error fetching interface information: %s", r.name,
              err == ENODEV ? "Device not found" : strerror(err));
    return -1;
  }
  r.flags = (uint16_t)request.ifr_flags;
  memset(r.hwaddr, 0, sizeof r.hwaddr);
  if (ioctl(fd, SIOCGIFHWADDR, &fresh()) >= 0) {
    // Eight bytes are kept; the other 24 stay zero, so the 16-byte display form ends in zeros.
    memcpy(r.hwaddr, request.ifr_hwaddr.sa_data, 8);
    r.type = (int16_t)request.ifr_hwaddr.sa_family;
  }
  r.metric = ioctl(fd, SIOCGIFMETRIC, &fresh()) < 0 ? 0 : request.ifr_metric;
  r.mtu = ioctl(fd, SIOCGIFMTU, &fresh()) < 0 ? 0 : request.ifr_mtu;
  memset(&r.map, 0, sizeof r.map);
  if (ioctl(fd, SIOCGIFMAP, &fresh()) == 0) r.map = request.ifr_map;
  // Zero is a real queue length, so -1 marks an unknown one and print_interface then omits it.
  r.tx_queue_len = ioctl(fd, SIOCGIFTXQLEN, &fresh()) < 0 ? -1 : request.ifr_qlen;
  fresh().ifr_addr.sa_family = AF_INET;
  if (ioctl(fd, SIOCGIFADDR, &request) == 0) {
    r.has_ip = true;
    r.addr = request.ifr_addr;
    auto get = [&](unsigned long code, sockaddr* into) {
      fresh().ifr_addr.sa_family = AF_INET;
      // A zeroed address has family 0, which add_address shows as "[NONE SET]".
      if (ioctl(fd, code, &request) < 0) memset(into, 0, sizeof *into);
      else memcpy(into, &request.ifr_addr, sizeof *into);
    };
    get(SIOCGIFDSTADDR, &r.dstaddr);
    get(SIOCGIFBRDADDR, &r.broadaddr);
    get(SIOCGIFNETMASK, &r.netmask);
  }
  close(fd);
  return 0;
}

// Sixteen bytes as "00-11-...-FF".
void add_unspec_bytes(text& out, const uint8_t* bytes) {
  for (int i = 0; i < 16; i++) out.addf(i ? "-%02X" : "%02X", bytes[i]);
}

// An interface address as the display shows it (always numeric).
void add_address(text& out, const sockaddr& sa) {
  // The numeric flag makes the name function return before any lookup, so the mask of 0 passed
  // below has no effect.
  if (sa.sa_family == 0 || sa.sa_family == 0xFFFF) {
    out.add("[NONE SET]");
    return;
  }
  char* name = nullptr;
  if (sa.sa_family == AF_INET) name = inet_addr_to_name((const sockaddr_in*)&sa, NAME_NUMERIC, 0);
  if (name) {
    out.add(name);
    free(name);
    return;
  }
  // The address data is 14 bytes long, so the last two of the 16 shown are zero.
  uint8_t bytes[16] = {};
  memcpy(bytes, sa.sa_data, sizeof sa.sa_data);
  add_unspec_bytes(out, bytes);
}

// Ties a hardware type to its title and the way its address is printed. address_len is how many
// bytes are tested for being nonzero, not how many are printed.
struct hardware_type {
  char title[24];
  int16_t type;
  uint8_t address_len;
  enum : uint8_t { none, ether, unspec } printer;
  bool suppress_zero;
};
// The last row serves every type not in the table.
constexpr hardware_type hardware_types[] = {
    {"Local Loopback", ARPHRD_LOOPBACK, 0, hardware_type::none, false},
    {"Ethernet", ARPHRD_ETHER, 6, hardware_type::ether, false},
    {"Point-to-Point Protocol", ARPHRD_PPP, 0, hardware_type::none, false},
    {"IPv6-in-IPv4", ARPHRD_SIT, 0, hardware_type::unspec, true},
    {"UNSPEC", -1, 0, hardware_type::unspec, false},
};

const hardware_type& hardware_type_of(int16_t type) {
  // The final row must stay last, because the fallback picks it by position.
  for (const hardware_type& t : hardware_types)
    if (t.type == type) return t;
  return hardware_types[sizeof hardware_types / sizeof hardware_types[0] - 1];
}

struct flag_name {
  uint16_t bit;
  char name[12];
};
// Table order is the order in which the flags appear on the line.
constexpr flag_name flag_names[] = {
    {IFF_UP, "UP"},           {IFF_BROADCAST, "BROADCAST"}, {IFF_DEBUG, "DEBUG"},
    {IFF_LOOPBACK, "LOOPBACK"}, {IFF_POINTOPOINT, "POINTOPOINT"}, {IFF_NOTRAILERS, "NOTRAILERS"},
    {IFF_RUNNING, "RUNNING"}, {IFF_NOARP, "NOARP"},       {IFF_PROMISC, "PROMISC"},
    {IFF_ALLMULTI, "ALLMULTI"}, {IFF_SLAVE, "SLAVE"},     {IFF_MASTER, "MASTER"},
    {IFF_MULTICAST, "MULTICAST"},
};

// Indexed by the port number of the interface map; the bound of 7 in print_interface must match
// the number of names.
constexpr const char media_names[][10] = {"unknown",  "10base2",   "10baseT",  "AUI",
                                          "100baseT", "100baseTX", "100baseFX"};

const char* scope_name(unsigned scope) {
  // Only the high four bits select the name, so 0x20 and 0x21 both give "Link".
  switch (scope & 0xF0) {
    case 0x00: return "Global";
    case 0x10: return "Host";
    case 0x20: return "Link";
    case 0x40: return "Site";
    case 0x80: return "Compat";
  }
  return "Unknown";
}

// The IPv6 addresses of NAME from /proc/net/if_inet6, if it is there.
void print_inet6_addresses(const char* name) {
  int fd = open("/proc/net/if_inet6", O_RDONLY | O_CLOEXEC);
  // Without the file the IPv6 lines are simply left out; no message is given.
  if (fd < 0) return;
  reader in(fd);
  view line;
  while (in.next_line(line)) {
    if_inet6_entry entry;
    if (!parse_if_inet6_line(line, &entry) || strcmp(entry.device, name) != 0) continue;
    char address[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, &entry.address, address, sizeof address);
    printf("          inet6 addr: %s/%u Scope:%s\n", address, entry.prefix_len,
           scope_name(entry.scope));
  }
  in.release();
  close(fd);
}

// Expects a fetched record. One line buffer is reused for several output lines, so it is cleared
// before each new use.
void print_interface(const interface_info& r) {
  const hardware_type& hw = hardware_type_of(r.type);
  text_buffer<160> line;
  line.addf("%-9.9s Link encap:%s  ", r.name, hw.title);
  bool nonzero = false;
  for (int i = 0; i < hw.address_len; i++) nonzero |= r.hwaddr[i] != 0;
  // An all-zero address is shown unless the type suppresses it. Ethernet prints 00:00:00:00:00:00,
  // while the IPv6-in-IPv4 row tests no bytes and so shows none.
  if (hw.printer != hardware_type::none && (nonzero || !hw.suppress_zero)) {
    line.add("HWaddr ");
    if (hw.printer == hardware_type::ether) {
      const uint8_t* a = r.hwaddr;
      line.addf("%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    } else {
      add_unspec_bytes(line, r.hwaddr);
    }
    line.add("  ");
  }
  if (r.flags & IFF_PORTSEL) {
    line.addf("Media:%s", r.map.port < 7 ? media_names[r.map.port] : "unknown");
    if (r.flags & IFF_AUTOMEDIA) line.add("(auto)");
  }
  printf("%s\n", line.c_str());

  if (r.has_ip) {
    line.clear();
    line.add("          inet addr:");
    add_address(line, r.addr);
    line.add(' ');
    if (r.flags & IFF_POINTOPOINT) {
      add_address(line.add(" P-t-P:"), r.dstaddr);
      line.add(' ');
    }
    if (r.flags & IFF_BROADCAST) {
      add_address(line.add(" Bcast:"), r.broadaddr);
      line.add(' ');
    }
    add_address(line.add(" Mask:"), r.netmask);
    printf("%s\n", line.c_str());
  }
  print_inet6_addresses(r.name);

  line.clear();
  line.add("          ");
  if (!r.flags) line.add("[NO FLAGS] ");
  for (const flag_name& f : flag_names)
    if (r.flags & f.bit) line.addf("%s ", f.name);
  // A metric of 0, which also stands for a failed query, is shown as 1.
  printf("%s MTU:%d  Metric:%d\n", line.c_str(), r.mtu, r.metric ? r.metric : 1);

  if (r.stats_valid) {
    const uint64_t* c = r.stats.counter;
    // The cast makes the argument match %llu, whatever type uint64_t is on the platform.
    auto u = [](uint64_t v) { return (unsigned long long)v; };
    bool compressed_type = r.type == ARPHRD_CSLIP || r.type == ARPHRD_CSLIP6;
    printf("          RX packets:%llu errors:%llu dropped:%llu overruns:%llu frame:%llu\n",
           u(c[rx_packets]), u(c[rx_errors]), u(c[rx_dropped]), u(c[rx_fifo_errors]),
           u(c[rx_frame_errors]));
    if (compressed_type) printf("             compressed:%llu\n", u(c[rx_compressed]));
    printf("          TX packets:%llu errors:%llu dropped:%llu overruns:%llu carrier:%llu\n",
           u(c[tx_packets]), u(c[tx_errors]), u(c[tx_dropped]), u(c[tx_fifo_errors]),
           u(c[tx_carrier_errors]));
    line.clear();
    line.addf("          collisions:%llu ", u(c[collisions]));
    if (compressed_type) line.addf("compressed:%llu ", u(c[tx_compressed]));
    if (r.tx_queue_len != -1) line.addf("txqueuelen:%d ", r.tx_queue_len);
    line.add("\n          RX bytes:");
    add_byte_count(line, c[rx_bytes]);
    line.add("  TX bytes:");
    add_byte_count(line, c[tx_bytes]);
    printf("%s\n", line.c_str());
  }

  if (r.map.irq || r.map.mem_start || r.map.base_addr || r.map.dma) {
    line.clear();
    line.add("          ");
    if (r.map.irq) line.addf("Interrupt:%d ", r.map.irq);
    if (r.map.base_addr >= 0x100) line.addf("Base address:0x%lx ", (unsigned long)r.map.base_addr);
    if (r.map.mem_start) line.addf("Memory:%lx-%lx ", r.map.mem_start, r.map.mem_end);
    if (r.map.dma) line.addf("DMA chan:%x ", r.map.dma);
    printf("%s\n", line.c_str());
  }
  printf("\n");
}

}  // namespace

bool parse_if_inet6_line(view line, if_inet6_entry* entry) {
  text_buffer<256> copy;
  // sscanf needs terminated text and a view carries only a length. A line too long for the copy is
  // refused instead of being read in part.
  copy.add(line);
  char hex[33], device[21];
  unsigned index, prefix_len, scope, state;
  // The numbers are hexadecimal, so a prefix field of "40" means 64. The widths 32 and 20 leave
  // one byte in each buffer for the terminator, and all six fields must be present.
  if (copy.truncated() || sscanf(copy.c_str(), "%32[0-9a-fA-F] %x %x %x %x %20s", hex, &index,
                                 &prefix_len, &scope, &state, device) != 6 ||
      strlen(hex) != 32 || strlen(device) >= IFNAMSIZ)
    return false;
  // Two digits make one byte: "fe80" at the start gives 0xFE and 0x80. The entry is written only
  // after all checks have passed.
  for (int i = 0; i < 16; i++) {
    char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
    entry->address.s6_addr[i] = (uint8_t)strtoul(pair, nullptr, 16);
  }
  entry->prefix_len = prefix_len;
  entry->scope = scope;
  memcpy(entry->device, device, strlen(device) + 1);
  return true;
}

// Returns 0, or 1 after a failure. Without a name it lists the interfaces that are up, or all of
// them with show_all; a named one is shown whether up or not.
int display_interfaces(const char* name) {
  if (!name) {
    // Both sources are read, as SIOCGIFCONF can report aliases such as "eth0:1" that /proc/net/dev
    // does not list. A list that already has entries is used as it is.
    if (interfaces.empty() && (!read_interfaces_proc(nullptr) || !read_interfaces_ioctl())) return 1;
    for (interface_info& r : interfaces) {
      // One interface that cannot be queried ends the listing; the blocks before it are already
      // printed.
      if (fetch_interface(r) < 0) return 1;
      if ((r.flags & IFF_UP) || show_all) print_interface(r);
    }
    return 0;
  }
  char field[IFNAMSIZ];
  if (!set_interface_name(field, name)) {
    error_msg("interface name '%s' is too long", name);
    return 1;
  }
  if (!read_interfaces_proc(name)) return 1;
  // Makes a record even if /proc/net/dev had no such line. Whether the interface exists is decided
  // by the kernel query that follows.
  interface_info& r = add_interface(name);
  if (fetch_interface(r) < 0) return 1;
  print_interface(r);
  return 0;
}
