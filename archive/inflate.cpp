// The DEFLATE decoder. Output goes into a window of window_size bytes,
// of which the 32 KiB before the newest byte serve as the history of
// matches; it is handed out in place and the window slides when full.
// Codes are read through two-level tables (10 bits and 8 bits first,
// then a second table for the longer codes) from a 64-bit bit buffer
// refilled a whole word at a time. Errors and a truncated input
// longjmp back to inflate_next; the frames in between hold only
// plain data.
#include "archive/inflate.h"
#include <setjmp.h>
#include <algorithm>
#include <stdlib.h>
#include <string.h>
#include "archive/crc.h"
#include "core/speed.h"
#include "core/xfuncs.h"

namespace {

enum : uint32_t {
  history = 32 * 1024,
  window_size = 256 * 1024,
  slack = 16,            // bytes that a match copied by words may overrun
  max_match = 258,
  litlen_root = 10,
  dist_root = 8,
  litlen_capacity = (1 << litlen_root) + 286 * 32,
  dist_capacity = (1 << dist_root) + 30 * 128,
};

// A table entry: the value (a literal, a base, or where a second-level
// table starts), its kind, the count of extra bits (for a second-level
// table: its index bits), and the bits the code takes.
enum entry_kind : uint32_t { literal, base_and_extra, end_of_block, second_level, invalid };
constexpr uint32_t entry(uint32_t value, entry_kind kind, uint32_t extra, uint32_t bits) {
  return value << 16 | kind << 12 | extra << 8 | bits;
}
constexpr uint32_t entry_value(uint32_t e) { return e >> 16; }
constexpr entry_kind entry_kind_of(uint32_t e) { return (entry_kind)(e >> 12 & 15); }
constexpr uint32_t entry_extra(uint32_t e) { return e >> 8 & 15; }
constexpr uint32_t entry_bits(uint32_t e) { return e & 0xff; }

constexpr uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t dist_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

enum class phase : uint8_t { header, block_start, stored, huffman, trailer, done };

}  // namespace

struct inflater {
  codec_input* in;
  inflate_wrapper wrapper;
  phase at = phase::header;
  bool last_block = false;
  bool garbage = false;
  int error = 0;
  uint32_t stored_left = 0;
  uint32_t crc = 0, size = 0, last_crc = 0;
  uint32_t adler_a = 1, adler_b = 0;
  uint64_t bits = 0;
  uint32_t count = 0;    // valid bits in bits
  uint32_t padded = 0;   // zero bytes put in past the end of the input
  uint32_t out = 0;      // the next byte of the window to write
  uint32_t given = 0;    // output up to here was handed out
  uint32_t members = 0;
  jmp_buf fail_to;
  gzip_header_info header;
  uint32_t litlen[litlen_capacity];
  uint32_t dist[dist_capacity];
  unsigned char window[window_size + slack];
};

