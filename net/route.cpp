// route [-ne] [-A inet|inet6] [{add|del|delete} TARGET [OPTIONS]]: shows
// the kernel's routing table, or adds or deletes one route.
#include "net/routes.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/route.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include "core/reader.h"
#include "core/tessera.h"
#include "net/address.h"

// Reads the kernel's two routing tables out of /proc and prints them, or turns the command's words
// into a single add or delete ioctl. route_main chooses the path: with no words left after the
// options it prints, otherwise it hands the target and its options to the change function of the
// chosen address family. Both printers run on for_each_row, which passes one line at a time to a
// callback that parses it, skips routes that are not up and prints the rest. The change functions
// fill a zeroed kernel structure from the target first and the options after it, and open a socket
// only once the words have been accepted.
bool parse_route_line(const char* line, ipv4_route* r) {
  unsigned destination, gateway, mask;
  // All but the name, the counters and the last three columns are hexadecimal. The width 63 leaves
  // room for the terminator in iface[64]. On a false return the row may be partly filled.
  if (sscanf(line, "%63s%x%x%X%d%d%d%x%d%d%d", r->iface, &destination, &gateway, &r->flags,
             &r->refcnt, &r->use, &r->metric, &mask, &r->mtu, &r->window, &r->irtt) != 11)
    return false;
  // The kernel writes each address as one number in its own byte order.
  r->destination = destination;
  r->gateway = gateway;
  r->mask = mask;
  return true;
}

// 32 hex digits into 16 bytes.
static bool parse_hex_address(const char* hex, in6_addr* address) {
  // The exact length keeps the pair indices below, up to 31, inside the string.
  if (strlen(hex) != 32) return false;
  for (int i = 0; i < 16; i++) {
    char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
    char* end;
    address->s6_addr[i] = (uint8_t)strtoul(pair, &end, 16);
    // strtoul stops at the first character that is not a hex digit, so "1g" leaves end on the 'g'
    // and the whole address is refused.
    if (*end) return false;
  }
  return true;
}

bool parse_ipv6_route_line(const char* line, ipv6_route* r) {
  char destination[33], next_hop[33];
  unsigned source_len;
  // The source prefix is read only to keep the columns in step: %*s skips its address and does not
  // count, which makes nine conversions. The widths 32 and 15 match the buffers less their
  // terminators.
  if (sscanf(line, "%32s%x%*s%x%32s%x%x%x%x%15s", destination, &r->destination_len, &source_len,
             next_hop, &r->metric, &r->refcnt, &r->use, &r->flags, r->iface) != 9)
    return false;
  return parse_hex_address(destination, &r->destination) && parse_hex_address(next_hop, &r->next_hop);
}

namespace {

struct flag_letter {
  unsigned flag;
  char letter;
};
// Letters come out in this order. 'D' stands for two flags, but each family's mask below lets only
// one of them through, so it cannot appear twice.
constexpr flag_letter flag_letters[] = {
    {RTF_GATEWAY, 'G'}, {RTF_HOST, 'H'},     {RTF_REINSTATE, 'R'}, {RTF_DYNAMIC, 'D'},
    {RTF_MODIFIED, 'M'}, {RTF_DEFAULT, 'D'}, {RTF_ADDRCONF, 'A'},  {RTF_CACHE, 'C'},
};
constexpr unsigned ipv4_letters = RTF_GATEWAY | RTF_HOST | RTF_REINSTATE | RTF_DYNAMIC | RTF_MODIFIED;
constexpr unsigned ipv6_letters = RTF_GATEWAY | RTF_HOST | RTF_DEFAULT | RTF_ADDRCONF | RTF_CACHE;

// "U" and the letters of FLAGS that SHOWN lets through; "!" for "U" when
// the route rejects.
void add_flag_letters(text& out, unsigned flags, unsigned shown) {
  // An IPv4 gateway route gives "UG", and "!G" if it rejects. With either mask at most six
  // characters are added, which fits the callers' 16-byte buffers.
  out.add(flags & RTF_REJECT ? '!' : 'U');
  for (const flag_letter& f : flag_letters)
    if (flags & shown & f.flag) out.add(f.letter);
}

// The lines of a /proc table, after its heading when it has one.
void for_each_row(const char* path, bool heading, void (*row)(const char* line, void* context),
                  void* context) {
  int fd = xopen(path, O_RDONLY | O_CLOEXEC);
  reader in(fd);
  view line;
  if (heading) in.next_line(line);
  while (in.next_line(line)) {
    // The row parsers use sscanf, which needs a terminated string, hence the copy. It lasts for
    // one turn of the loop, so a callback must not keep the pointer.
    text_buffer<512> copy;
    copy.add(line);
    row(copy.c_str(), context);
  }
  if (in.failed) perror_msg_and_die("%s", path);
  in.release();
  close(fd);
}

// Address and mask are in network order, as the row holds them. The callers free the returned
// string.
char* ipv4_name(uint32_t address, int flags, uint32_t mask) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = address;
  return inet_addr_to_name(&sin, flags, mask);
}

