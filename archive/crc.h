// The CRCs of the compressed formats: CRC-32 (gzip, xz; reflected,
// polynomial 0xEDB88320) and CRC-64 (xz; reflected, ECMA-182). cksum's
// CRC and bzip2's are the other bit order and live with them.
//
//   uint32_t c = 0;
//   c = crc32_update(c, data, size);  // any number of times
#pragma once
#include <stddef.h>
#include <stdint.h>

uint32_t crc32_update(uint32_t crc, const void* data, size_t size);
uint64_t crc64_update(uint64_t crc, const void* data, size_t size);
