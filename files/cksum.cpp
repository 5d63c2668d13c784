// cksum [FILE]...
// Prints the POSIX CRC of each file (polynomial 0x04C11DB7, most
// significant bit first, the length in bytes appended, the result
// complemented), its size and its name.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include "core/tessera.h"

namespace {

// The table of the CRC's remainders for each byte, made on first use
// (kept out of the binary's read-only data).
uint32_t crc_table[256];

void make_crc_table() {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i << 24;
    for (int bit = 0; bit < 8; bit++) c = c & 0x80000000u ? c << 1 ^ 0x04c11db7u : c << 1;
    crc_table[i] = c;
  }
}

inline uint32_t crc_byte(uint32_t c, unsigned char b) { return c << 8 ^ crc_table[(c >> 24 ^ b) & 0xff]; }

}  // namespace

int cksum_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec cksum_options{""};
  parse_options<cksum_options>(argv);
  make_crc_table();
  constexpr size_t buffer_size = 64 * 1024;
  unsigned char* buffer = (unsigned char*)xmalloc(buffer_size);
  int status = 0;
  bool named = argv[optind] != nullptr;  // standard input alone is printed without a name
  for (char** name = operands_or_stdin(argv + optind); *name; name++) {
    int fd = open_input_or_stdin(*name);
    if (fd < 0) {
      status = 1;
      continue;
    }
    uint32_t c = 0;
    uint64_t size = 0;
    ssize_t n;
    while ((n = safe_read(fd, buffer, buffer_size)) > 0) {
      size += (uint64_t)n;
      for (ssize_t i = 0; i < n; i++) c = crc_byte(c, buffer[i]);
    }
    if (n < 0) {
      perror_msg("%s", *name);
      status = 1;
    } else {
      for (uint64_t left = size; left; left >>= 8) c = crc_byte(c, (unsigned char)left);
      if (named) printf("%u %llu %s\n", (unsigned)~c, (unsigned long long)size, *name);
      else printf("%u %llu\n", (unsigned)~c, (unsigned long long)size);
    }
    if (fd) close(fd);
  }
  free(buffer);
  return status;
}
