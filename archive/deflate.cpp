// The DEFLATE compressor. Input is copied into a window of two 32 KiB
// halves; strings of three bytes are found through a hash table of
// chains, the upper half slides down when the scan reaches it. Levels
// 1-3 take the first good match at once, 4-9 look one byte ahead for a
// better one (lazy matching); the table of levels sets how long the
// chains are searched. Symbols gather for a block of up to 16384 of
// them, which is then written in the cheapest of its three forms.
#include "archive/deflate.h"
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include "archive/crc.h"
#include "core/io.h"
#include "core/speed.h"
#include "core/xfuncs.h"

namespace {

// Compresses a byte stream into one gzip member written to a descriptor. deflate_open writes the
// header and deflate_write copies input into the window, where compress_fast or compress_lazy
// turns it into literals and matches. These gather in the symbol arrays until flush_block encodes
// them through put_bits into the output buffer. deflate_finish compresses what is left, adds the
// trailer and frees the state. Positions are offsets into the window, so slide has to shift all
// that are still in use, and a write error is held until deflate_finish reports it.
enum : uint32_t {
  wsize = 32 * 1024,
  wmask = wsize - 1,
  window_bytes = 2 * wsize,
  min_match = 3,
  max_match = 258,
  // 262 bytes: a longest match and the three-byte string after it, with one to spare. max_dist is
  // therefore 32506.
  min_lookahead = max_match + min_match + 1,
  max_dist = wsize - min_lookahead,
  hash_bits = 15,
  hash_size = 1 << hash_bits,
  too_far = 4096,
  // This cap also keeps frequencies small enough for build_lengths, which shifts them left by 9
  // bits within 32.
  max_symbols = 16384,
  out_size = 64 * 1024,
  litlen_codes = 286,
  dist_codes = 30,
};

// A held match of at least good bytes cuts the chain search to a quarter, a match of nice bytes
// ends it, and chain limits the candidates tried. lazy depends on the mode: compress_lazy stops
// looking for something better once the held match is that long, while compress_fast hashes the
// inside of matches only up to that length.
struct level_config {
  uint16_t good, lazy, nice, chain;
};
constexpr level_config levels[10] = {{0, 0, 0, 0},       {4, 4, 8, 4},       {4, 5, 16, 8},     {4, 6, 32, 32},
                                     {4, 4, 16, 16},     {8, 16, 32, 32},    {8, 16, 128, 128}, {8, 32, 128, 256},
                                     {32, 128, 258, 1024}, {32, 258, 258, 4096}};

constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The format sends the code lengths in this order, with the symbols least likely to be used at the
// end, so that flush_block can cut off trailing zeros.
constexpr uint8_t code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Symbol tables, made on first use: the code of each length - 3, and of
// each distance - 1 (below 256 directly, above by its bits 7 and up).
struct code_tables {
  uint8_t length_code[256];
  uint16_t length_base[29];
  uint8_t dist_code[512];
  uint16_t dist_base[30];
};
code_tables tables;

void make_tables() {
  uint32_t length = 0;
  for (uint32_t code = 0; code < 28; code++) {
    tables.length_base[code] = (uint16_t)length;
    for (uint32_t n = 0; n < 1u << length_extra[code]; n++) tables.length_code[length++] = (uint8_t)code;
  }
  // The loop gave the last entry to code 27. Length 258 has code 28 to itself, with no extra bits,
  // so the entry is overwritten.
  tables.length_code[255] = 28;
  tables.length_base[28] = 255;
  uint32_t dist = 0;
  for (uint32_t code = 0; code < 16; code++) {
    tables.dist_base[code] = (uint16_t)dist;
    for (uint32_t n = 0; n < 1u << dist_extra[code]; n++) tables.dist_code[dist++] = (uint8_t)code;
  }
  // The first 16 codes cover 256 distances. From here dist counts in steps of 128 and starts at 2,
  // the reason the upper half of the table is indexed by the distance shifted right by 7.
  dist >>= 7;
  for (uint32_t code = 16; code < 30; code++) {
    tables.dist_base[code] = (uint16_t)(dist << 7);
    for (uint32_t n = 0; n < 1u << (dist_extra[code] - 7); n++) tables.dist_code[256 + dist++] = (uint8_t)code;
  }
}

// For 299 the index is 256 + 2 = 258, which holds code 16, whose range is 256 to 383.
inline uint32_t dist_code(uint32_t dist_minus_1) {
  return dist_minus_1 < 256 ? tables.dist_code[dist_minus_1] : tables.dist_code[256 + (dist_minus_1 >> 7)];
}

struct huffman_code {
  uint16_t code[288];  // bit-reversed, ready to be written first bit first
  uint8_t length[288];
};

}  // namespace

