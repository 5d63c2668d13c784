// bzip2 stream decoder. Decoding errors longjmp back to unpack_open or
// unpack_read; every frame in between holds only plain arrays and pointers.
#include "core/unpack.h"
#include <setjmp.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "core/speed.h"
#include "core/xfuncs.h"

enum {
  max_groups = 6,
  max_alpha = 258,       // RUNA, RUNB, MTF positions 1..255, end of block
  max_code_length = 20,
  max_selectors = 18002, // 50 symbols each cover the largest block
  group_size = 50,
  input_size = 4096,
};

// Canonical Huffman code: codes of one length are consecutive, starting at
// first[len]; their symbols, sorted by length, start at perm[start[len]].
struct huffman_table {
  uint32_t first[max_code_length + 1];
  uint16_t count[max_code_length + 1];
  uint16_t start[max_code_length + 1];
  uint16_t perm[max_alpha];
};

// Small fields first: they are reached with short offsets.
struct unpack_state {
  int error;  // sticky once set
  bool in_block, done;
  bool garbage;  // bytes that are not a stream followed the last one

  int fd;  // -1: the memory block is all the input; else a buffer follows the state
  const unsigned char* in;
  size_t in_pos, in_len;
  uint32_t bits;
  int bit_count;

  uint32_t crc, stored_crc, stream_crc;

  uint32_t* tt;  // per block position: byte in bits 0-7, next position above
  uint32_t block_max;
  uint32_t pos, left;      // inverse BWT cursor and bytes it still yields
  int last, same, repeat;  // final run-length stage

  jmp_buf error_return;
  uint32_t crc_table[256];
  huffman_table tables[max_groups];
  unsigned char selectors[max_selectors];
};

[[noreturn]] static void fail(unpack_state* s, int code) { longjmp(s->error_return, code); }

// Makes at least n bits (at most 24) wait in the bit buffer.
static inline void fill_bits(unpack_state* s, int n) {
  while (s->bit_count < n) {
    if (s->in_pos == s->in_len) {
      // After the block given, the descriptor, into the buffer behind the state.
      unsigned char* buffer = (unsigned char*)(s + 1);
      ssize_t got = s->fd < 0 ? 0 : safe_read(s->fd, buffer, input_size);
      if (got <= 0) fail(s, unpack_truncated);  // a read error ends the input too
      s->in = buffer;
      s->in_pos = 0;
      s->in_len = (size_t)got;
    }
    s->bits = s->bits << 8 | s->in[s->in_pos++];
    s->bit_count += 8;
  }
}

static unsigned get_bits(unpack_state* s, int n) {
  fill_bits(s, n);
  s->bit_count -= n;
  return s->bits >> s->bit_count & ((1u << n) - 1);
}

static uint32_t get_32(unpack_state* s) {
  uint32_t high = get_bits(s, 16);
  return high << 16 | get_bits(s, 16);
}

static void build_table(huffman_table* h, const unsigned char* lengths, int alpha) {
  memset(h->count, 0, sizeof h->count);
  int n = 0;
  for (int len = 1; len <= max_code_length; len++) {
    h->start[len] = (uint16_t)n;
    for (int sym = 0; sym < alpha; sym++)
      if (lengths[sym] == len) h->perm[n++] = (uint16_t)sym;
    h->count[len] = (uint16_t)(n - h->start[len]);
  }
  uint32_t code = 0;
  for (int len = 1; len <= max_code_length; len++) {
    h->first[len] = code;
    code = (code + h->count[len]) << 1;
  }
}

// A symbol from the longest code's worth of bits looked at at once: a
// block's symbols are followed by at least the 48 bits of the next
// header, so the look never runs past the stream.
static int decode_symbol(unpack_state* s, const huffman_table* h) {
  fill_bits(s, max_code_length);
  uint32_t ahead = s->bits >> (s->bit_count - max_code_length);
  for (int len = 1; len <= max_code_length; len++) {
    uint32_t code = ahead >> (max_code_length - len) & ((1u << len) - 1);
    uint32_t index = code - h->first[len];  // wraps when code is below first
    if (index < h->count[len]) {
      s->bit_count -= len;
      return h->perm[h->start[len] + index];
    }
  }
  fail(s, unpack_corrupt);
}

// A byte of the input at a byte boundary, or -1 at its end.
static int next_byte(unpack_state* s) {
  if (s->bit_count >= 8) {
    s->bit_count -= 8;
    return s->bits >> s->bit_count & 0xff;
  }
  if (s->in_pos == s->in_len) {
    unsigned char* buffer = (unsigned char*)(s + 1);
    ssize_t got = s->fd < 0 ? 0 : safe_read(s->fd, buffer, input_size);
    if (got <= 0) return -1;
    s->in = buffer;
    s->in_pos = 0;
    s->in_len = (size_t)got;
  }
  return s->in[s->in_pos++];
}

