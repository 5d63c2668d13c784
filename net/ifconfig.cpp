// ifconfig [-a] [INTERFACE [WORD...]]: shows interfaces, or applies each
// word to INTERFACE at once with one interface request.
#include <arpa/inet.h>
#include <ctype.h>
#include <linux/ipv6.h>
#include <net/if_arp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include "core/tessera.h"
#include "net/address.h"
#include "net/interface.h"

namespace {

// What a form of a keyword does.
enum action : uint8_t {
  rejected = 0,
  clear_flags = 1,
  set_flags = 2,
  takes_argument = 4,
};
enum argument_kind : uint8_t { no_argument, number_argument, address_argument, hardware_argument };
enum property : uint8_t {
  required = 1,      // a missing argument is a usage error
  once = 2,          // given twice is a usage error
  is_address = 4,    // the plain address word: remembered, marks an address seen
  is_netmask = 8,    // remembered as the netmask
  allows_plus = 16,  // "+" is the broadcast of the address and mask given
  alias_check = 32,  // no flags after it for an alias being deleted ("eth0:1-")
  flags_after = 64,  // the keyword's flags are set after the request
};

struct keyword {
  char name[12];  // empty: any other word, an address
  uint8_t plain, minus;
  argument_kind kind;
  uint8_t properties;
  uint16_t request;  // the SIOC... codes fit 16 bits
  char request_name[11];  // after "SIOC"
  uint16_t flags;
};

constexpr keyword ifconfig_keywords[] = {
    {"metric", takes_argument, rejected, number_argument, required, SIOCSIFMETRIC, "SIFMETRIC", 0},
    {"mtu", takes_argument, rejected, number_argument, required, SIOCSIFMTU, "SIFMTU", 0},
    {"txqueuelen", takes_argument, rejected, number_argument, required, SIOCSIFTXQLEN, "SIFTXQLEN", 0},
    {"dstaddr", takes_argument, rejected, address_argument, required, SIOCSIFDSTADDR, "SIFDSTADDR", 0},
    {"netmask", takes_argument, rejected, address_argument, required | once | is_netmask,
     SIOCSIFNETMASK, "SIFNETMASK", 0},
    {"broadcast", takes_argument, clear_flags, address_argument, required | allows_plus | flags_after,
     SIOCSIFBRDADDR, "SIFBRDADDR", IFF_BROADCAST},
    {"hw", takes_argument, rejected, hardware_argument, required, SIOCSIFHWADDR, "SIFHWADDR", 0},
    {"pointopoint", takes_argument, clear_flags, address_argument, required | flags_after,
     SIOCSIFDSTADDR, "SIFDSTADDR", IFF_POINTOPOINT},
    {"add", takes_argument, rejected, address_argument, flags_after, SIOCSIFADDR, "SIFADDR", 0},
    {"del", takes_argument, rejected, address_argument, flags_after, SIOCDIFADDR, "DIFADDR", 0},
    {"arp", clear_flags, set_flags, no_argument, 0, 0, "", IFF_NOARP},
    {"trailers", clear_flags, set_flags, no_argument, 0, 0, "", IFF_NOTRAILERS},
    {"promisc", set_flags, clear_flags, no_argument, 0, 0, "", IFF_PROMISC},
    {"multicast", set_flags, clear_flags, no_argument, 0, 0, "", IFF_MULTICAST},
    {"allmulti", set_flags, clear_flags, no_argument, 0, 0, "", IFF_ALLMULTI},
    {"dynamic", set_flags, clear_flags, no_argument, 0, 0, "", IFF_DYNAMIC},
    {"up", set_flags, rejected, no_argument, 0, 0, "", IFF_UP | IFF_RUNNING},
    {"down", clear_flags, rejected, no_argument, 0, 0, "", IFF_UP},
    {"", takes_argument, takes_argument, address_argument, is_address | alias_check | flags_after,
     SIOCSIFADDR, "SIFADDR", IFF_UP | IFF_RUNNING},
};

const keyword& find_keyword(const char* word) {
  const keyword* k = ifconfig_keywords;
  while (k->name[0] && strcmp(k->name, word) != 0) k++;
  return *k;
}

// The interface request record of the run: the name stays, each request
// fills the rest.
ifreq request;
int inet_socket;

ifreq& fresh_request() {
  memset(&request.ifr_ifru, 0, sizeof request.ifr_ifru);
  return request;
}

void change_flags(uint16_t set, uint16_t clear) {
  xioctl_named(inet_socket, SIOCGIFFLAGS, &fresh_request(), "SIOCGIFFLAGS");
  request.ifr_flags = (short)((request.ifr_flags & ~clear) | set);
  xioctl_named(inet_socket, SIOCSIFFLAGS, &request, "SIOCSIFFLAGS");
}

// Six bytes as "0:1:2:a:B:cd" or "001122334455": each byte one or two hex
// digits, a ':' between bytes optional.
bool parse_hardware_address(const char* s, uint8_t* bytes) {
  for (int i = 0; i < 6; i++) {
    if (i && *s == ':') s++;
    if (!isxdigit((unsigned char)*s)) return false;
    unsigned value = (unsigned)(isdigit((unsigned char)*s) ? *s - '0' : (tolower(*s) - 'a' + 10));
    s++;
    if (isxdigit((unsigned char)*s)) {
      value = value * 16 + (unsigned)(isdigit((unsigned char)*s) ? *s - '0' : (tolower(*s) - 'a' + 10));
      s++;
    } else if (*s != ':' && *s) {
      return false;
    }
    bytes[i] = (uint8_t)value;
  }
  return *s == 0;
}

uint32_t prefix_mask(unsigned bits) { return bits ? htonl(~0u << (32 - bits)) : 0; }

}  // namespace