// Allocated zero-filled by xzalloc without running a constructor, so the initializers below do not
// take effect. A field that must start as something other than zero has to be set in deflate_open,
// as match_length is.
struct deflater {
  int fd;
  int write_errno = 0;
  level_config config;
  bool lazy;
  uint32_t strstart = 0, lookahead = 0;
  int64_t block_start = 0;  // where the current block's input starts (negative: slid out)
  uint32_t match_length = min_match - 1, match_start = 0, prev_length = 0, prev_match = 0;
  // Set while the byte before strstart has been passed but not yet recorded as a literal or as
  // part of a match.
  bool match_available = false;
  uint32_t crc = 0;
  uint64_t total_in = 0, total_out = 0;
  uint64_t bits = 0;
  uint32_t bit_count = 0;
  uint32_t out_len = 0;
  uint32_t symbols = 0;
  uint32_t litlen_freq[litlen_codes + 2];
  uint32_t dist_freq[dist_codes];
  // The latest position for each hash, with 0 meaning none; a string at position 0 is therefore
  // not offered as a match.
  uint16_t head[hash_size];
  // The previous position with the same hash, indexed by the low 15 bits of the position. A newer
  // string overwrites the one 32768 bytes before it.
  uint16_t prev[wsize];
  // Distance 0 marks a literal, whose byte is in sym_value; otherwise sym_value holds the match
  // length minus 3.
  uint16_t sym_dist[max_symbols];
  uint8_t sym_value[max_symbols];
  // put_bits adds four bytes before it checks for a full buffer, hence the spare room.
  unsigned char out[out_size + 16];
  // The tail lets common_length and hash_at read whole words past the last input byte.
  // longest_match cuts its result back to the lookahead.
  unsigned char window[window_bytes + max_match + 16];
};