// After a stream's end, at the next byte: another stream ("BZh1".."BZh9")
// goes on, the end of the input or anything else ends the data (the
// latter noted as garbage).
static void next_stream(unpack_state* s) {
  s->bit_count -= s->bit_count % 8;
  s->done = true;
  int c = next_byte(s);
  if (c < 0) return;
  unsigned char head[4] = {(unsigned char)c};
  for (int i = 1; i < 4; i++) {
    c = next_byte(s);
    if (c < 0) fail(s, unpack_truncated);
    head[i] = (unsigned char)c;
  }
  if (memcmp(head, "BZh", 3) != 0 || head[3] < '1' || head[3] > '9') {
    s->garbage = true;
    return;
  }
  uint32_t size = (uint32_t)(head[3] - '0') * 100000;
  if (size > s->block_max) {
    uint32_t* bigger = (uint32_t*)realloc(s->tt, size * sizeof(uint32_t));
    if (!bigger) fail(s, unpack_corrupt);
    s->tt = bigger;
  }
  s->block_max = size;
  s->stream_crc = 0;
  s->done = false;
}

// Reads the next block header; decodes a block into tt, or notes the end.
// A stream's end is followed by the next stream, or the end of the data.
COMPILED_FOR_SPEED static void next_block(unpack_state* s) {
  uint32_t magic_high, magic_low, stored;
  for (;;) {
    magic_high = get_bits(s, 24), magic_low = get_bits(s, 24);
    stored = get_32(s);
    if (magic_high != 0x177245 || magic_low != 0x385090) break;
    if (stored != s->stream_crc) fail(s, unpack_end_of_stream);
    next_stream(s);
    if (s->done) return;
  }
  if (magic_high != 0x314159 || magic_low != 0x265359) fail(s, unpack_not_bzip2);
  s->stored_crc = stored;
  if (get_bits(s, 1)) fail(s, unpack_randomised);
  uint32_t orig_ptr = get_bits(s, 24);

  // The bytes used in the block, in 16 groups of 16.
  unsigned char seq_to_byte[256];
  int in_use = 0;
  unsigned used_groups = get_bits(s, 16);
  for (int i = 0; i < 16; i++) {
    if (!(used_groups & 0x8000 >> i)) continue;
    unsigned used = get_bits(s, 16);
    for (int j = 0; j < 16; j++)
      if (used & 0x8000 >> j) seq_to_byte[in_use++] = (unsigned char)(i * 16 + j);
  }
  if (!in_use) fail(s, unpack_corrupt);
  int alpha = in_use + 2;

  int group_count = (int)get_bits(s, 3);
  int selector_count = (int)get_bits(s, 15);
  if (group_count < 2 || group_count > max_groups || !selector_count) fail(s, unpack_corrupt);
  // Selectors come move-to-front coded, each in unary; extra ones are unused.
  unsigned char order[max_groups] = {0, 1, 2, 3, 4, 5};
  for (int i = 0; i < selector_count; i++) {
    int j = 0;
    while (get_bits(s, 1))
      if (++j == group_count) fail(s, unpack_corrupt);
    unsigned char table = order[j];
    memmove(order + 1, order, (size_t)j);
    order[0] = table;
    if (i < max_selectors) s->selectors[i] = table;
  }
  if (selector_count > max_selectors) selector_count = max_selectors;

  // Code lengths: a 5-bit start, then per symbol delta steps of +1 or -1.
  for (int t = 0; t < group_count; t++) {
    unsigned char lengths[max_alpha];
    int len = (int)get_bits(s, 5);
    for (int sym = 0; sym < alpha; sym++) {
      for (;;) {
        if (len < 1 || len > max_code_length) fail(s, unpack_corrupt);
        if (!get_bits(s, 1)) break;
        len += get_bits(s, 1) ? -1 : 1;
      }
      lengths[sym] = (unsigned char)len;
    }
    build_table(&s->tables[t], lengths, alpha);
  }

  // Symbols: RUNA/RUNB spell a run length of the front byte in bijective
  // base 2; the others are move-to-front positions, plus one.
  unsigned char mtf[256];
  for (int i = 0; i < 256; i++) mtf[i] = (unsigned char)i;
  uint32_t counts[256] = {};
  uint32_t* tt = s->tt;
  uint32_t n = 0, run = 0, weight = 1;
  int group_left = 0, selector = 0;
  const huffman_table* table = nullptr;
  for (;;) {
    if (!group_left) {
      if (selector == selector_count) fail(s, unpack_corrupt);
      table = &s->tables[s->selectors[selector++]];
      group_left = group_size;
    }
    group_left--;
    int sym = decode_symbol(s, table);
    if (sym <= 1) {
      if (weight > s->block_max) fail(s, unpack_corrupt);
      run += weight << sym;
      weight <<= 1;
      continue;
    }
    if (run) {
      if (run > s->block_max - n) fail(s, unpack_corrupt);
      unsigned char byte = seq_to_byte[mtf[0]];
      counts[byte] += run;
      for (; run; run--) tt[n++] = byte;
      weight = 1;
    }
    if (sym == alpha - 1) break;
    if (n == s->block_max) fail(s, unpack_corrupt);
    int k = sym - 1;
    unsigned char v = mtf[k];
    memmove(mtf + 1, mtf, (size_t)k);
    mtf[0] = v;
    counts[seq_to_byte[v]]++;
    tt[n++] = seq_to_byte[v];
  }
  if (orig_ptr >= n) fail(s, unpack_corrupt);

  // Inverse BWT: link each position to the one that follows it.
  uint32_t sum = 0;
  for (int i = 0; i < 256; i++) {
    uint32_t c = counts[i];
    counts[i] = sum;
    sum += c;
  }
  for (uint32_t i = 0; i < n; i++) tt[counts[tt[i] & 0xff]++] |= i << 8;
  s->pos = tt[orig_ptr] >> 8;
  s->left = n;
  s->crc = 0xffffffff;
  s->same = 0;
  s->in_block = true;
}

