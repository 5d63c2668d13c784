// Socket address helpers shared by the network applets.
#include "net/address.h"
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "core/messages.h"
#include "core/numbers.h"
#include "core/xfuncs.h"

// A decimal port 0..65535 with nothing around it, or false.
static bool parse_port(const char* s, net_port* port) {
  // strict_strtoul reports a bad number through errno, so errno is cleared for the call and then
  // put back; the caller's value survives either way.
  int saved = errno;
  errno = 0;
  uint32_t value = strict_strtoul(s, nullptr, 10);
  bool ok = errno == 0 && value <= 65535;
  errno = saved;
  // The port is written only on success, so a caller's default stays in place when the text is
  // refused.
  if (ok) *port = net_port::of((uint16_t)value);
  return ok;
}

// Shared end of the failure paths: the caller has already printed its message, and returns the
// null it gets here unless ADDR_DIE ends the process first.
static net_address* address_failed(int flags) {
  if (flags & ADDR_DIE) fatal_exit();
  return nullptr;
}

net_address* host_port_to_addr(const char* text, net_port port, int family, int flags) {
  // Split off the host: "[host]", "[host]:port", "host:port" (exactly one
  // colon) or the whole text.
  const char* host = text;
  size_t host_len = strlen(text);
  const char* port_text = nullptr;
  if (*text == '[') {
    const char* close = strchr(text, ']');
    // After the bracket only the end of the text or a colon may follow: "[::1]" and "[::1]:80"
    // pass, "[::1]80" is refused.
    if (!close || (close[1] && close[1] != ':')) {
      error_msg("bad address '%s'", text);
      return address_failed(flags);
    }
    host = text + 1;
    host_len = (size_t)(close - host);
    if (close[1] == ':') port_text = close + 2;
  } else {
    const char* colon = strchr(text, ':');
    if (colon && colon == strrchr(text, ':')) {
      host_len = (size_t)(colon - text);
      port_text = colon + 1;
    }
  }
  // Checked before the host is resolved, so a bad port costs no lookup. A good one replaces the
  // default in the by-value parameter.
  if (port_text && !parse_port(port_text, &port)) {
    error_msg("bad port '%s'", text);
    return address_failed(flags);
  }

  // getaddrinfo needs a terminated string, but the host may end at a bracket or colon inside the
  // text.
  char* host_copy = xstrndup({host, host_len});
  addrinfo hints{};
  // ADDR_DIE is a bit of this module's own and must not reach getaddrinfo, which refuses flags it
  // does not know; ADDR_NUMERIC is AI_NUMERICHOST itself and passes through.
  hints.ai_flags = flags & ~ADDR_DIE;
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  int rc = getaddrinfo(host_copy, nullptr, &hints, &results);
  free(host_copy);
  if (rc || !results) {
    if (!rc) freeaddrinfo(results);
    error_msg("bad address '%s'", text);
    return address_failed(flags);
  }
  // The first result is the fallback; the loop replaces it with the first IPv4 one, if there is
  // one.
  const addrinfo* chosen = results;
  for (const addrinfo* r = results; r; r = r->ai_next) {
    if (r->ai_family == AF_INET) {
      chosen = r;
      break;
    }
  }
  // The record always has room for the whole union, whatever the family.
  socklen_t len = chosen->ai_addrlen;
  if (len > sizeof(net_address::u)) len = sizeof(net_address::u);
  auto* address = (net_address*)xzalloc(sizeof(net_address));
  address->len = len;
  memcpy(&address->u, chosen->ai_addr, len);
  freeaddrinfo(results);
  // getaddrinfo was given no service, so the port has to be filled in here.
  set_port(address, port);
  return address;
}

net_address* host_to_addr(const char* text, net_port port) {
  return host_port_to_addr(text, port, AF_UNSPEC, ADDR_DIE);
}

net_address* numeric_host_to_addr(const char* text, net_port port) {
  return host_port_to_addr(text, port, AF_UNSPEC, ADDR_NUMERIC | ADDR_DIE);
}

net_address* host_to_addr_family(const char* text, net_port port, int family) {
  return host_port_to_addr(text, port, family, ADDR_DIE);
}

void set_port(net_address* address, net_port port) {
  if (address->u.sa.sa_family == AF_INET) address->u.sin.sin_port = port.be;
  else if (address->u.sa.sa_family == AF_INET6) address->u.sin6.sin6_port = port.be;
}