namespace {

// ---- Output.
void flush_out(deflater* z) {
  // After the first failure nothing more is written, though bytes are still counted. EIO stands in
  // when errno is 0, so the failure is not taken for success.
  if (z->out_len && !z->write_errno && full_write(z->fd, z->out, z->out_len) != (ssize_t)z->out_len)
    z->write_errno = errno ? errno : EIO;
  z->total_out += z->out_len;
  z->out_len = 0;
}

inline void put_bits(deflater* z, uint32_t value, uint32_t count) {
  // Fewer than 32 bits are pending on entry, so a code or extra field fits into the 64. With 30
  // pending, 5 more make 35: four bytes go out and 3 bits stay. value must have no bits set above
  // count.
  z->bits |= (uint64_t)value << z->bit_count;
  z->bit_count += count;
  if (z->bit_count >= 32) {
    uint32_t word = (uint32_t)z->bits;
    for (int i = 0; i < 4; i++) z->out[z->out_len++] = (unsigned char)(word >> 8 * i);
    z->bits >>= 32;
    z->bit_count -= 32;
    if (z->out_len >= out_size) flush_out(z);
  }
}

void put_byte(deflater* z, uint32_t b) {
  z->out[z->out_len++] = (unsigned char)b;
  if (z->out_len >= out_size) flush_out(z);
}

// Fills the last byte with zero bits, so 11 pending bits become two bytes. It has to run before
// put_byte follows put_bits, as put_byte does not look at pending bits.
void align_bits(deflater* z) {
  while (z->bit_count > 0) {
    put_byte(z, (uint32_t)z->bits & 0xff);
    z->bits >>= 8;
    z->bit_count = z->bit_count > 8 ? z->bit_count - 8 : 0;
  }
  z->bits = 0;
}

// ---- Huffman codes.
// Code lengths at most limit for the frequencies: an optimal code by
// the in-place method of Moffat and Katajainen over the symbols sorted
// by frequency, then lengths over the limit folded back under it.
void build_lengths(const uint32_t* freq, uint32_t n, uint32_t limit, uint8_t* lengths) {
  uint32_t sorted[288], depth[288];
  uint32_t used = 0;
  memset(lengths, 0, n);
  // Frequency and symbol share one word, so sorting orders by frequency and then by symbol: symbol
  // 65 seen 5 times becomes 5 * 512 + 65 = 2625.
  for (uint32_t i = 0; i < n; i++)
    if (freq[i]) sorted[used++] = freq[i] << 9 | i;
  if (used == 0) return;
  if (used == 1) {
    // A second code of one bit makes the code complete.
    uint32_t only = sorted[0] & 511;
    lengths[only] = lengths[only ? 0 : 1] = 1;
    return;
  }
  qsort(sorted, used, sizeof *sorted, [](const void* a, const void* b) {
    uint32_t x = *(const uint32_t*)a, y = *(const uint32_t*)b;
    return x < y ? -1 : x > y;
  });
  // One array serves in turn for weights, parent indexes and depths. Weights 1, 1, 2, 4 give
  // internal depths 2, 1, 0 and then leaf lengths 3, 3, 2, 1.
  uint32_t* a = depth;
  for (uint32_t i = 0; i < used; i++) a[i] = sorted[i] >> 9;
  // Parents of the internal nodes, left to right.
  uint32_t root = 0, leaf = 2;
  a[0] += a[1];
  for (uint32_t next = 1; next < used - 1; next++) {
    // On equal weights the leaf is taken before the internal node, which keeps the tree shallower.
    if (leaf >= used || a[root] < a[leaf]) {
      a[next] = a[root];
      a[root++] = next;
    } else {
      a[next] = a[leaf++];
    }
    if (leaf >= used || (root < next && a[root] < a[leaf])) {
      a[next] += a[root];
      a[root++] = next;
    } else {
      a[next] += a[leaf++];
    }
  }
  // Depths of the internal nodes, then of the leaves.
  a[used - 2] = 0;
  // A parent has a higher index than its children, so going right to left finds its depth already
  // known.
  for (int32_t next = (int32_t)used - 3; next >= 0; next--) a[next] = a[a[next]] + 1;
  int32_t available = 1, taken = 0, d = 0;
  int32_t node = (int32_t)used - 2, next = (int32_t)used - 1;
  uint32_t count[33] = {};
  // available is the number of places at depth d. Internal nodes take some, leaves get the rest,
  // and each internal node opens two places one level down.
  while (available > 0) {
    while (node >= 0 && (int32_t)a[node] == d) {
      taken++;
      node--;
    }
    while (available > taken) {
      a[next--] = (uint32_t)d;
      count[d < 32 ? d : 32]++;
      available--;
    }
    available = 2 * taken;
    d++;
    taken = 0;
  }
  // Fold lengths over the limit: make them the limit, then lengthen
  // shorter codes until the lengths fit a code again.
  for (uint32_t len = limit + 1; len <= 32; len++) count[limit] += count[len], count[len] = 0;
  // Counts the code space used in units of the longest code; 1 << limit is exactly full.
  uint32_t kraft = 0;
  for (uint32_t len = 1; len <= limit; len++) kraft += count[len] << (limit - len);
  while (kraft > 1u << limit) {
    // Takes one code away at the limit, lengthens a shorter one by a bit and puts the removed code
    // beside it. The number of symbols stays the same and the space used drops by one unit.
    count[limit]--;
    for (uint32_t len = limit - 1; len > 0; len--)
      if (count[len]) {
        count[len]--;
        count[len + 1] += 2;
        break;
      }
    kraft--;
  }
  // The longest codes go to the rarest symbols.
  uint32_t k = 0;
  for (uint32_t len = limit; len > 0; len--)
    for (uint32_t c = 0; c < count[len]; c++) lengths[sorted[k++] & 511] = (uint8_t)len;
}

// Gives out codes in order of length and then symbol, so a decoder can rebuild them from the
// lengths alone. Lengths 3, 3, 2, 1 get 110, 111, 10 and 0; 110 is stored reversed as 011.
void make_codes(huffman_code& h, uint32_t n) {
  uint32_t count[16] = {}, next[16];
  for (uint32_t i = 0; i < n; i++) count[h.length[i]]++;
  // Unused symbols have length 0 and must not push up the first real code.
  count[0] = 0;
  uint32_t code = 0;
  for (uint32_t len = 1; len < 16; len++) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  for (uint32_t i = 0; i < n; i++) {
    uint32_t len = h.length[i];
    if (!len) continue;
    uint32_t c = next[len]++, reversed = 0;
    for (uint32_t b = 0; b < len; b++) reversed |= (c >> b & 1) << (len - 1 - b);
    h.code[i] = (uint16_t)reversed;
  }
}

void fixed_code(huffman_code& litlen, huffman_code& dist) {
  memset(litlen.length, 8, 144);
  memset(litlen.length + 144, 9, 112);
  memset(litlen.length + 256, 7, 24);
  memset(litlen.length + 280, 8, 8);
  memset(dist.length, 5, 30);
  // All 288 symbols take part although 286 and 287 are not written: without them the nine-bit
  // codes would start at a different value.
  make_codes(litlen, 288);
  make_codes(dist, 30);
}

// The bits of the block's symbols under the two codes.
uint64_t data_bits(const deflater* z, const huffman_code& litlen, const huffman_code& dist) {
  // The end-of-block symbol is written once per block.
  uint64_t bits = litlen.length[256];
  for (uint32_t i = 0; i < 256; i++) bits += (uint64_t)z->litlen_freq[i] * litlen.length[i];
  for (uint32_t i = 0; i < 29; i++) bits += (uint64_t)z->litlen_freq[257 + i] * (litlen.length[257 + i] + length_extra[i]);
  for (uint32_t i = 0; i < dist_codes; i++) bits += (uint64_t)z->dist_freq[i] * (dist.length[i] + dist_extra[i]);
  return bits;
}

// The code lengths of both codes, run-length coded with symbols 16-18.
struct length_runs {
  uint8_t symbol[320], extra[320];
  uint32_t count = 0;
  uint32_t freq[19] = {};
};

void encode_runs(length_runs& runs, const uint8_t* lengths, uint32_t n) {
  for (uint32_t i = 0; i < n;) {
    uint8_t len = lengths[i];
    uint32_t run = 1;
    while (i + run < n && lengths[i + run] == len) run++;
    i += run;
    auto put = [&](uint8_t sym, uint8_t extra) {
      runs.symbol[runs.count] = sym;
      runs.extra[runs.count++] = extra;
      runs.freq[sym]++;
    };
    if (len == 0) {
      // 140 zeros become one symbol 18 for 138 of them and two plain zeros, since a run shorter
      // than 3 has no repeat symbol.
      while (run >= 11) {
        uint32_t r = run < 138 ? run : 138;
        put(18, (uint8_t)(r - 11));
        run -= r;
      }
      if (run >= 3) {
        put(17, (uint8_t)(run - 3));
        run = 0;
      }
    } else {
      // Symbol 16 repeats the length before it, so the first one is written out. Nine 8s become 8,
      // a repeat of six, and two more 8s.
      put(len, 0);
      run--;
      while (run >= 3) {
        uint32_t r = run < 6 ? run : 6;
        put(16, (uint8_t)(r - 3));
        run -= r;
      }
    }
    while (run--) put(len, 0);
  }
}

// Length 13 at distance 300 has value 10 and length code 9, giving symbol 266 and one extra bit of
// 0. The distance then goes out as code 16 with 299 - 256 = 43 in 7 bits.
void write_symbols(deflater* z, const huffman_code& litlen, const huffman_code& dist) {
  for (uint32_t i = 0; i < z->symbols; i++) {
    uint32_t value = z->sym_value[i], d = z->sym_dist[i];
    if (!d) {
      put_bits(z, litlen.code[value], litlen.length[value]);
      continue;
    }
    uint32_t lc = tables.length_code[value];
    put_bits(z, litlen.code[257 + lc], litlen.length[257 + lc]);
    if (length_extra[lc]) put_bits(z, value - tables.length_base[lc], length_extra[lc]);
    d--;
    uint32_t dc = dist_code(d);
    put_bits(z, dist.code[dc], dist.length[dc]);
    if (dist_extra[dc]) put_bits(z, d - tables.dist_base[dc], dist_extra[dc]);
  }
  put_bits(z, litlen.code[256], litlen.length[256]);
}

// Writes the gathered symbols as one block, in the form that takes the
// fewest bits.
void flush_block(deflater* z, bool last) {
  z->litlen_freq[256] = 1;
  huffman_code litlen, dist;
  memset(&litlen, 0, sizeof litlen);
  memset(&dist, 0, sizeof dist);
  uint32_t dist_freq[dist_codes];
  // The padding goes into a copy, so data_bits still counts only distances that occur.
  memcpy(dist_freq, z->dist_freq, sizeof dist_freq);
  // At least two distance codes, so every decoder takes the code.
  uint32_t dist_used = 0;
  for (uint32_t i = 0; i < dist_codes; i++) dist_used += dist_freq[i] != 0;
  for (uint32_t i = 0; dist_used < 2; i++)
    if (!dist_freq[i]) dist_freq[i] = 1, dist_used++;
  build_lengths(z->litlen_freq, litlen_codes, 15, litlen.length);
  build_lengths(dist_freq, dist_codes, 15, dist.length);
  make_codes(litlen, litlen_codes);
  make_codes(dist, dist_codes);

  uint32_t hlit = litlen_codes, hdist = dist_codes;
  while (hlit > 257 && !litlen.length[hlit - 1]) hlit--;
  while (hdist > 1 && !dist.length[hdist - 1]) hdist--;
  uint8_t all_lengths[320];
  memcpy(all_lengths, litlen.length, hlit);
  memcpy(all_lengths + hlit, dist.length, hdist);
  length_runs runs;
  encode_runs(runs, all_lengths, hlit + hdist);
  huffman_code lengths_code;
  memset(&lengths_code, 0, sizeof lengths_code);
  // These lengths are themselves sent in 3 bits each, hence the limit of 7.
  build_lengths(runs.freq, 19, 7, lengths_code.length);
  make_codes(lengths_code, 19);
  uint32_t hclen = 19;
  while (hclen > 4 && !lengths_code.length[code_length_order[hclen - 1]]) hclen--;

  uint64_t dynamic_bits = 17 + 3 * hclen + data_bits(z, litlen, dist);
  for (uint32_t i = 0; i < runs.count; i++) {
    uint32_t sym = runs.symbol[i];
    dynamic_bits += lengths_code.length[sym] + (sym == 16 ? 2 : sym == 17 ? 3 : sym == 18 ? 7 : 0);
  }
  huffman_code fixed_litlen, fixed_dist;
  fixed_code(fixed_litlen, fixed_dist);
  uint64_t fixed_bits = data_bits(z, fixed_litlen, fixed_dist);
  const uint64_t stored_len = (uint64_t)((int64_t)z->strstart - z->block_start);
  // Once the start of the block has slid out of the window its raw bytes are gone, and only the
  // two coded forms are left.
  const bool can_store = z->block_start >= 0;
  // Counts the header with its padding, 32 bits of length fields per piece, and the bytes. 65536
  // bytes need two pieces, and an empty block still needs one.
  uint64_t stored_bits = can_store ? ((z->bit_count + 3 + 7) / 8 * 8 - z->bit_count) + 32 * ((stored_len + 65534) / 65535 + (stored_len == 0)) + 8 * stored_len
                                   : ~0ull;

  if (can_store && stored_bits <= fixed_bits + 3 && stored_bits <= dynamic_bits + 3) {
    const unsigned char* data = z->window + z->block_start;
    uint64_t left = stored_len;
    // The body runs once even for no data, so an empty final block is still written. left is
    // lowered first, so only the last piece can carry the final flag.
    do {
      uint32_t n = left < 65535 ? (uint32_t)left : 65535;
      left -= n;
      put_bits(z, (last && !left) ? 1 : 0, 3);
      align_bits(z);
      put_byte(z, n & 0xff);
      put_byte(z, n >> 8);
      put_byte(z, ~n & 0xff);
      put_byte(z, (~n >> 8) & 0xff);
      for (uint32_t i = 0; i < n; i++) put_byte(z, data[i]);
      data += n;
    } while (left);
  } else if (fixed_bits <= dynamic_bits) {
    put_bits(z, (last ? 1 : 0) | 1 << 1, 3);
    write_symbols(z, fixed_litlen, fixed_dist);
  } else {
    put_bits(z, (last ? 1 : 0) | 2 << 1, 3);
    put_bits(z, hlit - 257, 5);
    put_bits(z, hdist - 1, 5);
    put_bits(z, hclen - 4, 4);
    for (uint32_t i = 0; i < hclen; i++) put_bits(z, lengths_code.length[code_length_order[i]], 3);
    for (uint32_t i = 0; i < runs.count; i++) {
      uint32_t sym = runs.symbol[i];
      put_bits(z, lengths_code.code[sym], lengths_code.length[sym]);
      if (sym >= 16) put_bits(z, runs.extra[i], sym == 16 ? 2 : sym == 17 ? 3 : 7);
    }
    write_symbols(z, litlen, dist);
  }
  memset(z->litlen_freq, 0, sizeof z->litlen_freq);
  memset(z->dist_freq, 0, sizeof z->dist_freq);
  z->symbols = 0;
  // The next block starts at strstart, so callers must have strstart just past the recorded input
  // when they flush.
  z->block_start = z->strstart;
}

// ---- Matching.
inline uint32_t hash_at(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  // The mask keeps three of the four bytes read, so strings that share only three bytes meet in
  // one chain.
  return ((v & 0xffffff) * 2654435761u) >> (32 - hash_bits);
}

// Puts the string at pos into its chain; returns the chain's previous head.
inline uint32_t insert_string(deflater* z, uint32_t pos) {
  uint32_t h = hash_at(z->window + pos);
  uint32_t head = z->head[h];
  z->prev[pos & wmask] = (uint16_t)head;
  z->head[h] = (uint16_t)pos;
  return head;
}

// The length of the common prefix of a and b, at most max_match.
inline uint32_t common_length(const unsigned char* a, const unsigned char* b) {
  uint32_t len = 0;
  while (len < max_match) {
    uint64_t x, y;
    memcpy(&x, a + len, 8);
    memcpy(&y, b + len, 8);
    if (x != y) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      len += (uint32_t)__builtin_clzll(x ^ y) / 8;
#else
      // On a little-endian machine the lowest set bit lies in the first differing byte: bit 19
      // means two equal bytes.
      len += (uint32_t)__builtin_ctzll(x ^ y) / 8;
#endif
      return len < max_match ? len : max_match;
    }
    len += 8;
  }
  return max_match;
}

