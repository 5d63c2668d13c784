// SHA-256 and SHA-512 crypt as their published description (2008) has
// them, and MD5 crypt as the old systems made it; both through the
// digests of core/hash.h.
#include "core/crypt.h"
#include <string.h>
#include <sys/random.h>
#include "core/hash.h"

namespace {

// Turns a password and a setting into a crypt string, and checks a password by hashing it under
// the stored string and comparing the results. parse_setting splits the setting into method,
// rounds and salt; crypt_password runs md5_crypt or sha_crypt, which both end in mix_rounds and
// leave a raw digest. The digest's bytes are then taken in the method's order and written as
// characters of this alphabet, six bits each.
constexpr char crypt_alphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The order in which each method writes its digest's bytes, three to
// four characters (the last one or two bytes to two or three).
constexpr unsigned char sha512_order[64] = {
    0,  21, 42, 22, 43, 1,  44, 2,  23, 3,  24, 45, 25, 46, 4,  47, 5,  26, 6,  27, 48, 28,
    49, 7,  50, 8,  29, 9,  30, 51, 31, 52, 10, 53, 11, 32, 12, 33, 54, 34, 55, 13, 56, 14,
    35, 15, 36, 57, 37, 58, 16, 59, 17, 38, 18, 39, 60, 40, 61, 19, 62, 20, 41, 63,
};
constexpr unsigned char sha256_order[32] = {
    0, 10, 20, 21, 1, 11, 12, 22, 2, 3, 13, 23, 24, 4, 14, 15, 25, 5, 6, 16, 26, 27, 7, 17, 18, 28, 8, 9, 19, 29, 31, 30,
};
constexpr unsigned char md5_order[16] = {0, 6, 12, 1, 7, 13, 2, 8, 14, 3, 9, 15, 4, 10, 5, 11};

struct method_rules {
  view prefix;
  hash_kind kind;
  const unsigned char* order;
  size_t max_salt;
  bool has_rounds;
};
// new_crypt_setting indexes this table with crypt_method, so the first two rows must keep that
// enum's order. parse_setting skips 3 bytes, so each prefix must be 3 long.
constexpr method_rules methods[] = {
    {"$6$", hash_kind::sha512, sha512_order, 16, true},
    {"$5$", hash_kind::sha256, sha256_order, 16, true},
    {"$1$", hash_kind::md5, md5_order, 8, false},
};

constexpr unsigned long default_rounds = 5000, min_rounds = 1000, max_rounds = 999999999;

// What a setting asks for: the method, the rounds (named or not) and the salt.
struct setting_parts {
  const method_rules* method = nullptr;
  unsigned long rounds = default_rounds;
  // A setting that names 5000 must get "rounds=5000$" written back, or the new hash would differ
  // from the stored one.
  bool rounds_named = false;
  view salt;
};

crypt_status parse_setting(view setting, setting_parts& parts) {
  if (setting.starts_with("$y$")) return crypt_status::yescrypt;
  for (const method_rules& m : methods)
    if (setting.starts_with(m.prefix)) parts.method = &m;
  if (!parts.method) return crypt_status::unknown;
  view rest = setting.skip(3);
  if (parts.method->has_rounds && rest.starts_with("rounds=")) {
    rest = rest.skip(7);
    unsigned long n = 0;
    size_t digits = 0;
    // Ten digits are one more than max_rounds has; an eleventh would stand where '$' must be and
    // make the setting malformed.
    while (digits < rest.len && digits < 10 && rest[digits] >= '0' && rest[digits] <= '9')
      n = n * 10 + (unsigned long)(rest[digits++] - '0');
    // A leading zero is refused because the count is written back with %lu: "05000" would return
    // as "5000" and never match. The length test comes before rest[digits] to keep that read
    // inside the view.
    if (!digits || rest[0] == '0' || digits == rest.len || rest[digits] != '$' || n < min_rounds || n > max_rounds)
      return crypt_status::malformed;
    parts.rounds = n, parts.rounds_named = true;
    rest = rest.skip(digits + 1);
  }
  // Without a '$' all the rest is salt, as in a new setting; in a stored hash the digest after it
  // is ignored. A salt over max_salt is cut, not refused.
  const char* dollar = rest.find('$');
  parts.salt = rest.first(dollar ? (size_t)(dollar - rest.ptr) : rest.len).first(parts.method->max_salt);
  return crypt_status::ok;
}

// A digest being made, fed from views and digests.
struct digest {
  hasher h;
  unsigned char out[hasher::max_digest];