char* sockaddr_to_text(const sockaddr* sa, int flags) {
  char host[128], service[16];
  socklen_t len = sa->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  // The module's own flag is masked out for getnameinfo. Without NI_NAMEREQD, a host that has no
  // name comes back as its numeric text, not as a failure.
  if (getnameinfo(sa, len, host, sizeof host, service, sizeof service,
                  (flags & ~TEXT_HOST_ONLY) | NI_NUMERICSERV))
    return nullptr;
  if (flags & TEXT_HOST_ONLY) return xstrdup(host);
  // Only a numeric IPv6 host contains colons and needs brackets to set off the port; a looked-up
  // name is joined plainly, as in "localhost:80".
  if (sa->sa_family == AF_INET6 && strchr(host, ':')) return xasprintf("[%s]:%s", host, service);
  return xasprintf("%s:%s", host, service);
}

char* sockaddr_to_numeric_host(const sockaddr* sa) {
  return sockaddr_to_text(sa, TEXT_NUMERIC_HOST | TEXT_HOST_ONLY);
}

char* sockaddr_to_numeric_host_port(const sockaddr* sa) {
  return sockaddr_to_text(sa, TEXT_NUMERIC_HOST);
}

char* sockaddr_to_host_name(const sockaddr* sa) { return sockaddr_to_text(sa, TEXT_HOST_ONLY); }

// The message takes its reason from errno, so callers must have the connection's error there when
// they call.
[[noreturn]] static void die_unconnected(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    char dotted[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &((const sockaddr_in*)sa)->sin_addr, dotted, sizeof dotted);
    perror_msg_and_die("cannot connect to remote host (%s)", dotted);
  }
  perror_msg_and_die("cannot connect to remote host");
}

void connect_or_die(int fd, const sockaddr* sa, socklen_t len) {
  if (connect(fd, sa, len) != 0) die_unconnected(sa);
}

int addr_connect_stream(const net_address* address, int timeout_ms) {
  int fd = xsocket(address->u.sa.sa_family, SOCK_STREAM, 0);
  if (timeout_ms < 0) {
    connect_or_die(fd, &address->u.sa, address->len);
    return fd;
  }
  // Started without blocking, so the wait for it can be bounded; the
  // socket blocks again once it is connected.
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (connect(fd, &address->u.sa, address->len) != 0) {
    // Both errors mean that the connection is still being made in the background; other errors are
    // final.
    if (errno != EINPROGRESS && errno != EINTR) die_unconnected(&address->u.sa);
    if (!wait_ready(fd, POLLOUT, timeout_ms)) die_unconnected(&address->u.sa);
    // Becoming writable only shows that the attempt is over. SO_ERROR tells how it ended: 0 when
    // connected, else the error that a blocking connect would have given.
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error) {
      errno = error;
      die_unconnected(&address->u.sa);
    }
  }
  fcntl(fd, F_SETFL, flags);
  return fd;
}

int connect_host_port(const char* text, net_port port) {
  net_address* address = host_to_addr(text, port);
  int fd = xsocket(address->u.sa.sa_family, SOCK_STREAM, 0);
  // Set before connect, because connect is what picks and binds the local port.
  set_reuseaddr(fd);
  connect_or_die(fd, &address->u.sa, address->len);
  free(address);
  return fd;
}

static void set_socket_flag(int fd, int option) {
  int one = 1;
  (void)setsockopt(fd, SOL_SOCKET, option, &one, sizeof one);
}

void set_broadcast(int fd) { set_socket_flag(fd, SO_BROADCAST); }

void set_reuseaddr(int fd) { set_socket_flag(fd, SO_REUSEADDR); }

bool set_interface_name(char (&field)[IFNAMSIZ], const char* name) {
  // The scan stops at IFNAMSIZ (16), so 15 characters fit with their NUL and 16 are refused. For
  // "eth0", 4 bytes are copied and 12 cleared.
  size_t len = strnlen(name, IFNAMSIZ);
  if (len >= IFNAMSIZ) return false;
  memcpy(field, name, len);
  memset(field + len, 0, IFNAMSIZ - len);
  return true;
}

void xset_interface_name(char (&field)[IFNAMSIZ], const char* name) {
  if (!set_interface_name(field, name)) error_msg_and_die("interface name '%s' is too long", name);
}

int bind_to_interface(int fd, const char* ifname) {
  ifreq request{};
  if (!set_interface_name(request.ifr_name, ifname)) {
    error_msg("interface name '%s' is too long", ifname);
    return -1;
  }
  int rc = setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, &request, sizeof request);
  if (rc) perror_msg("can't bind to interface %s", ifname);
  return rc;
}

net_port lookup_port(const char* text, const char* protocol, net_port default_port) {
  if (!text) return default_port;
  int saved = errno;
  net_port port = default_port;
  if (!parse_port(text, &port)) {
    const servent* entry = getservbyname(text, protocol);
    // s_port is already in network byte order, so it goes into be without net_port::of, which
    // would swap it again.
    if (entry) port.be = (uint16_t)entry->s_port;
  }
  errno = saved;
  return port;
}