// Follows the chain from cur for a match longer than prev_length and sets match_start only when it
// finds one. If nothing beats it, the result is no longer than the larger of prev_length and 2.
// The caller must pass a nonzero cur within max_dist.
COMPILED_FOR_SPEED uint32_t longest_match(deflater* z, uint32_t cur) {
  uint32_t chain = z->config.chain;
  const unsigned char* scan = z->window + z->strstart;
  uint32_t best = z->prev_length;
  uint32_t nice = z->config.nice;
  // At strstart 40000 the chain ends at 7494 or below. As limit is at least 0, an empty link ends
  // it too.
  const uint32_t limit = z->strstart > max_dist ? z->strstart - max_dist : 0;
  if (best >= z->config.good) chain >>= 2;
  if (nice > z->lookahead) nice = z->lookahead;
  if (best < min_match - 1) best = min_match - 1;
  do {
    const unsigned char* match = z->window + cur;
    // A longer match has to agree at the byte just past the best length, so testing there first
    // rejects most candidates cheaply. continue still moves on to the next link.
    if (match[best] != scan[best] || match[best - 1] != scan[best - 1] || match[0] != scan[0] || match[1] != scan[1])
      continue;
    uint32_t len = common_length(scan, match);
    if (len > best) {
      z->match_start = cur;
      best = len;
      if (len >= nice) break;
    }
  } while ((cur = z->prev[cur & wmask]) > limit && --chain != 0);
  return best <= z->lookahead ? best : z->lookahead;
}