  explicit digest(hash_kind kind) : h(kind) {}
  void add(view v) {
    if (!v.empty()) h.add(v.ptr, v.len);
  }
  void add(const unsigned char* bytes, size_t n) { h.add(bytes, n); }
  // count bytes of the block of n, repeated.
  void add_repeated(const unsigned char* block, size_t n, size_t count) {
    // With n 64 and count 150 this adds 64, 64 and then 22 bytes.
    for (; count > n; count -= n) add(block, n);
    add(block, count);
  }
  const unsigned char* finish() { return h.finish(out), out; }
  void wipe() { wipe_secret(this, sizeof *this); }
};

// The rounds both methods end with, each digest made of the last one and
// the password's and salt's bytes in an order that the round's number
// picks.
void mix_rounds(hash_kind kind, view p, view s, unsigned long rounds, unsigned char* result) {
  size_t n = hasher::digest_size(kind);
  for (unsigned long r = 0; r < rounds; r++) {
    digest c(kind);
    // Round 0 hashes result, p; round 1 hashes p, s, p, result; round 21, a multiple of both 3 and
    // 7, hashes p, result.
    r & 1 ? c.add(p) : c.add(result, n);
    if (r % 3) c.add(s);
    if (r % 7) c.add(p);
    r & 1 ? c.add(result, n) : c.add(p);
    memcpy(result, c.finish(), n);
    c.wipe();
  }
}

// The digest of SHA-256 or SHA-512 crypt, into result.
void sha_crypt(hash_kind kind, view password, view salt, unsigned long rounds, unsigned char* result) {
  size_t n = hasher::digest_size(kind);
  digest b(kind);
  b.add(password), b.add(salt), b.add(password);
  b.finish();
  digest a(kind);
  a.add(password), a.add(salt);
  a.add_repeated(b.out, n, password.len);
  // Walks the bits of the length from the lowest: length 5 (binary 101) adds b, password, b. An
  // empty password adds nothing.
  for (size_t bits = password.len; bits; bits >>= 1) bits & 1 ? a.add(b.out, n) : a.add(password);
  a.finish();
  // The byte sequences the rounds take in place of the password and salt.
  digest p(kind);
  for (size_t i = 0; i < password.len; i++) p.add(password);
  p.finish();
  digest s(kind);
  // The first byte of digest a sets the count, so the salt goes in 16 to 271 times.
  for (size_t i = 0; i < 16u + a.out[0]; i++) s.add(salt);
  s.finish();
  unsigned char p_bytes[crypt_password_max];
  // Repeats the digest up to the password's length: 70 bytes under SHA-512 take bytes 0 to 63,
  // then 0 to 5. p_bytes has room only because crypt_password refuses longer passwords first.
  for (size_t i = 0; i < password.len; i++) p_bytes[i] = p.out[i % n];
  view p_seq{(const char*)p_bytes, password.len}, s_seq{(const char*)s.out, salt.len};
  memcpy(result, a.out, n);
  mix_rounds(kind, p_seq, s_seq, rounds, result);
  a.wipe(), b.wipe(), p.wipe(), s.wipe();
  wipe_secret(p_bytes, password.len);
}

// The digest of MD5 crypt, into result.
void md5_crypt(view password, view salt, unsigned char* result) {
  digest alt(hash_kind::md5);
  alt.add(password), alt.add(salt), alt.add(password);
  alt.finish();
  digest d(hash_kind::md5);
  d.add(password), d.add("$1$"), d.add(salt);
  d.add_repeated(alt.out, 16, password.len);
  const unsigned char zero = 0;
  // Here a 1 bit adds a zero byte and a 0 bit the password's first character, unlike the SHA
  // methods.
  for (size_t bits = password.len; bits; bits >>= 1) bits & 1 ? d.add(&zero, 1) : d.add(password.first(1));
  memcpy(result, d.finish(), 16);
  mix_rounds(hash_kind::md5, password, salt, 1000, result);
  alt.wipe(), d.wipe();
}

// The lowest six bits go out first: a last byte of 1 becomes "/.".
void add_encoded(text& out, uint32_t bits, int chars) {
  for (int i = 0; i < chars; i++, bits >>= 6) out.add(crypt_alphabet[bits & 63]);
}

}  // namespace

