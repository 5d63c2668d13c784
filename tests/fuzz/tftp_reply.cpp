// parse_tftp, what tftp makes of a datagram from its server.
//
// Input: the datagram.
#include <string.h>
#include "net/tftp.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the datagram's size, so a read past it is caught.
  char* copy = (char*)malloc(size ? size : 1);
  memcpy(copy, data, size);
  tftp_packet p = parse_tftp({copy, size});
  if (p.kind != tftp_packet::invalid) {
    FUZZ_CHECK(size >= 4 && size <= tftp_packet_size);
    FUZZ_CHECK(p.payload.len <= size - 4);
    FUZZ_CHECK(!p.payload.len || (p.payload.ptr >= copy + 4 && p.payload.end() <= copy + size));
  }
  if (p.kind == tftp_packet::error) {
    FUZZ_CHECK(!p.payload.find('\0'));
    FUZZ_CHECK(tftp_error_name(p.number) != nullptr);
  }
  if (p.kind == tftp_packet::data) FUZZ_CHECK(p.payload.len == size - 4 && p.payload.len <= tftp_block_size);
  free(copy);
  return 0;
}