// True means the arrays are full, and flush_block must run before another symbol is recorded.
inline bool record_literal(deflater* z, uint32_t c) {
  z->sym_value[z->symbols] = (uint8_t)c;
  z->sym_dist[z->symbols++] = 0;
  z->litlen_freq[c]++;
  return z->symbols == max_symbols;
}

inline bool record_match(deflater* z, uint32_t distance, uint32_t length) {
  z->sym_value[z->symbols] = (uint8_t)(length - min_match);
  z->sym_dist[z->symbols++] = (uint16_t)distance;
  z->litlen_freq[257 + tables.length_code[length - min_match]]++;
  z->dist_freq[dist_code(distance - 1)]++;
  return z->symbols == max_symbols;
}

// Moves the upper half of the window down, with the chains.
void slide(deflater* z) {
  memcpy(z->window, z->window + wsize, wsize);
  // This may wrap below zero, but a distance taken from it later wraps back to the right value.
  z->match_start -= wsize;
  z->strstart -= wsize;
  z->block_start -= wsize;
  // 40000 becomes 7232, while 20000 is out of the window and becomes 0, the end of a chain.
  for (uint32_t i = 0; i < hash_size; i++) z->head[i] = z->head[i] >= wsize ? (uint16_t)(z->head[i] - wsize) : 0;
  for (uint32_t i = 0; i < wsize; i++) z->prev[i] = z->prev[i] >= wsize ? (uint16_t)(z->prev[i] - wsize) : 0;
}