namespace {

// Data that seems wrong once the input has ended is cut short.
[[noreturn]] void fail(inflater* z, int code) {
  longjmp(z->fail_to, code == codec_corrupt && z->padded ? codec_truncated : code);
}

// Fills the bit buffer to at least 56 bits, byte by byte near the end
// of the input; past the end zeros, of which a few may be looked at but
// never taken (checked where a stream ends).
void refill_slow(inflater* z) {
  codec_input& in = *z->in;
  while (z->count <= 56) {
    uint64_t byte;
    if (in.pos < in.len || in.refill()) {
      byte = in.buf[in.pos++];
    } else {
      if (in.read_errno) fail(z, codec_read_failed);
      if (++z->padded > 16) fail(z, codec_truncated);
      byte = 0;
    }
    z->bits |= byte << z->count;
    z->count += 8;
  }
}

inline void refill(inflater* z) {
  codec_input& in = *z->in;
  if (in.len - in.pos >= 8) {
    uint64_t word;
    memcpy(&word, in.buf + in.pos, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    z->bits |= word << z->count;
    in.pos += (63 - z->count) >> 3;
    z->count |= 56;
  } else {
    refill_slow(z);
  }
}

uint32_t take_bits(inflater* z, uint32_t n) {
  if (z->count < n) refill(z);
  uint32_t v = (uint32_t)(z->bits & ((1ull << n) - 1));
  z->bits >>= n;
  z->count -= n;
  return v;
}

// Drops the bits up to a byte boundary and gives the whole bytes left in
// the bit buffer back to the input, so bytes are read from it again.
void align_to_input(inflater* z) {
  take_bits(z, z->count & 7);
  uint32_t bytes = z->count / 8;
  if (bytes < z->padded) fail(z, codec_truncated);
  z->in->pos -= bytes - z->padded;
  z->bits = 0;
  z->count = 0;
  z->padded = 0;
}

int input_byte(inflater* z, bool required = true) {
  int c = z->in->byte();
  if (c < 0 && z->in->read_errno) fail(z, codec_read_failed);
  if (c < 0 && required) fail(z, codec_truncated);
  return c;
}

uint32_t input_le32(inflater* z) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v |= (uint32_t)input_byte(z) << 8 * i;
  return v;
}

// Builds a decoding table for the code lengths of n symbols. Codes are
// read least significant bit first, so an entry's index is the code
// reversed. A code that is over-subscribed, or incomplete with more
// than one code of length one, is refused.
void build_table(inflater* z, uint32_t* table, uint32_t capacity, uint32_t root, const uint8_t* lengths, uint32_t n,
                 const uint32_t* values) {
  uint32_t count[16] = {}, offset[16];
  for (uint32_t i = 0; i < n; i++) count[lengths[i]]++;
  count[0] = 0;
  int32_t left = 1;
  uint32_t max_length = 0, codes = 0;
  for (uint32_t len = 1; len < 16; len++) {
    left = left * 2 - (int32_t)count[len];
    if (left < 0) fail(z, codec_corrupt);
    if (count[len]) max_length = len;
    codes += count[len];
  }
  if (left > 0 && !(codes <= 1 && max_length <= 1)) fail(z, codec_corrupt);
  uint16_t sorted[288];
  offset[1] = 0;
  for (uint32_t len = 1; len < 15; len++) offset[len + 1] = offset[len] + count[len];
  for (uint32_t i = 0; i < n; i++)
    if (lengths[i]) sorted[offset[lengths[i]]++] = (uint16_t)i;

  const uint32_t root_size = 1u << root;
  for (uint32_t i = 0; i < root_size; i++) table[i] = entry(0, invalid, 0, 0);
  const uint32_t sub_bits = max_length > root ? max_length - root : 0;
  uint32_t next_free = root_size;
  uint32_t code = 0, k = 0;
  for (uint32_t len = 1; len <= max_length; len++, code <<= 1) {
    for (uint32_t c = 0; c < count[len]; c++, code++) {
      uint32_t reversed = 0;
      for (uint32_t b = 0; b < len; b++) reversed |= (code >> b & 1) << (len - 1 - b);
      uint32_t e = values[sorted[k++]] | len;
      if (len <= root) {
        for (uint32_t i = reversed; i < root_size; i += 1u << len) table[i] = e;
        continue;
      }
      uint32_t& head = table[reversed & (root_size - 1)];
      if (entry_kind_of(head) != second_level) {
        if (next_free + (1u << sub_bits) > capacity) fail(z, codec_corrupt);
        for (uint32_t i = 0; i < 1u << sub_bits; i++) table[next_free + i] = entry(0, invalid, 0, 0);
        head = entry(next_free, second_level, sub_bits, root);
        next_free += 1u << sub_bits;
      }
      uint32_t* sub = table + entry_value(head);
      for (uint32_t i = reversed >> root; i < 1u << sub_bits; i += 1u << (len - root)) sub[i] = e;
    }
  }
}

struct symbol_values {
  uint32_t litlen[288], dist[32];
};
// The entries' values for each symbol, made on first use.
symbol_values values;
void make_values() {
  for (uint32_t i = 0; i < 256; i++) values.litlen[i] = entry(i, literal, 0, 0);
  values.litlen[256] = entry(0, end_of_block, 0, 0);
  for (uint32_t i = 0; i < 29; i++) values.litlen[257 + i] = entry(length_base[i], base_and_extra, length_extra[i], 0);
  values.litlen[286] = values.litlen[287] = entry(0, invalid, 0, 0);
  for (uint32_t i = 0; i < 30; i++) values.dist[i] = entry(dist_base[i], base_and_extra, dist_extra[i], 0);
  values.dist[30] = values.dist[31] = entry(0, invalid, 0, 0);
}

void fixed_tables(inflater* z) {
  uint8_t lengths[320];
  memset(lengths, 8, 144);
  memset(lengths + 144, 9, 112);
  memset(lengths + 256, 7, 24);
  memset(lengths + 280, 8, 8);
  memset(lengths + 288, 5, 32);
  build_table(z, z->litlen, litlen_capacity, litlen_root, lengths, 288, values.litlen);
  build_table(z, z->dist, dist_capacity, dist_root, lengths + 288, 32, values.dist);
}

void dynamic_tables(inflater* z) {
  uint32_t litlen_count = take_bits(z, 5) + 257, dist_count = take_bits(z, 5) + 1, length_count = take_bits(z, 4) + 4;
  if (litlen_count > 286 || dist_count > 30) fail(z, codec_corrupt);
  uint8_t lengths[320] = {};
  for (uint32_t i = 0; i < length_count; i++) lengths[code_length_order[i]] = (uint8_t)take_bits(z, 3);
  uint32_t plain[19];
  for (uint32_t i = 0; i < 19; i++) plain[i] = entry(i, literal, 0, 0);
  uint32_t length_table[128];
  build_table(z, length_table, 128, 7, lengths, 19, plain);
  memset(lengths, 0, sizeof lengths);
  const uint32_t total = litlen_count + dist_count;
  for (uint32_t i = 0; i < total;) {
    refill(z);
    uint32_t e = length_table[z->bits & 127];
    if (entry_kind_of(e) == invalid) fail(z, codec_corrupt);
    z->bits >>= entry_bits(e);
    z->count -= entry_bits(e);
    uint32_t sym = entry_value(e);
    if (sym < 16) {
      lengths[i++] = (uint8_t)sym;
      continue;
    }
    uint32_t repeat, value = 0;
    if (sym == 16) {
      if (i == 0) fail(z, codec_corrupt);
      value = lengths[i - 1];
      repeat = 3 + take_bits(z, 2);
    } else {
      repeat = sym == 17 ? 3 + take_bits(z, 3) : 11 + take_bits(z, 7);
    }
    if (i + repeat > total) fail(z, codec_corrupt);
    memset(lengths + i, (int)value, repeat);
    i += repeat;
  }
  if (!lengths[256]) fail(z, codec_corrupt);
  // The distance lengths follow the literal/length ones directly.
  uint8_t dist_lengths[32] = {};
  memcpy(dist_lengths, lengths + litlen_count, dist_count);
  memset(lengths + litlen_count, 0, 320 - litlen_count);
  build_table(z, z->litlen, litlen_capacity, litlen_root, lengths, 288, values.litlen);
  build_table(z, z->dist, dist_capacity, dist_root, dist_lengths, 32, values.dist);
}

// Decodes symbols of the current block into the window up to limit.
// Returns at the block's end or when the window is full.
COMPILED_FOR_SPEED void decode_huffman(inflater* z, uint32_t limit) {
  unsigned char* const window = z->window;
  unsigned char* out = window + z->out;
  unsigned char* const stop = window + limit;
  const uint32_t* const litlen = z->litlen;
  const uint32_t* const dist = z->dist;
  while (out < stop) {
    refill(z);
    uint64_t bits = z->bits;
    uint32_t e = litlen[bits & ((1u << litlen_root) - 1)];
    if (entry_kind_of(e) == second_level)
      e = litlen[entry_value(e) + (bits >> litlen_root & ((1u << entry_extra(e)) - 1))];
    bits >>= entry_bits(e);
    uint32_t used = entry_bits(e);
    entry_kind kind = entry_kind_of(e);
    if (kind == literal) {
      *out++ = (unsigned char)entry_value(e);
      // A second literal, when the buffer still holds its code.
      uint32_t e2 = litlen[bits & ((1u << litlen_root) - 1)];
      if (entry_kind_of(e2) == literal && out < stop) {
        *out++ = (unsigned char)entry_value(e2);
        bits >>= entry_bits(e2);
        used += entry_bits(e2);
      }
      z->bits = bits;
      z->count -= used;
      continue;
    }
    if (kind != base_and_extra) {
      z->bits = bits;
      z->count -= used;
      if (kind == invalid) fail(z, codec_corrupt);
      z->at = phase::block_start;  // end of block
      break;
    }
    uint32_t extra = entry_extra(e);
    uint32_t length = entry_value(e) + (uint32_t)(bits & ((1u << extra) - 1));
    bits >>= extra;
    used += extra;
    uint32_t d = dist[bits & ((1u << dist_root) - 1)];
    if (entry_kind_of(d) == second_level) d = dist[entry_value(d) + (bits >> dist_root & ((1u << entry_extra(d)) - 1))];
    if (entry_kind_of(d) != base_and_extra) fail(z, codec_corrupt);
    bits >>= entry_bits(d);
    used += entry_bits(d);
    extra = entry_extra(d);
    uint32_t distance = entry_value(d) + (uint32_t)(bits & ((1u << extra) - 1));
    bits >>= extra;
    used += extra;
    z->bits = bits;
    z->count -= used;
    if (distance > (uint32_t)(out - window)) fail(z, codec_corrupt);
    const unsigned char* from = out - distance;
    unsigned char* end = out + length;
    if (distance >= 8) {
      // Words of eight bytes; the last may run past end into the slack.
      do {
        memcpy(out, from, 8);
        out += 8;
        from += 8;
      } while (out < end);
    } else if (distance == 1) {
      memset(out, *from, length);
    } else {
      for (uint32_t i = 0; i < length; i++) out[i] = from[i];
    }
    out = end;
  }
  z->out = (uint32_t)(out - window);
}

void copy_stored(inflater* z, uint32_t limit) {
  while (z->stored_left && z->out < limit) {
    uint32_t n = (uint32_t)z->in->copy_to(z->window + z->out, std::min(limit - z->out, z->stored_left));
    if (!n) fail(z, z->in->read_errno ? codec_read_failed : codec_truncated);
    z->out += n;
    z->stored_left -= n;
  }
  if (!z->stored_left) z->at = phase::block_start;
}

void block_header(inflater* z) {
  if (z->last_block) {
    align_to_input(z);
    z->at = phase::trailer;
    return;
  }
  z->last_block = take_bits(z, 1);
  switch (take_bits(z, 2)) {
    case 0: {
      align_to_input(z);
      uint32_t len = input_byte(z), len2 = input_byte(z);
      len |= len2 << 8;
      uint32_t check = input_byte(z);
      check |= (uint32_t)input_byte(z) << 8;
      if ((len ^ check) != 0xffff) fail(z, codec_corrupt);
      z->stored_left = len;
      z->at = len ? phase::stored : phase::block_start;
      return;
    }
    case 1: fixed_tables(z); break;
    case 2: dynamic_tables(z); break;
    default: fail(z, codec_corrupt);
  }
  z->at = phase::huffman;
}

void skip_zero_terminated(inflater* z, char* keep, size_t room) {
  size_t n = 0;
  for (int c; (c = input_byte(z)) != 0;)
    if (keep && n + 1 < room) keep[n++] = (char)c;
  if (keep) keep[n] = 0;
}

// Reads a gzip member's header. False at the end of the input: none
// follows (or only zeros, or garbage, which is noted).
bool gzip_header(inflater* z) {
  int first = input_byte(z, z->members == 0);
  if (first < 0) return false;
  if (first != 0x1f) {
    if (z->members == 0) fail(z, codec_not_format);
    // After a member: zeros to the end are padding; anything else is
    // garbage that ends the data.
    for (int c = first; c >= 0; c = input_byte(z, false))
      if (c) z->garbage = true;
    return false;
  }
  if (input_byte(z) != 0x8b) {
    if (z->members == 0) fail(z, codec_not_format);
    z->garbage = true;
    while (input_byte(z, false) >= 0) {}
    return false;
  }
  if (input_byte(z) != 8) fail(z, codec_unsupported);
  int flags = input_byte(z);
  if (flags & 0xe0) fail(z, codec_unsupported);
  uint32_t mtime = input_le32(z);
  input_byte(z);  // extra flags
  input_byte(z);  // operating system
  if (flags & 4) {
    uint32_t len = input_byte(z);
    len |= (uint32_t)input_byte(z) << 8;
    while (len--) input_byte(z);
  }
  bool first_member = z->members == 0;
  if (flags & 8) {
    skip_zero_terminated(z, first_member ? z->header.name : nullptr, sizeof z->header.name);
    if (first_member) z->header.has_name = true;
  }
  if (flags & 16) skip_zero_terminated(z, nullptr, 0);
  if (flags & 2) input_byte(z), input_byte(z);  // the header's CRC, not checked (as gzip)
  if (first_member) z->header.mtime = mtime;
  z->members++;
  return true;
}

void zlib_header(inflater* z) {
  uint32_t cmf = input_byte(z), flg = input_byte(z);
  if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (cmf << 8 | flg) % 31) fail(z, codec_not_format);
  if (flg & 0x20) fail(z, codec_unsupported);  // a preset dictionary
}

