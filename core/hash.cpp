// MD5 (RFC 1321), SHA-1 and the SHA-2 digests SHA-256 and SHA-512
// (FIPS 180-4). The compression functions take whole blocks; add() feeds
// them straight from the caller's buffer when nothing is pending, so a
// large read is hashed without a copy. The round loops are unrolled a few
// steps deep, enough for the rotation counts to become constants and the
// rotation of the working variables to become renaming.
#include "core/hash.h"
#include "core/speed.h"
#include <string.h>

namespace {

// Computes MD5, SHA-1, SHA-256 and SHA-512 over input that arrives in pieces of any size. The
// constructor loads the start values for the kind, add() cuts the input into blocks and keeps an
// incomplete one in pending, and finish() pads the last block and writes the state out as bytes.
// Between them compress() picks the block function, which updates the state in place. The state
// carries over from block to block, so input must be added in order, and finish() comes once, at
// the end.
constexpr uint32_t md5_k[64] = {
    0xd76aa478u, 0xe8c7b756u, 0x242070dbu, 0xc1bdceeeu, 0xf57c0fafu, 0x4787c62au, 0xa8304613u, 0xfd469501u,
    0x698098d8u, 0x8b44f7afu, 0xffff5bb1u, 0x895cd7beu, 0x6b901122u, 0xfd987193u, 0xa679438eu, 0x49b40821u,
    0xf61e2562u, 0xc040b340u, 0x265e5a51u, 0xe9b6c7aau, 0xd62f105du, 0x02441453u, 0xd8a1e681u, 0xe7d3fbc8u,
    0x21e1cde6u, 0xc33707d6u, 0xf4d50d87u, 0x455a14edu, 0xa9e3e905u, 0xfcefa3f8u, 0x676f02d9u, 0x8d2a4c8au,
    0xfffa3942u, 0x8771f681u, 0x6d9d6122u, 0xfde5380cu, 0xa4beea44u, 0x4bdecfa9u, 0xf6bb4b60u, 0xbebfbc70u,
    0x289b7ec6u, 0xeaa127fau, 0xd4ef3085u, 0x04881d05u, 0xd9d4d039u, 0xe6db99e5u, 0x1fa27cf8u, 0xc4ac5665u,
    0xf4292244u, 0x432aff97u, 0xab9423a7u, 0xfc93a039u, 0x655b59c3u, 0x8f0ccc92u, 0xffeff47du, 0x85845dd1u,
    0x6fa87e4fu, 0xfe2ce6e0u, 0xa3014314u, 0x4e0811a1u, 0xf7537e82u, 0xbd3af235u, 0x2ad7d2bbu, 0xeb86d391u,
};
constexpr uint32_t sha256_k[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u,
};
constexpr uint64_t sha512_k[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull,
};
constexpr uint32_t sha256_start[8] = {
    0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au, 0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u,
};
constexpr uint64_t sha512_start[8] = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
    0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull,
};

constexpr uint32_t md5_start[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
// The first four words equal MD5's; SHA-1 has a fifth.
constexpr uint32_t sha1_start[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};
// One row for each group of 16 steps; within a row the four counts repeat every four steps.
constexpr uint8_t md5_shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must be 1 to 31: with 0 the other shift would be by 32, the full width, which C++ leaves
// undefined.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Building the word from single bytes works at any alignment and on a host of either byte order.
// The casts come before the shifts so that a high byte does not shift into the sign bit of an int.
inline uint32_t load_le32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline uint32_t load_be32(const unsigned char* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}
inline uint64_t load_be64(const unsigned char* p) { return (uint64_t)load_be32(p) << 32 | load_be32(p + 4); }

// Reads count blocks of 64 bytes from p and updates the four words of s; a count of 0 changes
// nothing.
COMPILED_FOR_SPEED void md5_blocks(uint32_t* s, const unsigned char* p, size_t count) {
  for (; count--; p += 64) {
    uint32_t m[16];
    for (int i = 0; i < 16; i++) m[i] = load_le32(p + 4 * i);
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3];
#pragma GCC unroll 4
    for (int r = 0; r < 4; r++) {
#pragma GCC unroll 16
      for (int j = 0; j < 16; j++) {
        uint32_t f;
        int g;
        switch (r) {
          // Takes the bits of c where b has a 1 and those of d where it has a 0, without needing
          // the complement of b.
          case 0: f = d ^ (b & (c ^ d)), g = j; break;
          // Each group of steps reads the 16 words in another order; here step 0 takes word 1,
          // step 1 word 6 and step 3 word 0 (16 & 15).
          case 1: f = c ^ (d & (b ^ c)), g = (5 * j + 1) & 15; break;
          case 2: f = b ^ c ^ d, g = (3 * j + 5) & 15; break;
          default: f = c ^ (b | ~d), g = (7 * j) & 15; break;
        }
        // The old d is saved because it becomes the next a, while the old a is still needed in the
        // sum below. f was computed before any variable moved.
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + md5_k[16 * r + j] + m[g], md5_shift[r][j & 3]);
        a = t;
      }
    }
    // Adding the block's starting state back in chains the blocks: the next one starts from this
    // sum.
    s[0] += a, s[1] += b, s[2] += c, s[3] += d;
  }
}