// Compresses while at least min_lookahead bytes are ahead (all of them
// when finishing).
COMPILED_FOR_SPEED void compress_fast(deflater* z, bool finishing) {
  while (z->lookahead >= min_lookahead || (finishing && z->lookahead)) {
    uint32_t head = z->lookahead >= min_match ? insert_string(z, z->strstart) : 0;
    z->match_length = 0;
    if (head && z->strstart - head <= max_dist) {
      // Nothing is held from an earlier position here, so longest_match accepts any match of three
      // bytes or more.
      z->prev_length = min_match - 1;
      z->match_length = longest_match(z, head);
    }
    bool full;
    if (z->match_length >= min_match) {
      full = record_match(z, z->strstart - z->match_start, z->match_length);
      z->lookahead -= z->match_length;
      // Hashing each position inside a long match costs time, so those are skipped and cannot be
      // found as match starts later.
      if (z->match_length <= z->config.lazy && z->lookahead >= min_match) {
        for (uint32_t n = z->match_length - 1; n; n--) insert_string(z, ++z->strstart);
        z->strstart++;
      } else {
        z->strstart += z->match_length;
      }
    } else {
      full = record_literal(z, z->window[z->strstart]);
      z->lookahead--;
      z->strstart++;
    }
    if (full) flush_block(z, false);
  }
}