static int create_raw_socket(int family, int protocol) {
  int fd = socket(family, SOCK_RAW, protocol);
  if (fd < 0) {
    if (errno == EPERM) error_msg_and_die("permission denied. (are you root?)");
    perror_msg_and_die("can't create raw socket");
  }
  // Opening the raw socket needs the privilege, so a set-user-id process gives it up only
  // afterwards; the open descriptor keeps working.
  xsetuid(getuid());
  return fd;
}

int create_icmp_socket() { return create_raw_socket(AF_INET, IPPROTO_ICMP); }

int create_icmp6_socket() { return create_raw_socket(AF_INET6, IPPROTO_ICMPV6); }

// ---- The older resolvers.

int inet_resolve(const char* text, sockaddr_in* sin) {
  memset(sin, 0, sizeof *sin);
  sin->sin_family = AF_INET;
  if (strcmp(text, "default") == 0) return 1;
  // Tried before the name lookup, so numeric text never waits for a resolver.
  if (inet_aton(text, &sin->sin_addr)) return 0;
  const hostent* host = gethostbyname(text);
  // Requiring AF_INET guarantees that the entry holds the four bytes copied below.
  if (!host || host->h_addrtype != AF_INET || !host->h_addr_list[0]) return -1;
  memcpy(&sin->sin_addr, host->h_addr_list[0], sizeof sin->sin_addr);
  return 0;
}

// Names found by inet_addr_to_name, newest first, kept for the process.
struct name_cache_entry {
  name_cache_entry* next;
  in_addr address;
  // Part of the key: one address can be cached both as a network, in dotted form, and as a host.
  bool host;
  char name[];  // NUL-terminated
};
static name_cache_entry* name_cache;

char* inet_addr_to_name(const sockaddr_in* sin, int flags, uint32_t mask) {
  if (sin->sin_family != AF_INET) {
    errno = EAFNOSUPPORT;
    return nullptr;
  }
  uint32_t address = sin->sin_addr.s_addr;
  if (address == INADDR_ANY && !(flags & NAME_NUMERIC))
    return xstrdup(flags & NAME_DEFAULT ? "default" : "*");
  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &sin->sin_addr, dotted, sizeof dotted);
  if (flags & NAME_NUMERIC) return xstrdup(dotted);

  bool host = (address & ~mask) != 0 || (flags & NAME_HOST);
  for (const name_cache_entry* e = name_cache; e; e = e->next)
    if (e->address.s_addr == address && e->host == host) return xstrdup(e->name);

  // The dotted form stands when there is no name, and is cached too, so a failed lookup is not
  // repeated for that address.
  const char* name = dotted;
  if (host) {
    const hostent* entry = gethostbyaddr(&sin->sin_addr, sizeof sin->sin_addr, AF_INET);
    if (entry && entry->h_name) name = entry->h_name;
  }
  size_t len = strlen(name);
  auto* e = (name_cache_entry*)xmalloc(sizeof(name_cache_entry) + len + 1);
  e->address = sin->sin_addr;
  e->host = host;
  memcpy(e->name, name, len + 1);
  e->next = name_cache;
  name_cache = e;
  // The caller gets a copy to free; the entry stays in the list.
  return xstrdup(e->name);
}

int inet6_resolve(const char* text, sockaddr_in6* sin6) {
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  addrinfo* results = nullptr;
  int rc = getaddrinfo(text, nullptr, &hints, &results);
  if (rc || !results) {
    if (!rc) freeaddrinfo(results);
    error_msg("getaddrinfo: %s: %d", text, rc);
    return -1;
  }
  memset(sin6, 0, sizeof *sin6);
  // The first result is used, with the copy bounded by the caller's structure.
  size_t len = results->ai_addrlen < sizeof *sin6 ? results->ai_addrlen : sizeof *sin6;
  memcpy(sin6, results->ai_addr, len);
  freeaddrinfo(results);
  return 0;
}

char* inet6_addr_to_name(const sockaddr_in6* sin6, int flags) {
  if (sin6->sin6_family != AF_INET6) {
    errno = EAFNOSUPPORT;
    return nullptr;
  }
  char name[128];
  // The mask covers NAME_NUMERIC and NAME_HOST but not NAME_DEFAULT (0x8000). Tested before the
  // all-zero case, so with these flags that address prints as "::".
  if (flags & 0x7FFF) {
    inet_ntop(AF_INET6, &sin6->sin6_addr, name, sizeof name);
    return xstrdup(name);
  }
  if (IN6_IS_ADDR_UNSPECIFIED(&sin6->sin6_addr))
    return xstrdup(flags & NAME_DEFAULT ? "default" : "*");
  // Nothing is cached here, unlike for IPv4: each call that gets this far asks the resolver again.
  if (getnameinfo((const sockaddr*)sin6, sizeof *sin6, name, sizeof name, nullptr, 0, 0)) {
    error_msg("getnameinfo failed");
    return nullptr;
  }
  return xstrdup(name);
}