COMPILED_FOR_SPEED void sha1_blocks(uint32_t* s, const unsigned char* p, size_t count) {
  for (; count--; p += 64) {
    // Only the last 16 schedule words are kept, since no later word looks back further than 16.
    uint32_t w[16];
    for (int i = 0; i < 16; i++) w[i] = load_be32(p + 4 * i);
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4];
#pragma GCC unroll 1
    for (int r = 0; r < 4; r++) {
#pragma GCC unroll 5
      for (int j = 0; j < 20; j++) {
        int i = 20 * r + j;
        // The slot still holds the word from 16 steps ago, which is the fourth input before it is
        // overwritten. Step 16 combines words 13, 8, 2 and 0 and stores the result in slot 0.
        if (i >= 16) w[i & 15] = rotl(w[(i - 3) & 15] ^ w[(i - 8) & 15] ^ w[(i - 14) & 15] ^ w[i & 15], 1);
        uint32_t f, k;
        switch (r) {
          case 0: f = d ^ (b & (c ^ d)), k = 0x5a827999u; break;
          case 1: f = b ^ c ^ d, k = 0x6ed9eba1u; break;
          // The majority: a bit is set when at least two of b, c and d have it.
          case 2: f = (b & c) | (d & (b | c)), k = 0x8f1bbcdcu; break;
          default: f = b ^ c ^ d, k = 0xca62c1d6u; break;
        }
        uint32_t t = rotl(a, 5) + f + e + k + w[i & 15];
        // The order matters: each variable passes on its old value before it is overwritten, and t
        // already holds the sum made from the old ones.
        e = d, d = c, c = rotl(b, 30), b = a, a = t;
      }
    }
    s[0] += a, s[1] += b, s[2] += c, s[3] += d, s[4] += e;
  }
}

// One round of SHA-256; the caller rotates the roles of the variables
// instead of moving their values.
__attribute__((always_inline)) inline void sha256_round(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e,
                                                        uint32_t f, uint32_t g, uint32_t& h, uint32_t* w, int i) {
  // Rounds 0 to 15 use the block's own words. From 16 on, the slot holds the word of 16 rounds ago
  // and the other three terms are added to it: round 16 adds to slot 0 from words 1, 9 and 14.
  if (i >= 16) {
    uint32_t w15 = w[(i - 15) & 15], w2 = w[(i - 2) & 15];
    w[i & 15] += (rotr(w15, 7) ^ rotr(w15, 18) ^ (w15 >> 3)) + w[(i - 7) & 15] +
                 (rotr(w2, 17) ^ rotr(w2, 19) ^ (w2 >> 10));
  }
  uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (g ^ (e & (f ^ g))) + sha256_k[i] + w[i & 15];
  // Only d and h change. In the next call d is passed as e and h as a, which is the shift of the
  // eight variables done by naming alone.
  d += t1;
  h = t1 + (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | (c & (a | b)));
}

COMPILED_FOR_SPEED void sha256_blocks(uint32_t* s, const unsigned char* p, size_t count) {
  for (; count--; p += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; i++) w[i] = load_be32(p + 4 * i);
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
    // Sixteen rounds a turn: the message words' indexes become constants.
    for (int i = 0; i < 64; i += 16) {
#pragma GCC unroll 2
      // The roles move by one name in each call, so after eight calls every variable is back in
      // its own role and the same eight lines can run again. The calls must stay in this order.
      for (int j = i; j < i + 16; j += 8) {
        sha256_round(a, b, c, d, e, f, g, h, w, j);
        sha256_round(h, a, b, c, d, e, f, g, w, j + 1);
        sha256_round(g, h, a, b, c, d, e, f, w, j + 2);
        sha256_round(f, g, h, a, b, c, d, e, w, j + 3);
        sha256_round(e, f, g, h, a, b, c, d, w, j + 4);
        sha256_round(d, e, f, g, h, a, b, c, w, j + 5);
        sha256_round(c, d, e, f, g, h, a, b, w, j + 6);
        sha256_round(b, c, d, e, f, g, h, a, w, j + 7);
      }
    }
    s[0] += a, s[1] += b, s[2] += c, s[3] += d, s[4] += e, s[5] += f, s[6] += g, s[7] += h;
  }
}

COMPILED_FOR_SPEED void sha512_blocks(uint64_t* s, const unsigned char* p, size_t count) {
  // SHA-512 works on 128-byte blocks of sixteen 64-bit words, twice the size of the other digests
  // here.
  for (; count--; p += 128) {
    uint64_t w[16];
    for (int i = 0; i < 16; i++) w[i] = load_be64(p + 8 * i);
    uint64_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
#pragma GCC unroll 8
    for (int i = 0; i < 80; i++) {
      if (i >= 16) {
        uint64_t w15 = w[(i - 15) & 15], w2 = w[(i - 2) & 15];
        // The same sliding window as in SHA-256, with 64-bit words and other rotation counts; the
        // += keeps the word of 16 rounds ago in the sum.
        w[i & 15] += (rotr64(w15, 1) ^ rotr64(w15, 8) ^ (w15 >> 7)) + w[(i - 7) & 15] +
                     (rotr64(w2, 19) ^ rotr64(w2, 61) ^ (w2 >> 6));
      }
      uint64_t t1 =
          h + (rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41)) + (g ^ (e & (f ^ g))) + sha512_k[i] + w[i & 15];
      uint64_t t2 = (rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39)) + ((a & b) | (c & (a | b)));
      // Runs from h down to a so that each variable takes its neighbour's old value; e must take d
      // + t1 before d is overwritten by c.
      h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    s[0] += a, s[1] += b, s[2] += c, s[3] += d, s[4] += e, s[5] += f, s[6] += g, s[7] += h;
  }
}

}  // namespace