COMPILED_FOR_SPEED void compress_lazy(deflater* z, bool finishing) {
  while (z->lookahead >= min_lookahead || (finishing && z->lookahead)) {
    uint32_t head = z->lookahead >= min_match ? insert_string(z, z->strstart) : 0;
    // The match found one byte earlier is held here while the current position is searched for a
    // longer one.
    z->prev_length = z->match_length;
    z->prev_match = z->match_start;
    z->match_length = min_match - 1;
    if (head && z->prev_length < z->config.lazy && z->strstart - head <= max_dist) {
      z->match_length = longest_match(z, head);
      // Three bytes from so far back tend to cost more bits than three literals.
      if (z->match_length == min_match && z->strstart - z->match_start > too_far) z->match_length = min_match - 1;
    }
    // A tie goes to the earlier match. When the new one is longer, the branch below writes the
    // earlier byte as a literal and the new match is held instead.
    if (z->prev_length >= min_match && z->match_length <= z->prev_length) {
      uint32_t max_insert = z->strstart + z->lookahead - min_match;
      bool full = record_match(z, z->strstart - 1 - z->prev_match, z->prev_length);
      // The held match began one byte back. With length 5 from 100 and strstart 101, lookahead
      // falls by 4, positions 102 to 104 are hashed and strstart ends at 105.
      z->lookahead -= z->prev_length - 1;
      for (uint32_t n = z->prev_length - 2; n; n--)
        if (++z->strstart <= max_insert) insert_string(z, z->strstart);
      z->match_available = false;
      z->match_length = min_match - 1;
      z->strstart++;
      if (full) flush_block(z, false);
    } else if (z->match_available) {
      // The literal is the byte before strstart, so the flush comes before strstart moves; the
      // current byte belongs to the next block.
      if (record_literal(z, z->window[z->strstart - 1])) flush_block(z, false);
      z->strstart++;
      z->lookahead--;
    } else {
      z->match_available = true;
      z->strstart++;
      z->lookahead--;
    }
  }
}

