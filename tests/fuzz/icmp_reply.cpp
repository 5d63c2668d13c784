// parse_icmp4 and parse_icmp6, what ping makes of a datagram from its raw
// socket.
//
// Input: one byte whose low bit picks IPv6, two bytes of the identifier
// and two of the data length (little-endian), then the datagram.
#include <string.h>
#include "net/ping.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const bool v6 = data[0] & 1;
  const uint16_t ident = (uint16_t)(data[1] | data[2] << 8);
  const size_t data_len = (size_t)(data[3] | data[4] << 8);
  // A copy of exactly the datagram's size, so a read past it is caught.
  const size_t len = size - 5;
  char* copy = (char*)malloc(len ? len : 1);
  memcpy(copy, data + 5, len);
  echo_reply r = v6 ? parse_icmp6({copy, len}, ident, data_len) : parse_icmp4({copy, len}, ident, data_len);
  if (r.kind != echo_reply::other) {
    FUZZ_CHECK(r.length >= echo_header_size && r.length <= len);
    FUZZ_CHECK(v6 ? r.ttl == -1 : r.ttl >= 0 && r.ttl <= 255);
    FUZZ_CHECK(strlen(v6 ? icmp6_type_name(r.type) : icmp4_type_name(r.type)) > 0);
  }
  if (r.kind == echo_reply::reply) {
    FUZZ_CHECK(r.type == (v6 ? 129 : 0));
    FUZZ_CHECK(!r.timed || (data_len >= echo_time_size && r.length >= echo_header_size + echo_time_size));
  }
  free(copy);
  return 0;
}