void print_ipv6_routes() {
  printf("Kernel IPv6 routing table\n%-44s%-40sFlags Metric Ref    Use Iface\n", "Destination",
         "Next Hop");
  // The callback is a plain function pointer, so this lambda cannot capture anything. This table
  // has no heading to skip.
  for_each_row("/proc/net/ipv6_route", false, [](const char* line, void*) {
    ipv6_route r;
    if (!parse_ipv6_route_line(line, &r)) error_msg_and_die("fscanf");
    // Leaves only the callback; the walk goes on with the next line.
    if (!(r.flags & RTF_UP)) return;
    sockaddr_in6 sin6{};
    sin6.sin6_family = AF_INET6;
    sin6.sin6_addr = r.destination;
    char* destination = inet6_addr_to_name(&sin6, 1);
    sin6.sin6_addr = r.next_hop;
    char* next_hop = inet6_addr_to_name(&sin6, 1);
    text_buffer<128> destination_text;
    destination_text.addf("%s/%u", destination, r.destination_len);
    text_buffer<16> flags;
    add_flag_letters(flags, r.flags, ipv6_letters);
    printf("%-43s %-39s %-5s %-6d %-2d %7d %-8s\n", destination_text.c_str(), next_hop,
           flags.c_str(), (int)r.metric, (int)r.refcnt, (int)r.use, r.iface);
    free(destination);
    free(next_hop);
  }, nullptr);
}

}  // namespace

void print_ipv4_routes(bool numeric, bool extended) {
  printf("Kernel IP routing table\nDestination     Gateway         Genmask         Flags %s Iface\n",
         extended ? "  MSS Window  irtt" : "Metric Ref    Use");
  int numeric_flag = numeric ? NAME_NUMERIC : 0;
  // Carries the two settings through the context pointer, since the callback cannot capture them.
  struct options {
    int numeric_flag;
    bool extended;
  } o{numeric_flag, extended};
  // A namespace without routes has an empty table, heading and all.
  for_each_row("/proc/net/route", true, [](const char* line, void* context) {
    const options& o = *(const options*)context;
    int numeric_flag = o.numeric_flag;
    bool extended = o.extended;
    ipv4_route r;
    if (!parse_route_line(line, &r)) error_msg_and_die("fscanf");
    if (!(r.flags & RTF_UP)) return;
    text_buffer<16> flags;
    add_flag_letters(flags, r.flags, ipv4_letters);
    char* destination = ipv4_name(r.destination, NAME_DEFAULT | numeric_flag, r.mask);
    char* gateway = ipv4_name(r.gateway, NAME_HOST | numeric_flag, r.mask);
    char mask[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &r.mask, mask, sizeof mask);
    // The precision in %-15.15s cuts long host names so that the later columns stay aligned.
    printf("%-15.15s %-15.15s %-16s%-6s", destination, gateway, mask, flags.c_str());
    if (extended) printf("%5d %-5d %6d %s\n", r.mtu, r.window, r.irtt, r.iface);
    else printf("%-6d %-2d %7d %s\n", r.metric, r.refcnt, r.use, r.iface);
    free(destination);
    free(gateway);
  }, &o);
}

