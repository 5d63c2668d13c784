// Socket addresses for the network applets: host and port text into
// addresses and back, connected, raw and bound sockets, and the older
// resolvers with a name cache that route and the interface display use.
// Everything here is synchronous; failures are reported through the
// message routines.
#pragma once
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>

// A port in network byte order, as every helper here takes and returns
// one; net_port::of(80) makes one from a plain number.
struct net_port {
  uint16_t be;

  static constexpr net_port of(uint16_t host_order) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return {host_order};
#else
    return {__builtin_bswap16(host_order)};
#endif
  }
  constexpr uint16_t host() const { return of(be).be; }
};

// An IPv4 or IPv6 socket address and its length (16 or 28). Made by the
// parsers below on the heap, owned by the caller and released with free().
struct net_address {
  socklen_t len;
  union {
    sockaddr sa;
    sockaddr_in sin;
    sockaddr_in6 sin6;
  } u;
};

// Flags of host_port_to_addr.
enum : int {
  ADDR_NUMERIC = AI_NUMERICHOST,  // the host must be a numeric address
  ADDR_DIE = 1 << 30,             // a failure ends the process
};

// ---- Host and port text to an address.
// TEXT is "host", "host:port", "[host]" or "[host]:port"; text with two or
// more colons and no brackets is a bare IPv6 host. PORT is the default.
// FAMILY is AF_UNSPEC (IPv4 preferred), AF_INET or AF_INET6. On failure
// the message ("bad address '%s'", "bad port '%s'") is printed and
// nothing returned, or the process ends with ADDR_DIE.
net_address* host_port_to_addr(const char* text, net_port port, int family, int flags);
net_address* host_to_addr(const char* text, net_port port);          // any family, dies
net_address* numeric_host_to_addr(const char* text, net_port port);  // numeric only, dies
net_address* host_to_addr_family(const char* text, net_port port, int family);  // dies
// Stores the port into an IPv4 or IPv6 address; other families are left.
void set_port(net_address* address, net_port port);

// ---- Address to text, newly allocated (the caller frees it), or null when
// the resolver refuses. The port is always numeric.
enum : int {
  TEXT_NUMERIC_HOST = NI_NUMERICHOST,  // no reverse lookup
  TEXT_HOST_ONLY = 1 << 30,            // the host part alone
};
char* sockaddr_to_text(const sockaddr* sa, int flags);
char* sockaddr_to_numeric_host(const sockaddr* sa);       // "10.0.0.1", "::1"
char* sockaddr_to_numeric_host_port(const sockaddr* sa);  // "10.0.0.1:80", "[::1]:80"
char* sockaddr_to_host_name(const sockaddr* sa);          // reverse lookup, no port

// ---- Sockets.
// connect(), or the end of the process with "cannot connect to remote host".
void connect_or_die(int fd, const sockaddr* sa, socklen_t len);
// A stream socket of the address's family, connected to it; a connection
// not made within timeout_ms (negative: no bound) fails with ETIMEDOUT.
int addr_connect_stream(const net_address* address, int timeout_ms);
// host_to_addr, then a stream socket with SO_REUSEADDR connected to it.
int connect_host_port(const char* text, net_port port);
void set_broadcast(int fd);  // SO_BROADCAST; the result is ignored
void set_reuseaddr(int fd);  // SO_REUSEADDR; the result is ignored
// SO_BINDTODEVICE. Warns on failure and returns the setsockopt result
// (-1 for a name too long for an interface, which is refused unsent).
int bind_to_interface(int fd, const char* ifname);
// TEXT as a decimal port 0..65535, else the services database entry for
// PROTOCOL ("tcp", "udp"), else the default; no text gives the default.
// errno is left as it was.
net_port lookup_port(const char* text, const char* protocol, net_port default_port);
// Raw ICMP and ICMPv6 sockets; the real user id is taken on afterwards.
// Failure ends the process.
int create_icmp_socket();
int create_icmp6_socket();

// ---- Interface names.
// Copies NAME into an interface request's name field. A name longer than
// IFNAMSIZ - 1 characters is refused (false, nothing copied): cut short, it
// would name another interface.
bool set_interface_name(char (&field)[IFNAMSIZ], const char* name);
// The same, ending the process with "interface name '%s' is too long".
void xset_interface_name(char (&field)[IFNAMSIZ], const char* name);

// ---- The older resolvers (route, netstat -r, the interface display).
// Flags of inet_addr_to_name and inet6_addr_to_name.
enum : int {
  NAME_DEFAULT = 0x8000,  // the all-zero address is "default", not "*"
  NAME_HOST = 0x4000,     // a host even without bits outside the mask
  NAME_NUMERIC = 0x0FFF,  // any of these bits: no lookup (IPv6: any of 0x7FFF)
};
// "default" gives 0.0.0.0 and 1; a dotted quad or a known name gives 0;
// an unknown name -1, without a message. The port is set to 0.
int inet_resolve(const char* text, sockaddr_in* sin);
// Name of an IPv4 address, newly allocated: "default" or "*" for 0.0.0.0,
// the dotted quad with NAME_NUMERIC or for a network, else the host name
// by reverse lookup (cached per address and host flag for the process).
// MASK is in network byte order. Not IPv4: null with EAFNOSUPPORT.
char* inet_addr_to_name(const sockaddr_in* sin, int flags, uint32_t mask);
// 0, or -1 after "getaddrinfo: %s: %d".
int inet6_resolve(const char* text, sockaddr_in6* sin6);
// Name of an IPv6 address, newly allocated, or null (EAFNOSUPPORT for
// another family, or after "getnameinfo failed").
char* inet6_addr_to_name(const sockaddr_in6* sin6, int flags);