COMPILED_FOR_SPEED static int read_blocks(unpack_state* s, unsigned char* out, int wanted) {
  int n = 0;
  for (;;) {
    // The state in locals while bytes go out: stores through out could
    // alias the record.
    int repeat = s->repeat, last = s->last, same = s->same;
    uint32_t left = s->left, pos = s->pos, crc = s->crc;
    const uint32_t* tt = s->tt;
    const uint32_t* table = s->crc_table;
    while (n < wanted && (repeat || left)) {
      int byte;
      if (repeat) {
        repeat--;
        byte = last;
      } else {
        uint32_t entry = tt[pos];
        pos = entry >> 8;
        left--;
        byte = entry & 0xff;
        // After four equal bytes comes a count of further copies.
        if (same == 4) {
          repeat = byte;
          same = 0;
          continue;
        }
        same = byte == last ? same + 1 : 1;
        last = byte;
      }
      crc = crc << 8 ^ table[(crc >> 24) ^ byte];
      out[n++] = (unsigned char)byte;
    }
    s->repeat = repeat, s->last = last, s->same = same;
    s->left = left, s->pos = pos, s->crc = crc;
    // A finished block is checked, and the next one read, even when the
    // caller wants no more: so the last byte's read also checks the CRCs.
    if (s->repeat || s->left || s->done) return n;
    if (s->in_block) {
      uint32_t crc = ~s->crc;
      if (crc != s->stored_crc) fail(s, unpack_end_of_stream);
      s->stream_crc = (s->stream_crc << 1 | s->stream_crc >> 31) ^ crc;
      s->in_block = false;
    }
    next_block(s);
  }
}

int unpack_open(unpack_state** state, int fd, const void* block, size_t length) {
  unpack_state* s = (unpack_state*)xzalloc(sizeof(unpack_state) + (fd < 0 ? 0 : input_size));
  s->fd = fd;
  s->in = (const unsigned char*)block;
  s->in_len = block ? length : 0;
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i << 24;
    for (int k = 0; k < 8; k++) c = c << 1 ^ (c & 0x80000000 ? 0x04c11db7 : 0);
    s->crc_table[i] = c;
  }
  *state = nullptr;
  if (int code = setjmp(s->error_return)) {
    free(s);
    return code;
  }
  unsigned header = get_bits(s, 16);
  unsigned digit = (header & 0xff) - '1';
  if (header >> 8 != 'h' || digit >= 9) {
    free(s);
    return unpack_not_bzip2;
  }
  s->block_max = (digit + 1) * 100000;
  s->tt = (uint32_t*)malloc_warn(s->block_max * sizeof(uint32_t));
  if (!s->tt) {
    free(s);
    fatal_exit();
  }
  *state = s;
  return 0;
}

int unpack_read(unpack_state* s, void* out, int wanted) {
  if (s->error) return s->error;
  int code = setjmp(s->error_return);
  if (!code) return read_blocks(s, (unsigned char*)out, wanted);
  s->error = code;
  return code;
}

void unpack_close(unpack_state* s) {
  if (!s) return;
  free(s->tt);
  free(s);
}

bool unpack_trailing_garbage(const unpack_state* s) { return s->garbage; }
