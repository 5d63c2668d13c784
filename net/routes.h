// The kernel's routing tables as route and netstat -r show them.
#pragma once
#include <net/if.h>
#include <netinet/in.h>
#include <stdint.h>

// One line of /proc/net/route. Addresses in network byte order.
struct ipv4_route {
  char iface[64];
  uint32_t destination, gateway, mask;
  unsigned flags;
  int refcnt, use, metric, mtu, window, irtt;
};
// False when the line does not have the eleven columns.
bool parse_route_line(const char* line, ipv4_route* route);

// One line of /proc/net/ipv6_route.
struct ipv6_route {
  in6_addr destination, next_hop;
  unsigned destination_len, metric, refcnt, use, flags;
  char iface[IFNAMSIZ];
};
bool parse_ipv6_route_line(const char* line, ipv6_route* route);

// Prints the IPv4 table: NUMERIC without name lookups, EXTENDED with the
// MSS, window and irtt columns. Ends the process on a malformed table.
void print_ipv4_routes(bool numeric, bool extended);