int ifconfig_main(int argc, char** argv) {
  (void)argc;
  argv++;
  if (*argv && strcmp(*argv, "-a") == 0) {
    show_all = true;
    argv++;
  }
  if (!*argv || !argv[1]) return display_interfaces(*argv);

  inet_socket = xsocket(AF_INET, SOCK_DGRAM, 0);
  const char* interface_name = *argv++;
  xset_interface_name(request.ifr_name, interface_name);
  // seen_mask: a netmask word was given (only one may be); mask_known:
  // last_mask holds a mask, from that word or an address's /N.
  bool seen_address = false, seen_mask = false, mask_known = false;
  uint32_t last_addr = 0, last_mask = 0;

  while (*argv) {
    const char* word = *argv++;
    bool minus = word[0] == '-';
    const keyword& k = find_keyword(minus ? word + 1 : word);
    uint8_t act = k.name[0] && minus ? k.minus : k.plain;
    if (act == rejected) error_msg_and_die("bad: '%s'", word);
    if (!(act & takes_argument)) {
      change_flags(act & set_flags ? k.flags : 0, act & clear_flags ? k.flags : 0);
      continue;
    }

    if ((k.properties & is_netmask) && seen_mask) print_usage_and_exit();
    const char* arg = word;  // an address word is its own argument
    if (k.name[0]) {
      arg = *argv;
      if (!arg) {
        if (k.properties & required) print_usage_and_exit();
        change_flags(0, 0);  // add and del without an address
        break;
      }
      argv++;
    }
    if (k.properties & is_address) seen_address = true;
    if (k.properties & is_netmask) seen_mask = mask_known = true;

    fresh_request();
    if (k.kind == number_argument) {
      request.ifr_ifru.ifru_ivalue = (int)number_u32_in_range(arg, 0, 0, INT32_MAX, nullptr);
    } else if (k.kind == hardware_argument) {
      size_t len = strlen(arg);
      if (!len || strncmp(arg, "ether", len) != 0 || !*argv) print_usage_and_exit();
      const char* hw = *argv++;
      request.ifr_hwaddr.sa_family = ARPHRD_ETHER;
      if (!parse_hardware_address(hw, (uint8_t*)request.ifr_hwaddr.sa_data))
        error_msg_and_die("invalid hw-addr %s", hw);
    } else {
      // An address, with an optional "/PREFIX".
      const char* slash = strchr(arg, '/');
      int prefix = slash ? (int)number_u32_dec_range(slash + 1, 0, 128) : -1;
      char* text = xstrndup({arg, slash ? (size_t)(slash - arg) : strlen(arg)});
      sockaddr_in sin{};
      sin.sin_family = AF_INET;
      net_address* a = nullptr;
      bool plus = (k.properties & allows_plus) && strcmp(text, "+") == 0 && seen_address && mask_known;
      bool skip = strcmp(text, "inet") == 0;
      if (plus) sin.sin_addr.s_addr = (last_addr & last_mask) | ~last_mask;
      else if (!skip && strcmp(text, "default") != 0) a = host_to_addr(text, net_port::of(0));
      free(text);
      if (skip) continue;
      if (a && a->u.sa.sa_family == AF_INET6) {
        int six = xsocket(AF_INET6, SOCK_DGRAM, 0);
        xioctl_named(six, SIOCGIFINDEX, &fresh_request(), "SIOGIFINDEX");
        in6_ifreq request6{};
        request6.ifr6_addr = a->u.sin6.sin6_addr;
        request6.ifr6_prefixlen = prefix < 0 ? 0 : (uint32_t)prefix;
        request6.ifr6_ifindex = request.ifr_ifindex;
        free(a);
        xioctl_fmt(six, k.request, &request6, "SIOC%s", k.request_name);
        close(six);
        continue;
      }
      if (a) {
        sin.sin_addr = a->u.sin.sin_addr;
        free(a);
      }
      // An IPv4 address with "/PREFIX" gets that netmask, not the class one.
      bool with_mask = prefix >= 0 && k.request == SIOCSIFADDR;
      if (with_mask && prefix > 32) number_u32_dec_range(slash + 1, 0, 32);
      if (k.properties & is_address) last_addr = sin.sin_addr.s_addr;
      if (k.properties & is_netmask) last_mask = sin.sin_addr.s_addr;
      memcpy(&request.ifr_addr, &sin, sizeof sin);
      xioctl_fmt(inet_socket, k.request, &request, "SIOC%s", k.request_name);
      if (with_mask) {
        sin.sin_addr.s_addr = last_mask = prefix_mask((unsigned)prefix);
        mask_known = true;
        memcpy(&fresh_request().ifr_addr, &sin, sizeof sin);
        xioctl_named(inet_socket, SIOCSIFNETMASK, &request, "SIOCSIFNETMASK");
      }
      size_t name_len = strlen(interface_name);
      bool deleting_alias = strchr(interface_name, ':') && interface_name[name_len - 1] == '-';
      if ((k.properties & alias_check) && deleting_alias) continue;
      if (k.properties & flags_after) change_flags(k.flags, 0);
      continue;
    }
    xioctl_fmt(inet_socket, k.request, &request, "SIOC%s", k.request_name);
    if (k.properties & flags_after) change_flags(k.flags, 0);
  }
  return 0;
}