namespace {

enum option_code : uint8_t {
  opt_metric, opt_netmask, opt_gateway, opt_mss, opt_window, opt_irtt, opt_device, opt_flag
};
struct route_option {
  const char* name;
  option_code code;
  unsigned flag;  // opt_flag: the route flag it adds
};
constexpr route_option route_options[] = {
    {"metric", opt_metric, 0},      {"netmask", opt_netmask, 0}, {"gw", opt_gateway, 0},
    {"gateway", opt_gateway, 0},    {"mss", opt_mss, 0},         {"window", opt_window, 0},
    {"irtt", opt_irtt, 0},          {"dev", opt_device, 0},      {"device", opt_device, 0},
    {"reject", opt_flag, RTF_REJECT}, {"mod", opt_flag, RTF_MODIFIED},
    {"dyn", opt_flag, RTF_DYNAMIC}, {"reinstate", opt_flag, RTF_REINSTATE},
};

// A null result is not an error yet: the callers then try the word as a device name.
const route_option* find_option(const char* word) {
  for (const route_option& o : route_options)
    if (strcmp(o.name, word) == 0) return &o;
  return nullptr;
}

// The value of an option that takes one: the next word, which must be there.
const char* option_value(char**& args) {
  // Moves the caller's own pointer on to the value, so the loop's args++ then steps past it. In
  // "metric 5 eth0" this returns "5" and the next word examined is "eth0".
  if (!args[1]) print_usage_and_exit();
  return *++args;
}

// A device name the kernel takes whole.
const char* device_name(const char* name) {
  // The buffer only tests the length; the caller gets its own pointer back, with nothing to free.
  char field[IFNAMSIZ];
  if (!set_interface_name(field, name)) error_msg_and_die("interface name '%s' is too long", name);
  return name;
}

void change_ipv6_route(unsigned long request, const char* request_name, char** args) {
  in6_rtmsg rt{};
  const char* target = *args++;
  // A bare address is a host route. "default" gives length 0 and leaves the destination all zeros,
  // while "2001:db8::/32" is split at the slash into address and length.
  unsigned prefix_len = 128;
  if (strcmp(target, "default") == 0) {
    prefix_len = 0;
  } else {
    // The slash is overwritten, so this works on a copy and leaves argv whole.
    char* copy = xstrdup(target);
    char* slash = strchr(copy, '/');
    if (slash) {
      *slash = 0;
      prefix_len = number_u32_dec_range(slash + 1, 0, 128);
    }
    sockaddr_in6 sin6;
    if (inet6_resolve(copy, &sin6) < 0) error_msg_and_die("resolving %s", copy);
    rt.rtmsg_dst = sin6.sin6_addr;
    free(copy);
  }
  rt.rtmsg_dst_len = (uint16_t)prefix_len;
  rt.rtmsg_metric = 1;
  rt.rtmsg_flags = RTF_UP | (prefix_len == 128 ? RTF_HOST : 0);
  const char* device = nullptr;
  bool have_gateway = false;
  for (; *args; args++) {
    const route_option* o = find_option(*args);
    if (!o) {
      // A word that is no option can only be the device, and only as the last word when no device
      // was given before.
      if (args[1] || device) print_usage_and_exit();
      device = device_name(*args);
      continue;
    }
    if (o->code == opt_metric) {
      rt.rtmsg_metric = number_u32(option_value(args));
    } else if (o->code == opt_gateway) {
      if (have_gateway) print_usage_and_exit();
      const char* gateway = option_value(args);
      sockaddr_in6 sin6;
      if (inet6_resolve(gateway, &sin6) < 0) error_msg_and_die("resolving %s", gateway);
      rt.rtmsg_gateway = sin6.sin6_addr;
      rt.rtmsg_flags |= RTF_GATEWAY;
      have_gateway = true;
    } else if (o->code == opt_flag && (o->flag == RTF_MODIFIED || o->flag == RTF_DYNAMIC)) {
      rt.rtmsg_flags |= o->flag;
    } else if (o->code == opt_device && !device) {
      device = device_name(option_value(args));
    } else {
      // Also reached by options known to the table but not taken for IPv6, such as "netmask" or
      // "reject", and by a second "dev".
      print_usage_and_exit();
    }
  }
  int fd = xsocket(AF_INET6, SOCK_DGRAM, 0);
  if (device) {
    // This ifreq hides the parameter of the same name inside the block; the ioctl after it uses
    // the parameter again. The IPv6 structure wants an interface index, not a name.
    ifreq request{};
    set_interface_name(request.ifr_name, device);
    xioctl_named(fd, SIOCGIFINDEX, &request, "SIOGIFINDEX");
    rt.rtmsg_ifindex = request.ifr_ifindex;
  }
  xioctl_named(fd, request, &rt, request_name);
}

sockaddr_in* as_inet(sockaddr& sa) { return (sockaddr_in*)&sa; }

void change_ipv4_route(unsigned long request, const char* request_name, char** args) {
  rtentry rt{};
  int kind = 0;  // 1 network, 2 host, as given by "-net" and "-host"
  // route_main has turned the leading '-' of these words into '#'.
  if (strcmp(*args, "#net") == 0) kind = 1, args++;
  else if (strcmp(*args, "#host") == 0) kind = 2, args++;
  if (!*args) print_usage_and_exit();

  char* target = xstrdup(*args++);
  char* slash = strchr(target, '/');
  bool have_mask = false;
  if (slash) {
    *slash = 0;
    unsigned bits = number_u32_dec_range(slash + 1, 0, 32);
    as_inet(rt.rt_genmask)->sin_family = AF_INET;
    // Shifting a 32-bit value by 32 is undefined, so length 0 is handled apart. For /24, ~0u << 8
    // is 0xFFFFFF00, or 255.255.255.0.
    as_inet(rt.rt_genmask)->sin_addr.s_addr = bits ? htonl(~0u << (32 - bits)) : 0;
    have_mask = true;
  }
  int resolved = inet_resolve(target, as_inet(rt.rt_dst));
  if (resolved < 0) error_msg_and_die("resolving %s", target);
  // "-host" forces a host route and "-net" rules it out; with neither, a result of 0 from
  // inet_resolve means a host and a positive one a network.
  bool host = kind == 2 || (kind == 0 && resolved == 0);
  rt.rt_flags = RTF_UP | (host ? RTF_HOST : 0);

  const char* mask_text = nullptr;
  bool have_gateway = false;
  for (; *args; args++) {
    const route_option* o = find_option(*args);
    if (!o) {
      if (args[1] || rt.rt_dev) print_usage_and_exit();
      rt.rt_dev = (char*)device_name(*args);
      continue;
    }
    switch (o->code) {
      case opt_flag:
        rt.rt_flags |= (unsigned short)o->flag;
        break;
      // The limit 32766 keeps the sum at 32767, the largest value a short holds.
      case opt_metric:
        // The kernel takes the metric plus one in a 16-bit field.
        rt.rt_metric = (short)(number_u32_dec_range(option_value(args), 0, 32766) + 1);
        break;
      case opt_netmask:
        // A mask may come from "/bits" or from "netmask", but not from both, nor twice.
        if (have_mask) print_usage_and_exit();
        mask_text = option_value(args);
        if (inet_resolve(mask_text, as_inet(rt.rt_genmask)) < 0)
          error_msg_and_die("resolving %s", mask_text);
        have_mask = true;
        break;
      case opt_gateway: {
        if (have_gateway) print_usage_and_exit();
        const char* gateway = option_value(args);
        int r = inet_resolve(gateway, as_inet(rt.rt_gateway));
        if (r < 0) error_msg_and_die("resolving %s", gateway);
        if (r > 0) error_msg_and_die("gateway %s is a NETWORK", gateway);
        rt.rt_flags |= RTF_GATEWAY;
        have_gateway = true;
        break;
      }
      case opt_mss:
        rt.rt_flags |= RTF_MSS;
        rt.rt_mtu = number_u32_dec_range(option_value(args), 64, 32768);
        break;
      case opt_window:
        rt.rt_flags |= RTF_WINDOW;
        rt.rt_window = number_u32_dec_range(option_value(args), 128, 2147483647);
        break;
      case opt_irtt:
        rt.rt_flags |= RTF_IRTT;
        rt.rt_irtt = (unsigned short)(number_u32(option_value(args)) * (sysconf(_SC_CLK_TCK) / 100));
        break;
      case opt_device:
        if (rt.rt_dev) print_usage_and_exit();
        rt.rt_dev = (char*)device_name(option_value(args));
        break;
    }
  }
  // A reject route named without a device is put on the loopback interface.
  if ((rt.rt_flags & RTF_REJECT) && !rt.rt_dev) rt.rt_dev = (char*)"lo";

  if (have_mask) {
    uint32_t mask = ntohl(as_inet(rt.rt_genmask)->sin_addr.s_addr);
    uint32_t host_bits = ~mask;
    if (rt.rt_flags & RTF_HOST) error_msg_and_die("netmask %.8x and host route conflict", host_bits);
    if (host_bits & (host_bits + 1)) error_msg_and_die("bogus netmask %s", mask_text);
    if (ntohl(as_inet(rt.rt_dst)->sin_addr.s_addr) & host_bits)
      error_msg_and_die("netmask and route address conflict");
  }
  // Must follow the checks above, which refuse any mask given with a host route. Only an added
  // route gets the all-ones mask; a delete leaves it zero.
  if (request == SIOCADDRT && (rt.rt_flags & RTF_HOST)) {
    as_inet(rt.rt_genmask)->sin_family = AF_INET;
    as_inet(rt.rt_genmask)->sin_addr.s_addr = INADDR_BROADCAST;
  }
  int fd = xsocket(AF_INET, SOCK_DGRAM, 0);
  xioctl_named(fd, request, &rt, request_name);
  free(target);
}

}  // namespace

