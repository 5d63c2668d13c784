// The .xz decoder. A stream is a header, blocks and an index, then a
// footer; streams may follow one another with zero padding between.
// Each block names its filters (LZMA2 last, a branch filter for x86 or
// ARM code before it) and is followed by its check, over the data
// handed out. The index is checked against the blocks that were read.
//
// LZMA2 decodes into the dictionary, a circular buffer that is also the
// output window; pieces are handed out from it in place, or through a
// second buffer where a branch filter rewrites them. Errors longjmp back
// to xz_next; the frames in between hold only plain data.
#include "archive/xz.h"
#include <setjmp.h>
#include <algorithm>
#include <stdlib.h>
#include <new>
#include <string.h>
#include "archive/crc.h"
#include "core/speed.h"
#include "core/xfuncs.h"
#include "core/hash.h"

namespace {

enum : uint32_t {
  piece_max = 256 * 1024,
  max_dictionary = 1536u << 20,  // more is refused (codec_too_big)
  states = 12,
  literal_coder_size = 0x300,
  pos_slots = 64,
  end_pos_model = 14,
  full_distances = 128,
  align_bits = 4,
  len_low = 8,
  len_mid = 8,
  len_high = 256,
};

typedef uint16_t prob;

struct length_coder {
  prob choice, choice2;
  prob low[16][len_low], mid[16][len_mid], high[len_high];
};

// The probabilities, reset together.
struct lzma_probs {
  prob is_match[states][16];
  prob is_rep[states], is_rep0[states], is_rep1[states], is_rep2[states];
  prob is_rep0_long[states][16];
  prob pos_slot[4][pos_slots];
  prob pos_special[full_distances - end_pos_model];
  prob align[1 << align_bits];
  length_coder match_len, rep_len;
  prob literal[16][literal_coder_size];  // lc + lp at most 4
};

enum class phase : uint8_t { stream_header, block_or_index, block_data, block_end, padding, done };
enum class branch : uint8_t { none, x86, arm };

}  // namespace

struct xz_decoder {
  codec_input* in;
  int error = 0;
  phase at = phase::stream_header;
  bool garbage = false;
  jmp_buf fail_to;

  // The stream.
  uint8_t flags[2];
  uint32_t check_size;
  uint64_t blocks = 0;
  uint32_t records_crc = 0;  // CRC-32 of the blocks' sizes, as the index lists them
  uint64_t stream_start = 0;

  // The block.
  uint64_t block_start, header_size;
  uint64_t stated_packed, stated_plain;  // UINT64_MAX: not stated
  uint64_t packed, plain;
  branch filter;
  uint32_t filter_start;
  uint32_t filter_pos;
  uint32_t x86_mask, x86_since;
  uint32_t crc32;
  uint64_t crc64;
  hasher* sha = nullptr;

  // LZMA2 chunks.
  bool chunk_lzma = false, in_chunk = false, lzma2_end = false, need_dictionary_reset = true, have_props = false;
  uint32_t chunk_plain = 0, chunk_packed = 0;
  uint64_t chunk_packed_start = 0;

  // The range coder.
  uint32_t range = 0, code = 0;

  // LZMA.
  uint32_t lc = 0, lp = 0, pb = 0;
  uint32_t state = 0, rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;
  uint32_t pending = 0;  // bytes of a match not yet copied
  lzma_probs* probs = nullptr;

  // The dictionary.
  unsigned char* dict = nullptr;
  uint32_t dict_size = 0, dict_alloc = 0;
  uint32_t pos = 0, given = 0;
  uint64_t total = 0;  // bytes since the last dictionary reset

  // The branch filter's buffer: decoded bytes waiting to be rewritten.
  unsigned char* fbuf = nullptr;
  uint32_t flen = 0, fout = 0;
};