// Checks the trailer of the stream that just ended; true when another
// gzip member follows.
bool trailer(inflater* z) {
  if (z->wrapper == inflate_wrapper::gzip) {
    uint32_t crc = input_le32(z), size = input_le32(z);
    if (crc != z->crc) fail(z, codec_bad_check);
    if (size != z->size) fail(z, codec_bad_length);
    z->last_crc = crc;
    return true;
  }
  if (z->wrapper == inflate_wrapper::zlib) {
    uint32_t adler = 0;
    for (int i = 0; i < 4; i++) adler = adler << 8 | (uint32_t)input_byte(z);
    if (adler != (z->adler_b << 16 | z->adler_a)) fail(z, codec_bad_check);
  }
  return false;
}

void account(inflater* z, view piece) {
  if (z->wrapper == inflate_wrapper::gzip) {
    z->crc = crc32_update(z->crc, piece.ptr, piece.len);
    z->size += (uint32_t)piece.len;
  } else if (z->wrapper == inflate_wrapper::zlib) {
    const unsigned char* p = (const unsigned char*)piece.ptr;
    for (size_t left = piece.len; left;) {
      size_t n = left < 5552 ? left : 5552;  // no overflow before the modulo
      left -= n;
      for (; n; n--) {
        z->adler_a += *p++;
        z->adler_b += z->adler_a;
      }
      z->adler_a %= 65521;
      z->adler_b %= 65521;
    }
  }
}