int route_main(int argc, char** argv) {
  (void)argc;
  // "-net" and "-host" are words of the route, not options.
  for (char** a = argv + 1; *a; a++)
    if (strcmp(*a, "-net") == 0 || strcmp(*a, "-host") == 0) **a = '#';
  static constexpr option_spec route_spec{"A:ne", ""};
  const char* family = "inet";
  char* family_arg = nullptr;
  auto opts = parse_options<route_spec>(argv, &family_arg);
  if (family_arg) family = family_arg;
  bool inet6 = strcmp(family, "inet6") == 0;
  if (!inet6 && strcmp(family, "inet") != 0) print_usage_and_exit();

  char** args = argv + optind;
  if (!*args) {
    if (inet6) print_ipv6_routes();
    else print_ipv4_routes(opts.has<'n'>(), opts.has<'e'>());
    return 0;
  }
  unsigned long request;
  const char* request_name;
  if (strcmp(*args, "add") == 0) request = SIOCADDRT, request_name = "SIOCADDRT";
  else if (strcmp(*args, "del") == 0 || strcmp(*args, "delete") == 0)
    request = SIOCDELRT, request_name = "SIOCDELRT";
  else print_usage_and_exit();
  if (!args[1]) print_usage_and_exit();
  if (inet6) change_ipv6_route(request, request_name, args + 1);
  else change_ipv4_route(request, request_name, args + 1);
  return 0;
}