namespace {

[[noreturn]] void fail(xz_decoder* x, int code) { longjmp(x->fail_to, code); }

int input_byte(xz_decoder* x) {
  codec_input& in = *x->in;
  if (in.pos < in.len || in.refill()) return in.buf[in.pos++];
  fail(x, in.read_errno ? codec_read_failed : codec_truncated);
}

void input_bytes(xz_decoder* x, unsigned char* to, size_t n) {
  for (size_t i = 0; i < n; i++) to[i] = (unsigned char)input_byte(x);
}

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// A variable-length integer of a header: seven bits a byte, at most nine.
uint64_t varint(const unsigned char*& p, const unsigned char* end, xz_decoder* x) {
  uint64_t v = 0;
  for (int i = 0; i < 9; i++) {
    if (p == end) fail(x, codec_corrupt);
    unsigned char b = *p++;
    v |= (uint64_t)(b & 0x7f) << 7 * i;
    if (!(b & 0x80)) {
      if (i && !b) fail(x, codec_corrupt);  // not the shortest form
      return v;
    }
  }
  fail(x, codec_corrupt);
}

// The same, read from the input, kept in crc for the index.
uint64_t input_varint(xz_decoder* x, uint32_t& crc) {
  uint64_t v = 0;
  for (int i = 0; i < 9; i++) {
    unsigned char b = (unsigned char)input_byte(x);
    crc = crc32_update(crc, &b, 1);
    v |= (uint64_t)(b & 0x7f) << 7 * i;
    if (!(b & 0x80)) {
      if (i && !b) fail(x, codec_corrupt);
      return v;
    }
  }
  fail(x, codec_corrupt);
}

constexpr uint32_t check_sizes[16] = {0, 4, 4, 4, 8, 8, 8, 16, 16, 16, 32, 32, 32, 64, 64, 64};

void stream_header(xz_decoder* x) {
  unsigned char h[12];
  x->stream_start = x->in->offset();
  input_bytes(x, h, 12);
  if (memcmp(h, "\xfd" "7zXZ\0", 6) != 0) fail(x, codec_not_format);
  if (h[6] || h[7] > 15) fail(x, codec_unsupported);
  if (crc32_update(0, h + 6, 2) != le32(h + 8)) fail(x, codec_corrupt);
  memcpy(x->flags, h + 6, 2);
  x->check_size = check_sizes[h[7]];
  x->blocks = 0;
  x->records_crc = 0;
  x->at = phase::block_or_index;
}

void reset_probs(xz_decoder* x) {
  uint16_t* p = (uint16_t*)x->probs;
  for (size_t i = 0; i < sizeof(lzma_probs) / 2; i++) p[i] = 1024;
  x->state = x->rep0 = x->rep1 = x->rep2 = x->rep3 = 0;
  x->pending = 0;
}

void block_header(xz_decoder* x, unsigned first) {
  unsigned char h[1024];
  uint32_t size = (first + 1) * 4;
  x->block_start = x->in->offset() - 1;
  h[0] = (unsigned char)first;
  input_bytes(x, h + 1, size - 1);
  if (crc32_update(0, h, size - 4) != le32(h + size - 4)) fail(x, codec_corrupt);
  const unsigned char* p = h + 2;
  const unsigned char* end = h + size - 4;
  unsigned flags = h[1];
  if (flags & 0x3c) fail(x, codec_unsupported);
  x->stated_packed = flags & 0x40 ? varint(p, end, x) : UINT64_MAX;
  x->stated_plain = flags & 0x80 ? varint(p, end, x) : UINT64_MAX;
  unsigned filters = (flags & 3) + 1;
  x->filter = branch::none;
  x->filter_start = 0;
  uint32_t dict_size = 0;
  for (unsigned i = 0; i < filters; i++) {
    uint64_t id = varint(p, end, x), props = varint(p, end, x);
    if (props > (uint64_t)(end - p)) fail(x, codec_corrupt);
    const bool last = i == filters - 1;
    if (id == 0x21) {
      if (!last || props != 1 || p[0] > 40) fail(x, codec_corrupt);
      unsigned bits = p[0];
      dict_size = bits == 40 ? UINT32_MAX : (2u | (bits & 1)) << (bits / 2 + 11);
    } else if ((id == 0x04 || id == 0x07) && !last && x->filter == branch::none && (props == 0 || props == 4)) {
      x->filter = id == 0x04 ? branch::x86 : branch::arm;
      if (props == 4) x->filter_start = le32(p);
    } else {
      fail(x, codec_unsupported);
    }
    p += props;
  }
  if (!dict_size) fail(x, codec_unsupported);  // no LZMA2 at the end
  while (p < end)
    if (*p++) fail(x, codec_corrupt);
  x->header_size = size;

  // The dictionary: as large as the stream says, rounded to 16 bytes,
  // no larger than the block when the header gives its size.
  if (x->stated_plain != UINT64_MAX && x->stated_plain < dict_size) dict_size = (uint32_t)x->stated_plain;
  if (dict_size < 4096) dict_size = 4096;
  if (dict_size > max_dictionary) fail(x, codec_too_big);
  dict_size = (dict_size + 15) & ~15u;
  if (dict_size > x->dict_alloc) {
    free(x->dict);
    x->dict = (unsigned char*)malloc(dict_size);
    x->dict_alloc = x->dict ? dict_size : 0;
    if (!x->dict) fail(x, codec_too_big);
  }
  x->dict_size = dict_size;
  x->pos = x->given = 0;
  x->total = 0;
  if (x->filter != branch::none && !x->fbuf) x->fbuf = (unsigned char*)xmalloc(piece_max + 16);
  x->flen = x->fout = 0;
  x->filter_pos = x->filter_start;
  x->x86_mask = 0;
  x->x86_since = 5;
  x->packed = x->plain = 0;
  x->crc32 = 0;
  x->crc64 = 0;
  if (x->check_size == 32) {
    if (!x->sha) x->sha = (hasher*)xmalloc(sizeof(hasher));
    new (x->sha) hasher(hash_kind::sha256);
  }
  x->in_chunk = false;
  x->lzma2_end = false;
  x->need_dictionary_reset = true;
  x->have_props = false;
  x->chunk_packed_start = x->in->offset();
  x->at = phase::block_data;
}

// ---- The range coder, with its input cursor in locals while it runs.
struct coder {
  uint32_t range, code;
  const unsigned char* next;
  const unsigned char* end;
  xz_decoder* x;

