// Host and port text: the splitting of host_port_to_addr and the port
// parser of lookup_port. Only numeric hosts are asked for, so the resolver
// never sends a query.
//
// Input: byte 0 the family (any, IPv4, IPv6), then the text.
#include <netinet/in.h>
#include <stdlib.h>
#include "core/messages.h"
#include "net/address.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  applet_name = "fuzz";
  log_mode = 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const int families[] = {AF_UNSPEC, AF_INET, AF_INET6};
  int family = families[data[0] % 3];
  fuzz_fields f;
  if (!split_fields(&f, data + 1, size - 1)) return 0;
  const char* text = f.field[1];

  net_address* a = host_port_to_addr(text, net_port::of(7), family, ADDR_NUMERIC);
  if (a) {
    int got = a->u.sa.sa_family;
    FUZZ_CHECK(got == AF_INET || got == AF_INET6);
    FUZZ_CHECK(family == AF_UNSPEC || got == family);
    FUZZ_CHECK(a->len == (got == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)));
    char* t = sockaddr_to_numeric_host_port(&a->u.sa);
    FUZZ_CHECK(t != nullptr);
    // The text reads back as the same address and port.
    net_address* again = host_port_to_addr(t, net_port::of(9), got, ADDR_NUMERIC);
    FUZZ_CHECK(again && again->len == a->len);
    if (got == AF_INET) {
      FUZZ_CHECK(again->u.sin.sin_addr.s_addr == a->u.sin.sin_addr.s_addr);
      FUZZ_CHECK(again->u.sin.sin_port == a->u.sin.sin_port);
    } else {
      FUZZ_CHECK(memcmp(&again->u.sin6.sin6_addr, &a->u.sin6.sin6_addr, 16) == 0);
      FUZZ_CHECK(again->u.sin6.sin6_port == a->u.sin6.sin6_port);
    }
    free(again);
    free(t);
    free(a);
  }
  net_port p = lookup_port(text, "tcp", net_port::of(7));
  (void)p;
  free_fields(&f);
  return 0;
}
