// parse_dhcp and dhcp_frame_payload, what dhclient makes of a frame from
// its interface.
//
// Input: the first byte chooses whether the UDP checksum counts (bit 0);
// the rest is an IPv4 frame as a packet socket hands it over. Its UDP data
// is read as a reply to transaction 0x01020304 of 02:00:00:00:00:01, and
// the whole rest once more as the UDP data itself.
#include <string.h>
#include <initializer_list>
#include "net/dhcp.h"
#include "tests/fuzz/fuzz_input.h"

static void check_reply(view payload) {
  static const uint8_t mac[6] = {2, 0, 0, 0, 0, 1};
  const uint32_t xid = 0x04030201;  // as the bytes 1 2 3 4 read in memory order
  dhcp_reply r;
  dhcp_refusal why = parse_dhcp(payload, xid, mac, r);
  FUZZ_CHECK(dhcp_refusal_text(why) != nullptr);
  if (why != dhcp_refusal::none) return;
  FUZZ_CHECK(payload.len >= dhcp_fixed_size);
  FUZZ_CHECK(r.routers.count <= dhcp_most_addresses && r.dns.count <= dhcp_most_addresses);
  for (view v : {r.domain, r.host_name, r.routes})
    FUZZ_CHECK(v.empty() || (v.ptr >= payload.ptr + dhcp_fixed_size && v.end() <= payload.end()));
  if (r.type == dhcp_offer || r.type == dhcp_ack) FUZZ_CHECK(r.lease && r.server && r.address);
  if (r.mtu) FUZZ_CHECK(r.mtu >= 68);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // A copy of exactly the frame's size, so a read past it is caught.
  size_t len = size - 1;
  char* copy = (char*)malloc(len ? len : 1);
  memcpy(copy, data + 1, len);
  view payload = dhcp_frame_payload({copy, len}, data[0] & 1);
  if (!payload.empty()) {
    FUZZ_CHECK(payload.ptr >= copy + 28 && payload.end() <= copy + len);
    check_reply(payload);
  }
  check_reply({copy, len});
  free(copy);
  return 0;
}