const char* crypt_status_message(crypt_status status) {
  switch (status) {
    case crypt_status::ok: break;
    case crypt_status::unknown: return "unsupported password hash";
    case crypt_status::yescrypt: return "yescrypt hashes are not supported";
    case crypt_status::malformed: return "malformed password hash";
    case crypt_status::too_long: return "password too long";
  }
  return "";
}

crypt_status crypt_setting_status(view setting) {
  setting_parts parts;
  return parse_setting(setting, parts);
}

// On any status but ok, out is left empty. setting must not lie in out, which is cleared before
// setting is read.
crypt_status crypt_password(view password, view setting, text& out) {
  out.clear();
  setting_parts parts;
  crypt_status status = parse_setting(setting, parts);
  if (status != crypt_status::ok) return status;
  if (password.len > crypt_password_max) return crypt_status::too_long;
  const method_rules& m = *parts.method;
  unsigned char d[hasher::max_digest];
  if (m.kind == hash_kind::md5) md5_crypt(password, parts.salt, d);
  else sha_crypt(m.kind, password, parts.salt, parts.rounds, d);
  out.add(m.prefix);
  if (parts.rounds_named) out.addf("rounds=%lu$", parts.rounds);
  out.add(parts.salt).add('$');
  size_t n = hasher::digest_size(m.kind), i = 0;
  // Three bytes make four characters. SHA-512 leaves one byte over (84 + 2 characters), SHA-256
  // two (40 + 3), MD5 one (20 + 2).
  for (; i + 3 <= n; i += 3) add_encoded(out, uint32_t(d[m.order[i]]) << 16 | d[m.order[i + 1]] << 8 | d[m.order[i + 2]], 4);
  if (n - i == 2) add_encoded(out, uint32_t(d[m.order[i]]) << 8 | d[m.order[i + 1]], 3);
  if (n - i == 1) add_encoded(out, d[m.order[i]], 2);
  wipe_secret(d, sizeof d);
  return crypt_status::ok;
}

bool password_matches(view password, view stored) {
  text_buffer<crypt_hash_size> hash;
  // Equal lengths are required before the loop below, which indexes both strings by stored.len.
  bool made = crypt_password(password, stored, hash) == crypt_status::ok && hash.len == stored.len;
  unsigned char differ = 0;
  for (size_t i = 0; made && i < stored.len; i++) differ |= (unsigned char)(hash.buf[i] ^ stored[i]);
  wipe_secret(hash.buf, hash.capacity);
  return made && differ == 0;
}

bool new_crypt_setting(crypt_method method, unsigned rounds, text& out) {
  out.clear();
  out.add(methods[(int)method].prefix);
  if (rounds) out.addf("rounds=%lu$", rounds < min_rounds ? min_rounds : rounds > max_rounds ? max_rounds : rounds);
  unsigned char random[16];
  if (getrandom(random, sizeof random, 0) != (ssize_t)sizeof random) return false;
  // 256 is a multiple of 64, so the mask makes every character equally likely.
  for (unsigned char r : random) out.add(crypt_alphabet[r & 63]);
  return true;
}

void wipe_secret(void* data, size_t size) {
  // Writes through a volatile pointer must be carried out, even when the memory is not read again.
  volatile unsigned char* p = (volatile unsigned char*)data;
  while (size--) *p++ = 0;
}