int next_piece(inflater* z, view& piece) {
  if (z->out >= window_size - max_match - slack) {
    // Keep the history, drop the rest.
    memmove(z->window, z->window + z->out - history, history);
    z->out = z->given = history;
  }
  const uint32_t limit = window_size - max_match - slack;
  for (;;) {
    switch (z->at) {
      case phase::header:
        if (z->wrapper == inflate_wrapper::gzip && !gzip_header(z)) {
          z->at = phase::done;
          break;
        }
        if (z->wrapper == inflate_wrapper::zlib) zlib_header(z);
        z->last_block = false;
        z->crc = z->size = 0;
        z->at = phase::block_start;
        break;
      case phase::block_start: block_header(z); break;
      case phase::stored: copy_stored(z, limit); break;
      case phase::huffman: decode_huffman(z, limit); break;
      case phase::trailer:
        if (z->out > z->given) break;  // the member's output goes out (and is counted) first
        z->at = trailer(z) ? phase::header : phase::done;
        break;
      case phase::done: break;
    }
    if (z->out >= limit || z->at == phase::done || (z->at == phase::trailer && z->out > z->given)) break;
  }
  // Output decoded from the zeros past the end of the input is refused.
  if (z->padded && z->count < z->padded * 8) fail(z, codec_truncated);
  piece = view{(const char*)z->window + z->given, z->out - z->given};
  z->given = z->out;
  account(z, piece);
  return (int)piece.len;
}

}  // namespace

inflater* inflate_open(codec_input& in, inflate_wrapper wrapper) {
  if (!values.litlen[1]) make_values();
  inflater* z = (inflater*)xzalloc(sizeof(inflater));
  z->in = &in;
  z->wrapper = wrapper;
  z->at = phase::header;
  z->adler_a = 1;
  return z;
}

int inflate_next(inflater* z, view& out) {
  if (z->error) return z->error;
  if (int code = setjmp(z->fail_to)) return z->error = code;
  return next_piece(z, out);
}

void inflate_close(inflater* z) { free(z); }

const gzip_header_info& inflate_header(const inflater* z) { return z->header; }
bool inflate_trailing_garbage(const inflater* z) { return z->garbage; }
uint32_t inflate_last_crc(const inflater* z) { return z->last_crc; }