  explicit coder(xz_decoder* d) : range(d->range), code(d->code), x(d) { load(); }
  void load() {
    next = x->in->buf + x->in->pos;
    end = x->in->buf + x->in->len;
  }
  void save() {
    x->in->pos = (size_t)(next - x->in->buf);
    x->range = range;
    x->code = code;
  }
  unsigned slow_byte() {
    x->in->pos = (size_t)(next - x->in->buf);
    unsigned c = (unsigned)input_byte(x);
    load();
    return c;
  }
  [[gnu::always_inline]] void normalize() {
    if (range < 1u << 24) {
      range <<= 8;
      code = code << 8 | (next < end ? *next++ : slow_byte());
    }
  }
  [[gnu::always_inline]] unsigned bit(prob& p) {
    normalize();
    uint32_t bound = (range >> 11) * p;
    if (code < bound) {
      range = bound;
      p += (2048 - p) >> 5;
      return 0;
    }
    range -= bound;
    code -= bound;
    p -= p >> 5;
    return 1;
  }
  uint32_t tree(prob* probs, unsigned bits) {
    uint32_t m = 1;
    for (unsigned i = 0; i < bits; i++) m = m << 1 | bit(probs[m]);
    return m - (1u << bits);
  }
  uint32_t reverse_tree(prob* probs, unsigned bits) {
    uint32_t m = 1, v = 0;
    for (unsigned i = 0; i < bits; i++) {
      unsigned b = bit(probs[m]);
      m = m << 1 | b;
      v |= b << i;
    }
    return v;
  }
  uint32_t direct(unsigned bits) {
    uint32_t v = 0;
    for (unsigned i = 0; i < bits; i++) {
      normalize();
      range >>= 1;
      uint32_t b = code >= range;
      if (b) code -= range;
      v = v << 1 | b;
    }
    return v;
  }
  uint32_t length(length_coder& c, uint32_t pos_state) {
    if (!bit(c.choice)) return 2 + tree(c.low[pos_state], 3);
    if (!bit(c.choice2)) return 10 + tree(c.mid[pos_state], 3);
    return 18 + tree(c.high, 8);
  }
};

// Decodes LZMA symbols of the current chunk into the dictionary until
// limit or the chunk's end. The coder's state lives in locals meanwhile:
// stores into the dictionary could alias the record's fields.
COMPILED_FOR_SPEED void decode_lzma(xz_decoder* x, uint32_t limit) {
  coder rc(x);
  lzma_probs& p = *x->probs;
  unsigned char* const d = x->dict;
  const uint32_t dict_size = x->dict_size;
  const uint32_t pb_mask = (1u << x->pb) - 1, lp_mask = (1u << x->lp) - 1, lc = x->lc;
  uint32_t pos = x->pos, state = x->state, rep0 = x->rep0, rep1 = x->rep1, rep2 = x->rep2, rep3 = x->rep3;
  uint32_t pending = x->pending;
  uint64_t total = x->total;
  const uint32_t start = pos;
  const uint32_t end = limit - pos < x->chunk_plain ? limit : pos + x->chunk_plain;
  // Copies the pending bytes of a match at distance rep0 + 1, up to end.
  auto copy = [&]() __attribute__((always_inline)) {
    uint32_t n = pending < end - pos ? pending : end - pos;
    uint32_t from = pos >= rep0 + 1 ? pos - rep0 - 1 : pos + dict_size - rep0 - 1;
    pending -= n;
    total += n;
    if (from + n <= pos) {  // apart
      memcpy(d + pos, d + from, n);
      pos += n;
      return;
    }
    if (from < pos) {  // overlapping: a byte at a time repeats the pattern
      for (uint32_t i = 0; i < n; i++) d[pos + i] = d[from + i];
      pos += n;
      return;
    }
    for (uint32_t i = 0; i < n; i++) {
      d[pos++] = d[from++];
      if (from == dict_size) from = 0;
    }
  };
  if (pending) copy();
  while (pos < end) {
    uint32_t pos_state = (uint32_t)total & pb_mask;
    if (!rc.bit(p.is_match[state][pos_state])) {
      uint32_t previous = total ? d[pos ? pos - 1 : dict_size - 1] : 0;
      prob* probs = p.literal[(((uint32_t)total & lp_mask) << lc) + (previous >> (8 - lc))];
      uint32_t symbol = 1;
      if (state < 7) {
        while (symbol < 0x100) symbol = symbol << 1 | rc.bit(probs[symbol]);
      } else {
        // A literal after a match is coded against the byte the match would give.
        uint32_t match_byte = d[pos >= rep0 + 1 ? pos - rep0 - 1 : pos + dict_size - rep0 - 1];
        uint32_t offset = 0x100;
        while (symbol < 0x100) {
          match_byte <<= 1;
          uint32_t match_bit = match_byte & offset;
          if (rc.bit(probs[offset + match_bit + symbol])) {
            symbol = symbol << 1 | 1;
            offset &= match_bit;
          } else {
            symbol <<= 1;
            offset &= ~match_bit;
          }
        }
      }
      d[pos++] = (unsigned char)symbol;
      total++;
      state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
      continue;
    }
    uint32_t len;
    if (rc.bit(p.is_rep[state])) {
      if (!rc.bit(p.is_rep0[state])) {
        if (!rc.bit(p.is_rep0_long[state][pos_state])) {
          // One byte from rep0.
          if (rep0 >= (total < dict_size ? total : dict_size)) fail(x, codec_corrupt);
          state = state < 7 ? 9 : 11;
          pending = 1;
          copy();
          continue;
        }
      } else {
        uint32_t dist;
        if (!rc.bit(p.is_rep1[state])) {
          dist = rep1;
        } else {
          if (!rc.bit(p.is_rep2[state])) {
            dist = rep2;
          } else {
            dist = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = dist;
      }
      len = rc.length(p.rep_len, pos_state);
      state = state < 7 ? 8 : 11;
    } else {
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      len = rc.length(p.match_len, pos_state);
      state = state < 7 ? 7 : 10;
      uint32_t slot = rc.tree(p.pos_slot[len < 6 ? len - 2 : 3], 6);
      uint32_t dist = slot;
      if (slot >= 4) {
        uint32_t direct = (slot >> 1) - 1;
        dist = (2 | (slot & 1)) << direct;
        if (slot < end_pos_model) {
          dist += rc.reverse_tree(p.pos_special + dist - slot - 1, direct);
        } else {
          dist += rc.direct(direct - align_bits) << align_bits;
          dist += rc.reverse_tree(p.align, align_bits);
        }
      }
      rep0 = dist;
    }
    if (rep0 >= (total < dict_size ? total : dict_size)) fail(x, codec_corrupt);  // before the data, or the end marker
    pending = len;
    copy();
  }
  rc.save();
  x->pos = pos;
  x->state = state;
  x->rep0 = rep0, x->rep1 = rep1, x->rep2 = rep2, x->rep3 = rep3;
  x->pending = pending;
  x->total = total;
  x->chunk_plain -= pos - start;
}

// Reads the next LZMA2 chunk's header; notes the end of the data.
void chunk_header(xz_decoder* x) {
  unsigned control = (unsigned)input_byte(x);
  if (control == 0) {
    x->lzma2_end = true;
    return;
  }
  if (control >= 0xe0 || control == 1) {
    x->need_dictionary_reset = false;
    x->total = 0;
  } else if (x->need_dictionary_reset) {
    fail(x, codec_corrupt);
  }
  if (control < 0x80) {
    if (control > 2) fail(x, codec_corrupt);
    uint32_t hi = (uint32_t)input_byte(x);
    x->chunk_plain = (hi << 8 | (uint32_t)input_byte(x)) + 1;
    x->chunk_lzma = false;
    x->in_chunk = true;
    return;
  }
  uint32_t plain = (control & 0x1f) << 16;
  plain |= (uint32_t)input_byte(x) << 8;
  plain |= (uint32_t)input_byte(x);
  x->chunk_plain = plain + 1;
  uint32_t packed = (uint32_t)input_byte(x) << 8;
  x->chunk_packed = (packed | (uint32_t)input_byte(x)) + 1;
  unsigned reset = control >> 5 & 3;
  if (reset >= 2) {
    unsigned props = (unsigned)input_byte(x);
    if (props > 224) fail(x, codec_corrupt);
    x->pb = props / 45;
    x->lp = props % 45 / 9;
    x->lc = props % 9;
    if (x->lc + x->lp > 4) fail(x, codec_corrupt);
    x->have_props = true;
  } else if (!x->have_props) {
    fail(x, codec_corrupt);
  }
  if (!x->probs) x->probs = (lzma_probs*)xmalloc(sizeof(lzma_probs));
  if (reset >= 1) reset_probs(x);
  // Each LZMA chunk starts its range coder anew.
  x->chunk_packed_start = x->in->offset();
  if (input_byte(x) != 0) fail(x, codec_corrupt);
  x->code = 0;
  for (int i = 0; i < 4; i++) x->code = x->code << 8 | (uint32_t)input_byte(x);
  x->range = UINT32_MAX;
  if (x->code == UINT32_MAX) fail(x, codec_corrupt);
  x->chunk_lzma = true;
  x->in_chunk = true;
}

void copy_stored(xz_decoder* x, uint32_t limit) {
  while (x->chunk_plain && x->pos < limit) {
    uint32_t n = (uint32_t)x->in->copy_to(x->dict + x->pos, std::min(limit - x->pos, x->chunk_plain));
    if (!n) fail(x, x->in->read_errno ? codec_read_failed : codec_truncated);
    x->pos += n;
    x->total += n;
    x->chunk_plain -= n;
  }
}

// ---- The branch filters: absolute addresses of calls and jumps back to
// the relative ones of the code. Return how many bytes are done; the
// rest waits for the bytes after it.
size_t x86_filter(xz_decoder* x, unsigned char* b, size_t size) {
  static constexpr bool allowed[8] = {true, true, true, false, true, false, false, false};
  static constexpr uint32_t byte_of_mask[8] = {0, 1, 2, 2, 3, 3, 3, 3};
  auto test = [](uint32_t v) { return v == 0 || v == 0xff; };
  if (size < 5) return 0;
  uint32_t mask = x->x86_mask;
  int64_t last = -(int64_t)x->x86_since;  // where the last E8/E9 byte was
  size_t i = 0;
  while (i + 5 <= size) {
    if ((b[i] & 0xfe) != 0xe8) {
      i++;
      continue;
    }
    uint64_t gap = (uint64_t)((int64_t)i - last);
    last = (int64_t)i;
    if (gap > 5) {
      mask = 0;
    } else {
      for (uint64_t k = 0; k < gap; k++) mask = (mask & 0x77) << 1;
    }
    uint32_t high = b[i + 4];
    if (test(high) && allowed[(mask >> 1) & 7] && (mask >> 1) < 0x10) {
      uint32_t src = le32(b + i + 1), dest;
      for (;;) {
        dest = src - (x->filter_pos + (uint32_t)i + 5);
        if (!mask) break;
        uint32_t k = byte_of_mask[mask >> 1];
        if (!test(dest >> (24 - k * 8) & 0xff)) break;
        src = dest ^ ((1u << (32 - k * 8)) - 1);
      }
      b[i + 4] = (unsigned char)~(((dest >> 24) & 1) - 1);
      b[i + 3] = (unsigned char)(dest >> 16);
      b[i + 2] = (unsigned char)(dest >> 8);
      b[i + 1] = (unsigned char)dest;
      i += 5;
      mask = 0;
    } else {
      i++;
      mask |= 1;
      if (test(high)) mask |= 0x10;
    }
  }
  x->x86_mask = mask;
  uint64_t since = (uint64_t)((int64_t)i - last);
  x->x86_since = since > 5 ? 5 : (uint32_t)since;
  return i;
}

size_t arm_filter(xz_decoder* x, unsigned char* b, size_t size) {
  size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    if (b[i + 3] != 0xeb) continue;  // BL
    uint32_t src = (uint32_t)b[i + 2] << 16 | (uint32_t)b[i + 1] << 8 | b[i];
    uint32_t dest = ((src << 2) - (x->filter_pos + (uint32_t)i + 8)) >> 2;
    b[i + 2] = (unsigned char)(dest >> 16);
    b[i + 1] = (unsigned char)(dest >> 8);
    b[i] = (unsigned char)dest;
  }
  return i;
}

void account(xz_decoder* x, view piece) {
  x->plain += piece.len;
  if (x->stated_plain != UINT64_MAX && x->plain > x->stated_plain) fail(x, codec_corrupt);
  if (x->check_size == 4) x->crc32 = crc32_update(x->crc32, piece.ptr, piece.len);
  else if (x->check_size == 8) x->crc64 = crc64_update(x->crc64, piece.ptr, piece.len);
  else if (x->check_size == 32) x->sha->add(piece.ptr, piece.len);
}

// The block's data: the next piece, empty at its end.
view block_piece(xz_decoder* x) {
  if (x->pos == x->dict_size) x->pos = x->given = 0;
  const uint32_t room = x->dict_size - x->pos;
  const uint32_t limit = x->pos + (room < piece_max ? room : piece_max);
  while (x->pos < limit && !x->lzma2_end) {
    if (!x->in_chunk || !x->chunk_plain) {
      if (x->in_chunk && x->chunk_lzma) {
        // The coder takes its last byte, and the chunk's compressed size
        // must be what it took; a match does not go on into the next chunk.
        coder rc(x);
        rc.normalize();
        rc.save();
        if (x->in->offset() - x->chunk_packed_start != x->chunk_packed || x->code != 0 || x->pending) fail(x, codec_corrupt);
      }
      x->in_chunk = false;
      chunk_header(x);
      continue;
    }
    if (x->chunk_lzma) decode_lzma(x, limit);
    else copy_stored(x, limit);
  }
  view raw{(const char*)x->dict + x->given, x->pos - x->given};
  x->given = x->pos;
  if (x->filter == branch::none) return raw;
  // Through the filter: the bytes it has not done yet stay in front.
  memmove(x->fbuf, x->fbuf + x->fout, x->flen - x->fout);
  x->flen -= x->fout;
  memcpy(x->fbuf + x->flen, raw.ptr, raw.len);
  x->flen += (uint32_t)raw.len;
  size_t done = x->lzma2_end ? x->flen
                : x->filter == branch::x86 ? x86_filter(x, x->fbuf, x->flen)
                                           : arm_filter(x, x->fbuf, x->flen);
  if (x->lzma2_end && x->flen) {
    // The last bytes: what the filter can do, the rest as they are.
    if (x->filter == branch::x86) x86_filter(x, x->fbuf, x->flen);
    else arm_filter(x, x->fbuf, x->flen);
  }
  x->filter_pos += (uint32_t)done;
  x->fout = (uint32_t)done;
  return view{(const char*)x->fbuf, done};
}

void block_end(xz_decoder* x) {
  x->packed = x->in->offset() - x->block_start - x->header_size;
  if (x->in_chunk && x->chunk_lzma && x->in->offset() - x->chunk_packed_start != x->chunk_packed) fail(x, codec_corrupt);
  if ((x->stated_packed != UINT64_MAX && x->packed != x->stated_packed) ||
      (x->stated_plain != UINT64_MAX && x->plain != x->stated_plain))
    fail(x, codec_corrupt);
  for (uint64_t n = x->packed; n % 4; n++)
    if (input_byte(x) != 0) fail(x, codec_corrupt);
  unsigned char check[64];
  input_bytes(x, check, x->check_size);
  unsigned char want[64] = {};
  if (x->check_size == 4)
    for (int i = 0; i < 4; i++) want[i] = (unsigned char)(x->crc32 >> 8 * i);
  if (x->check_size == 8)
    for (int i = 0; i < 8; i++) want[i] = (unsigned char)(x->crc64 >> 8 * i);
  if (x->check_size == 32) x->sha->finish(want);
  if ((x->check_size == 4 || x->check_size == 8 || x->check_size == 32) && memcmp(check, want, x->check_size) != 0)
    fail(x, codec_bad_check);
  // The record the index must hold for this block.
  uint64_t record[2] = {x->header_size + x->packed + x->check_size, x->plain};
  x->records_crc = crc32_update(x->records_crc, record, sizeof record);
  x->blocks++;
  x->at = phase::block_or_index;
}

void index_and_footer(xz_decoder* x) {
  uint64_t index_start = x->in->offset() - 1;
  uint32_t crc = crc32_update(0, "", 1);  // the indicator byte, 0
  uint64_t count = input_varint(x, crc);
  if (count != x->blocks) fail(x, codec_corrupt);
  uint32_t records = 0;
  for (uint64_t i = 0; i < count; i++) {
    uint64_t record[2];
    record[0] = input_varint(x, crc);
    record[1] = input_varint(x, crc);
    records = crc32_update(records, record, sizeof record);
  }
  if (records != x->records_crc) fail(x, codec_corrupt);
  while ((x->in->offset() - index_start) % 4) {
    unsigned char zero = (unsigned char)input_byte(x);
    if (zero) fail(x, codec_corrupt);
    crc = crc32_update(crc, &zero, 1);
  }
  unsigned char stored[4];
  input_bytes(x, stored, 4);
  if (le32(stored) != crc) fail(x, codec_corrupt);
  uint64_t index_size = x->in->offset() - index_start;
  unsigned char f[12];
  input_bytes(x, f, 12);
  if (memcmp(f + 10, "YZ", 2) != 0 || memcmp(f + 8, x->flags, 2) != 0 || crc32_update(0, f + 4, 6) != le32(f) ||
      ((uint64_t)le32(f + 4) + 1) * 4 != index_size)
    fail(x, codec_corrupt);
  x->at = phase::padding;
}

// After a stream: zeros in fours, then another stream or the end.
void padding(xz_decoder* x) {
  codec_input& in = *x->in;
  uint32_t zeros = 0;
  for (;;) {
    if (in.pos == in.len && !in.refill()) {
      if (in.read_errno) fail(x, codec_read_failed);
      if (zeros % 4) fail(x, codec_corrupt);
      x->at = phase::done;
      return;
    }
    if (in.buf[in.pos]) break;
    in.pos++;
    zeros++;
  }
  if (zeros % 4) fail(x, codec_corrupt);
  if (in.buf[in.pos] != 0xfd) {
    x->garbage = true;
    while (in.pos < in.len || in.refill()) in.pos = in.len;
    x->at = phase::done;
    return;
  }
  x->at = phase::stream_header;
}

int next_piece(xz_decoder* x, view& out) {
  for (;;) {
    switch (x->at) {
      case phase::stream_header: stream_header(x); break;
      case phase::block_or_index: {
        unsigned first = (unsigned)input_byte(x);
        if (first) block_header(x, first);
        else index_and_footer(x);
        break;
      }
      case phase::block_data: {
        out = block_piece(x);
        account(x, out);
        if (x->lzma2_end && x->given == x->pos && (x->filter == branch::none || x->fout == x->flen))
          x->at = phase::block_end;
        if (out.len) return (int)out.len;
        break;
      }
      case phase::block_end: block_end(x); break;
      case phase::padding: padding(x); break;
      case phase::done: out = {}; return 0;
    }
  }
}

}  // namespace

xz_decoder* xz_open(codec_input& in) {
  xz_decoder* x = (xz_decoder*)xmalloc(sizeof(xz_decoder));
  new (x) xz_decoder;
  x->in = &in;
  return x;
}

int xz_next(xz_decoder* x, view& out) {
  if (x->error) return x->error;
  if (int code = setjmp(x->fail_to)) return x->error = code;
  return next_piece(x, out);
}

bool xz_trailing_garbage(const xz_decoder* x) { return x->garbage; }

void xz_close(xz_decoder* x) {
  free(x->dict);
  free(x->probs);
  free(x->fbuf);
  free(x->sha);
  free(x);
}
