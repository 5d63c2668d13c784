// The message digests behind md5sum, sha1sum, sha256sum and sha512sum.
//
//   hasher h(hash_kind::sha256);
//   h.add(data, size);            // any number of times
//   unsigned char out[hasher::max_digest];
//   size_t n = h.finish(out);     // the digest's length in bytes
#pragma once
#include <stddef.h>
#include <stdint.h>

enum class hash_kind : uint8_t { md5, sha1, sha256, sha512 };

struct hasher {
  enum : size_t { max_digest = 64, max_block = 128 };

  explicit hasher(hash_kind k);
  void add(const void* data, size_t size);
  // Pads, writes the digest and returns its length. The hasher is spent.
  size_t finish(unsigned char* out);

  static size_t digest_size(hash_kind k);

 private:
  hash_kind kind;
  uint64_t total = 0;  // bytes added
  size_t filled = 0;   // bytes waiting in pending
  union {
    uint32_t s32[8];
    uint64_t s64[8];
  } state;
  unsigned char pending[max_block];

  size_t block_size() const { return kind == hash_kind::sha512 ? 128 : 64; }
  void compress(const unsigned char* blocks, size_t count);
};