void compress_some(deflater* z, bool finishing) {
  if (z->lazy) compress_lazy(z, finishing);
  else compress_fast(z, finishing);
}

}  // namespace

deflater* deflate_open(int fd, int level, const char* name, uint32_t mtime) {
  // This entry is 28 once the tables exist, so it shows whether they were made.
  if (!tables.length_code[255]) make_tables();
  deflater* z = (deflater*)xzalloc(sizeof(deflater));
  z->fd = fd;
  z->config = levels[level < 1 ? 1 : level > 9 ? 9 : level];
  z->lazy = level >= 4;
  z->match_length = min_match - 1;
  const unsigned char header[10] = {0x1f, 0x8b, 8, (unsigned char)(name ? 8 : 0), (unsigned char)mtime,
                                    (unsigned char)(mtime >> 8), (unsigned char)(mtime >> 16),
                                    (unsigned char)(mtime >> 24), (unsigned char)(level >= 9 ? 2 : level == 1 ? 4 : 0), 3};
  for (unsigned char c : header) put_byte(z, c);
  if (name) {
    for (const char* p = name; *p; p++) put_byte(z, (unsigned char)*p);
    put_byte(z, 0);
  }
  // A long name may already have caused a flush, so the count restarts and then goes below zero by
  // what is still buffered. Ten buffered header bytes followed by 100 of data come out as 100.
  z->total_out = 0;
  z->total_out -= z->out_len;  // the header is not counted
  return z;
}

void deflate_write(deflater* z, const void* data, size_t size) {
  const unsigned char* p = (const unsigned char*)data;
  z->crc = crc32_update(z->crc, data, size);
  z->total_in += size;
  while (size) {
    if (z->strstart >= wsize + max_dist) slide(z);
    // Compression leaves fewer than 262 bytes ahead, and slide keeps strstart under 65274, so
    // there is room for at least one byte and the loop moves on.
    uint32_t room = window_bytes - (z->strstart + z->lookahead);
    uint32_t n = size < room ? (uint32_t)size : room;
    memcpy(z->window + z->strstart + z->lookahead, p, n);
    z->lookahead += n;
    p += n;
    size -= n;
    compress_some(z, false);
  }
}

bool deflate_finish(deflater* z, uint64_t* in, uint64_t* out) {
  compress_some(z, true);
  // Lazy matching may still hold back the last byte, which has to be recorded before the final
  // block.
  if (z->match_available) record_literal(z, z->window[z->strstart - 1]);
  flush_block(z, true);
  align_bits(z);
  // Taken after the alignment and before the trailer, so the CRC and length fields are not
  // counted.
  uint64_t data_size = z->total_out + z->out_len;
  for (int i = 0; i < 4; i++) put_byte(z, z->crc >> 8 * i & 0xff);
  // The trailer holds the input length modulo 2^32, lowest byte first.
  for (int i = 0; i < 4; i++) put_byte(z, (uint32_t)z->total_in >> 8 * i & 0xff);
  flush_out(z);
  bool ok = !z->write_errno;
  if (!ok) errno = z->write_errno;
  if (in) *in = z->total_in;
  if (out) *out = data_size;
  // The state is freed on failure too, so z must not be used after this call.
  free(z);
  return ok;
}