// SHA-512 keeps its state in the 64-bit words and the other kinds in the 32-bit ones; compress()
// and finish() make the same choice, so kind must not change afterwards.
hasher::hasher(hash_kind k) : kind(k) {
  switch (k) {
    case hash_kind::md5: memcpy(state.s32, md5_start, sizeof md5_start); break;
    case hash_kind::sha1: memcpy(state.s32, sha1_start, sizeof sha1_start); break;
    case hash_kind::sha256: memcpy(state.s32, sha256_start, sizeof sha256_start); break;
    case hash_kind::sha512: memcpy(state.s64, sha512_start, sizeof sha512_start); break;
  }
}

size_t hasher::digest_size(hash_kind k) {
  // Indexed by the kind's value, so the sizes must stand in the order of the enumerators.
  constexpr uint8_t sizes[] = {16, 20, 32, 64};
  return sizes[(int)k];
}

void hasher::compress(const unsigned char* blocks, size_t count) {
  switch (kind) {
    case hash_kind::md5: md5_blocks(state.s32, blocks, count); break;
    case hash_kind::sha1: sha1_blocks(state.s32, blocks, count); break;
    case hash_kind::sha256: sha256_blocks(state.s32, blocks, count); break;
    case hash_kind::sha512: sha512_blocks(state.s64, blocks, count); break;
  }
}

void hasher::add(const void* data, size_t size) {
  const unsigned char* p = (const unsigned char*)data;
  size_t block = block_size();
  // Counts bytes over all calls; finish() writes this total into the padding.
  total += size;
  if (filled) {
    // Tops up the pending block first. With 64-byte blocks, 60 bytes pending and 200 added, 4
    // bytes complete that block, three blocks are then hashed straight from the caller's buffer
    // and the last 4 bytes wait in pending.
    size_t n = block - filled < size ? block - filled : size;
    memcpy(pending + filled, p, n);
    filled += n, p += n, size -= n;
    // The input ran out before the block was full, so there is nothing to hash yet.
    if (filled < block) return;
    compress(pending, 1);
    filled = 0;
  }
  compress(p, size / block);
  p += size / block * block;
  // The remainder is less than a block, so pending has room for at least one more byte whenever
  // add() returns; finish() relies on this for its 0x80.
  filled = size % block;
  memcpy(pending, p, filled);
}

// Writes digest_size(kind) bytes to out and returns that number. The padding goes through pending
// and the state, so the hasher cannot take more input for the same message afterwards.
size_t hasher::finish(unsigned char* out) {
  size_t block = block_size();
  uint64_t bits = total * 8;
  // 0x80, zeros, then the length in bits in the block's last 8 bytes
  // (SHA-512 keeps 16 for it; the upper 8 stay zero).
  size_t length_field = kind == hash_kind::sha512 ? 16 : 8;
  pending[filled++] = 0x80;
  // When the length no longer fits after the 0x80, this block is zero-filled and hashed, and the
  // length goes into one more. In SHA-256 a message of 55 bytes fills 56 and still fits; one of 56
  // bytes needs the second block.
  if (filled > block - length_field) {
    memset(pending + filled, 0, block - filled);
    compress(pending, 1);
    filled = 0;
  }
  memset(pending + filled, 0, block - filled);
  for (int i = 0; i < 8; i++) {
    // MD5 stores the length lowest byte first, the SHA digests highest first. For a 3-byte
    // message, 24 bits, the value 24 goes to byte 56 of the block in MD5 and to byte 63 in
    // SHA-256.
    int shift = kind == hash_kind::md5 ? 8 * i : 56 - 8 * i;
    pending[block - 8 + i] = (unsigned char)(bits >> shift);
  }
  compress(pending, 1);
  size_t n = digest_size(kind);
  for (size_t i = 0; i < n; i++) {
    // The digest's bytes follow the order in which the kind loads its words: MD5 lowest byte
    // first, the others highest first. SHA-512 takes eight bytes from each word instead of four.
    if (kind == hash_kind::md5) out[i] = (unsigned char)(state.s32[i / 4] >> (8 * (i % 4)));
    else if (kind == hash_kind::sha512) out[i] = (unsigned char)(state.s64[i / 8] >> (56 - 8 * (i % 8)));
    else out[i] = (unsigned char)(state.s32[i / 4] >> (24 - 8 * (i % 4)));
  }
  return n;
}
