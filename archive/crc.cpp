// CRC-32 and CRC-64 by slicing eight bytes at a time: table k gives the
// CRC of a byte followed by k zero bytes, so eight lookups take a word.
// The tables are made on first use, in zeroed storage, so they cost no
// start-up time and no file space.
#include "archive/crc.h"
#include <string.h>
#include "core/speed.h"

namespace {

uint32_t crc32_table[8][256];
uint64_t crc64_table[8][256];

// The tables of the reflected CRC with this polynomial.
template <class T>
void make_table(T (&table)[8][256], T polynomial) {
  for (uint32_t i = 0; i < 256; i++) {
    T c = i;
    for (int k = 0; k < 8; k++) c = c >> 1 ^ (c & 1 ? polynomial : 0);
    table[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; i++)
    for (int t = 1; t < 8; t++) table[t][i] = table[t - 1][i] >> 8 ^ table[0][table[t - 1][i] & 0xff];
}

template <class T>
inline T crc_update(const T (&table)[8][256], T crc, const void* data, size_t size) {
  const unsigned char* p = (const unsigned char*)data;
  T c = ~crc;
  for (; size && ((uintptr_t)p & 7); size--) c = c >> 8 ^ table[0][(c ^ *p++) & 0xff];
  for (; size >= 8; size -= 8, p += 8) {
    uint64_t word;
    memcpy(&word, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    word ^= c;
    c = table[7][word & 0xff] ^ table[6][word >> 8 & 0xff] ^ table[5][word >> 16 & 0xff] ^ table[4][word >> 24 & 0xff] ^
        table[3][word >> 32 & 0xff] ^ table[2][word >> 40 & 0xff] ^ table[1][word >> 48 & 0xff] ^ table[0][word >> 56];
  }
  for (; size; size--) c = c >> 8 ^ table[0][(c ^ *p++) & 0xff];
  return ~c;
}

}  // namespace

COMPILED_FOR_SPEED uint32_t crc32_update(uint32_t crc, const void* data, size_t size) {
  if (!crc32_table[0][1]) make_table(crc32_table, 0xedb88320u);
  return crc_update(crc32_table, crc, data, size);
}

COMPILED_FOR_SPEED uint64_t crc64_update(uint64_t crc, const void* data, size_t size) {
  if (!crc64_table[0][1]) make_table(crc64_table, (uint64_t)0xc96c5795d7870f42u);
  return crc_update(crc64_table, crc, data, size);
}
