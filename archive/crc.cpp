// CRC-32 by slicing eight bytes at a time; CRC-64 a byte at a time (xz's
// decoding is far slower than either). The tables are made on first use,
// in zeroed storage, so they cost no start-up time and no file space.
#include "archive/crc.h"
#include <string.h>
#include "core/speed.h"

namespace {

uint32_t crc32_table[8][256];
uint64_t crc64_table[256];

void make_crc32_table() {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = c >> 1 ^ (c & 1 ? 0xedb88320u : 0);
    crc32_table[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; i++)
    for (int t = 1; t < 8; t++) crc32_table[t][i] = crc32_table[t - 1][i] >> 8 ^ crc32_table[0][crc32_table[t - 1][i] & 0xff];
}

}  // namespace

COMPILED_FOR_SPEED uint32_t crc32_update(uint32_t crc, const void* data, size_t size) {
  if (!crc32_table[0][1]) make_crc32_table();
  const unsigned char* p = (const unsigned char*)data;
  uint32_t c = ~crc;
  for (; size && ((uintptr_t)p & 7); size--) c = c >> 8 ^ crc32_table[0][(c ^ *p++) & 0xff];
  for (; size >= 8; size -= 8, p += 8) {
    uint32_t low, high;
    memcpy(&low, p, 4);
    memcpy(&high, p + 4, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    low = __builtin_bswap32(low);
    high = __builtin_bswap32(high);
#endif
    low ^= c;
    c = crc32_table[7][low & 0xff] ^ crc32_table[6][low >> 8 & 0xff] ^ crc32_table[5][low >> 16 & 0xff] ^
        crc32_table[4][low >> 24] ^ crc32_table[3][high & 0xff] ^ crc32_table[2][high >> 8 & 0xff] ^
        crc32_table[1][high >> 16 & 0xff] ^ crc32_table[0][high >> 24];
  }
  for (; size; size--) c = c >> 8 ^ crc32_table[0][(c ^ *p++) & 0xff];
  return ~c;
}

COMPILED_FOR_SPEED uint64_t crc64_update(uint64_t crc, const void* data, size_t size) {
  if (!crc64_table[1]) {
    for (uint32_t i = 0; i < 256; i++) {
      uint64_t c = i;
      for (int k = 0; k < 8; k++) c = c >> 1 ^ (c & 1 ? 0xc96c5795d7870f42ull : 0);
      crc64_table[i] = c;
    }
  }
  const unsigned char* p = (const unsigned char*)data;
  uint64_t c = ~crc;
  for (; size; size--) c = c >> 8 ^ crc64_table[(c ^ *p++) & 0xff];
  return ~c;
}
