// parse_sntp, what ntpdate makes of a datagram from its server.
//
// Input: the first 8 bytes are the transmit timestamp of the request (big
// endian), the rest the reply.
#include <string.h>
#include "net/sntp.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  ntp_time sent = 0;
  for (int i = 0; i < 8; i++) sent = sent << 8 | data[i];
  // A copy of exactly the datagram's size, so a read past it is caught.
  size_t len = size - 8;
  char* copy = (char*)malloc(len ? len : 1);
  memcpy(copy, data + 8, len);
  sntp_reply r;
  sntp_refusal why = parse_sntp({copy, len}, sent, r);
  FUZZ_CHECK(sntp_refusal_text(why) != nullptr);
  if (why == sntp_refusal::none) {
    FUZZ_CHECK(len >= sntp_packet_size);
    FUZZ_CHECK(r.stratum != 0 && r.leap != 3 && (r.mode == 4 || r.mode == 5));
    FUZZ_CHECK(r.receive && r.transmit);
  }
  if (why == sntp_refusal::kiss_of_death) FUZZ_CHECK(strlen(r.kiss) == 4);
  free(copy);
  return 0;
}
