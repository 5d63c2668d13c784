// The ustar header block.
#include "archive/ustar.h"
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include "core/tessera.h"

namespace {

[[noreturn]] void corrupted() { error_msg_and_die("corrupted octal value in tar header"); }

// A numeric field: octal digits, with blanks before and blanks or a NUL
// after them (what the common archivers write), or the base-256 form
// (first byte 10xxxxxx) for values too large for octal.
// The bytes of a header field.
template <size_t N>
view bytes(const unsigned char (&f)[N]) {
  // Gives the full width, with any NUL and what follows it; text fields go through field() to be
  // cut there.
  return {(const char*)f, N};
}

// In octal, "0000644" and a NUL give 420. An all-blank or empty field gives 0. What follows the
// digits and blanks must be a NUL or the field's end, so an '8' ends the process; bytes after a
// NUL are not looked at.
uint64_t number_field(view f) {
  const unsigned char* p = (const unsigned char*)f.ptr;
  const unsigned char* end = p + f.len;
  uint64_t value = 0;
  if ((*p & 0xc0) == 0x80) {
    value = *p++ & 0x3f;
    for (; p < end; p++) {
      // Any of the top eight bits set would be lost by the next shift, so the number is refused as
      // too large for 64 bits.
      if (value >> 56) corrupted();
      value = value << 8 | *p;
    }
    return value;
  }
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) p++;
  for (; p < end && *p >= '0' && *p <= '7'; p++) value = value << 3 | (*p - '0');
  while (p < end && *p == ' ') p++;
  // Also catches a first byte of 0xff, which begins a negative base-256 number and matches neither
  // form above.
  if (p < end && *p) corrupted();
  return value;
}

// The file type bits of each type flag that makes a file, and whether it
// carries data.
struct type_row {
  char flag;
  bool has_data;
  uint32_t bits;
};
constexpr type_row types[] = {
    {'0', true, S_IFREG}, {'1', true, S_IFREG},  {'7', true, S_IFREG},  {'2', false, S_IFLNK},
    {'3', false, S_IFCHR}, {'4', false, S_IFBLK}, {'5', false, S_IFDIR}, {'6', false, S_IFIFO},
};
constexpr char skipped_types[] = "DMNSV";

// A text field that may fill its width without a NUL.
view field(view f) {
  const char* nul = f.find(0);
  return nul ? f.first((size_t)(nul - f.ptr)) : f;
}

}  // namespace

ustar_kind ustar_decode(const unsigned char* block, ustar_header& h) {
  const ustar_header_block& b = *(const ustar_header_block*)block;
  // Must come before the magic test, as the zero blocks that end an archive have no magic.
  if (!b.name[0] && !b.prefix[0]) return ustar_end_block;
  // Five bytes are compared, so "ustar" followed by a NUL or by a blank is accepted.
  if (memcmp(b.magic, "ustar", 5) != 0) error_msg_and_die("invalid tar magic");
  // The sum of the bytes, with the checksum field counted as blanks.
  constexpr unsigned checksum_at = offsetof(ustar_header_block, checksum);
  // Starts with the eight checksum bytes taken as blanks, 8 * 32 = 256; the loop then leaves out
  // the stored ones.
  unsigned sum = sizeof b.checksum * ' ';
  for (unsigned i = 0; i < ustar_block; i++)
    if (i < checksum_at || i >= checksum_at + sizeof b.checksum) sum += block[i];
  // The field may lack a NUL, so it is copied to a buffer of nine bytes to give the number parser
  // a terminated string.
  text_buffer<9> stored;
  stored.add(field(bytes(b.checksum)));
  if (number_u32_base(stored.c_str(), 8) != sum) error_msg_and_die("invalid tar header checksum");

  h.type = b.type ? (char)b.type : '0';
  // When devmajor is empty, major and minor keep their earlier contents, so has_device must be
  // looked at first.
  h.has_device = b.major[0] != 0;
  if (h.has_device) {
    h.minor = (uint32_t)number_field(bytes(b.minor));
    h.major = (uint32_t)number_field(bytes(b.major));
  }
  // A first byte with its top bit set means base 256, perhaps negative. Such a time becomes 0 here
  // instead of reaching number_field, which would end the process on a negative one.
  h.mtime = (b.mtime[0] & 0x80) ? 0 : (int64_t)number_field(bytes(b.mtime));
  h.mtime_nsec = 0;
  h.size = number_field(bytes(b.size));
  h.gid = (uint32_t)number_field(bytes(b.gid));
  h.uid = (uint32_t)number_field(bytes(b.uid));
  h.mode = (uint32_t)number_field(bytes(b.mode)) & 07777;
  h.name.clear();
  h.link.clear();

  // These kinds return with size already decoded, since the caller needs it to read or pass over
  // their data, but with name and link empty.
  if (h.type == 'L') return ustar_long_name;
  if (h.type == 'K') return ustar_long_link;
  if (h.type == 'x') return ustar_pax;
  if (h.type == 'g') return ustar_pax_global;
  if (h.type && strchr(skipped_types, h.type)) return ustar_skipped;
  const type_row* row = nullptr;
  for (const type_row& t : types)
    if (t.flag == h.type) row = &t;
  if (!row) error_msg_and_die("unknown typeflag: 0x%x", (unsigned char)h.type);
  h.mode |= row->bits;
  // Some headers state a size for types without data; taking it would make the reader skip blocks
  // that belong to the next member.
  if (!row->has_data) h.size = 0;
  h.link.add(field(bytes(b.link)));
  // The '/' between the two fields is not stored, as ustar_split drops it, so it is put back here:
  // "usr/share" and "doc" give "usr/share/doc".
  if (b.prefix[0]) h.name.add(field(bytes(b.prefix))).add('/');
  h.name.add(field(bytes(b.name)));
  return ustar_member;
}

// ---- pax records.
namespace {

// A decimal number that fills the view, within the limit.
bool decimal(view v, uint64_t limit, uint64_t* value) {
  // Twenty digits are as many as UINT64_MAX has. Signs and blanks are refused by the loop, so the
  // mtime code strips its '-' first.
  if (v.empty() || v.len > 20) return false;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    unsigned digit = (unsigned)(c - '0');
    if (n > (limit - digit) / 10) return false;
    n = n * 10 + digit;
  }
  *value = n;
  return true;
}

// Replaces the text, so a later record wins. The old text is freed before the copy is made, so
// value must not point into it.
void set_text(char*& field, view value) {
  free(field);
  field = xstrndup(value);
}

}  // namespace

bool pax_fields::parse(view data) {
  while (!data.empty()) {
    // "LEN key=value\n", LEN counting the whole record.
    const char* space = data.first(24).find(' ');
    uint64_t len;
    // LEN must be digits from the first byte up to the space, which is searched for in the first
    // 24 bytes only.
    if (!space || !decimal(view{data.ptr, (size_t)(space - data.ptr)}, data.len, &len)) return false;
    view record = data.first((size_t)len);
    view body = record.skip((size_t)(space - data.ptr) + 1);
    if (body.empty() || record.ptr[record.len - 1] != '\n') return false;
    body.len--;
    // Splits at the first '=', so a value may contain more of them. In "18 path=dir/a.txt" with
    // its newline, the key is the 4 bytes "path" and the value the 9 bytes "dir/a.txt".
    const char* equals = body.find('=');
    if (!equals) return false;
    view key{body.ptr, (size_t)(equals - body.ptr)};
    view value = body.skip(key.len + 1);
    data = data.skip((size_t)len);
    uint64_t n;
    if (key.equals("path")) {
      set_text(path, value);
    } else if (key.equals("linkpath")) {
      set_text(linkpath, value);
    } else if (key.equals("uname")) {
      set_text(uname, value);
    } else if (key.equals("gname")) {
      set_text(gname, value);
    } else if (key.equals("size")) {
      // The limit is INT64_MAX, not UINT64_MAX, so the size also fits a signed file offset.
      if (!decimal(value, INT64_MAX, &n)) return false;
      size = n, has_size = true;
    } else if (key.equals("uid") || key.equals("gid")) {
      if (!decimal(value, UINT32_MAX, &n)) return false;
      (key.equals("uid") ? uid : gid) = (uint32_t)n;
      (key.equals("uid") ? has_uid : has_gid) = true;
    } else if (key.equals("mtime")) {
      // Seconds, maybe negative, maybe with a fraction.
      bool negative = value.len && value[0] == '-';
      view whole = value.skip(negative);
      const char* dot = whole.find('.');
      view fraction = dot ? whole.skip((size_t)(dot - whole.ptr) + 1) : view();
      if (dot) whole.len = (size_t)(dot - whole.ptr);
      // Digits are required before the point, so ".5" is refused.
      if (!decimal(whole, INT64_MAX, &n)) return false;
      uint64_t nsec = 0;
      // Digits after the ninth are dropped, as they are below a nanosecond.
      if (fraction.len && !decimal(fraction.first(9), UINT64_MAX, &nsec)) return false;
      // Scales a short fraction to nanoseconds: "5" is multiplied by ten eight times and becomes
      // 500000000.
      for (size_t digits = fraction.len < 9 ? fraction.len : 9; digits < 9; digits++) nsec *= 10;
      // A negative time with a fraction is the second before plus the fraction's complement.
      if (negative && nsec) n++, nsec = 1000000000 - nsec;
      // For "-1.25" n is now 2 and nsec 750000000, giving -2 seconds plus 0.75, so the nanoseconds
      // always count forward.
      mtime = negative ? -(int64_t)n : (int64_t)n, has_mtime = true;
      mtime_nsec = (uint32_t)nsec;
    }
  }
  return true;
}

// Fields that other does not set are left alone, so calling this for the global records and then
// for the member's own lets the member win. Texts are copied, and each object still frees its own.
void pax_fields::take_over(const pax_fields& other) {
  if (other.path) set_text(path, other.path);
  if (other.linkpath) set_text(linkpath, other.linkpath);
  if (other.uname) set_text(uname, other.uname);
  if (other.gname) set_text(gname, other.gname);
  if (other.has_size) size = other.size, has_size = true;
  if (other.has_uid) uid = other.uid, has_uid = true;
  if (other.has_gid) gid = other.gid, has_gid = true;
  if (other.has_mtime) mtime = other.mtime, mtime_nsec = other.mtime_nsec, has_mtime = true;
}

// There is no destructor, so the owner must call this. Resetting the pointers afterwards makes a
// second call harmless, where stale ones would be freed twice.
void pax_fields::clear() {
  free(path);
  free(linkpath);
  free(uname);
  free(gname);
  *this = pax_fields{};
}

// ---- Encoding.
bool ustar_fits(uint64_t value, unsigned width) { return width >= 23 || value < (uint64_t)1 << 3 * (width - 1); }

namespace {

// Writes width - 1 digits with leading zeros and a NUL: 420 in 8 bytes is "0000644". Higher digits
// are dropped without notice, so callers test ustar_fits first.
void octal(unsigned char* field, unsigned width, uint64_t value) {
  field[width - 1] = 0;
  for (unsigned i = width - 1; i-- > 0; value >>= 3) field[i] = (unsigned char)('0' + (value & 7));
}

// Adds no NUL: a shorter text relies on the block having been zeroed, and a longer one is cut at
// the width.
void put_text(unsigned char* field, size_t width, view v) {
  if (v.len) memcpy(field, v.ptr, v.len < width ? v.len : width);
}

}  // namespace

// The search goes up from len - 101, where exactly 100 bytes would follow the '/', so the shortest
// usable prefix is taken. For 130 bytes it starts at 29; a '/' at 40 gives a prefix of 40 and a
// name of 89. Beyond 256 bytes the start is past 155 and the result is -1. A '/' at 0 is not used,
// as its prefix would be empty.
int ustar_split(view name) {
  if (name.len <= 100) return 0;
  // The last '/' that leaves at most 100 bytes after it and 155 before.
  for (size_t i = name.len - 101; i < name.len && i <= 155; i++)
    if (name[i] == '/' && i > 0) return (int)i;
  return -1;
}

// Type, name and link come from the parameters; the fields of the same names in h are not read.
void ustar_encode(const ustar_header& h, char type, view name, view link, const char* user, const char* group,
                  unsigned char* block) {
  memset(block, 0, ustar_block);
  ustar_header_block& b = *(ustar_header_block*)block;
  int split = ustar_split(name);
  if (split > 0) {
    put_text(b.prefix, sizeof b.prefix, name.first((size_t)split));
    name = name.skip((size_t)split + 1);
  }
  put_text(b.name, sizeof b.name, name);
  octal(b.mode, sizeof b.mode, h.mode & 07777);
  // A number too large for its field is stored as 0, not as its low digits; write_header puts the
  // real value in a pax record.
  octal(b.uid, sizeof b.uid, ustar_fits(h.uid, 8) ? h.uid : 0);
  octal(b.gid, sizeof b.gid, ustar_fits(h.gid, 8) ? h.gid : 0);
  octal(b.size, sizeof b.size, ustar_fits(h.size, 12) ? h.size : 0);
  octal(b.mtime, sizeof b.mtime, h.mtime >= 0 && ustar_fits((uint64_t)h.mtime, 12) ? (uint64_t)h.mtime : 0);
  b.type = (unsigned char)type;
  put_text(b.link, sizeof b.link, link);
  memcpy(b.magic, "ustar", 6);
  memcpy(b.version, "00", 2);
  // One byte is held back so that the owner names keep a NUL, unlike name, link and prefix.
  if (user) put_text(b.user_name, sizeof b.user_name - 1, view(user));
  if (group) put_text(b.group_name, sizeof b.group_name - 1, view(group));
  // For other types both fields stay zero, which ustar_decode reads as having no device.
  if (type == '3' || type == '4') {
    octal(b.major, sizeof b.major, ustar_fits(h.major, 8) ? h.major : 0);
    octal(b.minor, sizeof b.minor, ustar_fits(h.minor, 8) ? h.minor : 0);
  }
  unsigned sum = 0;
  // The sum covers the whole block with this field as blanks, so it must come after every other
  // field is set.
  memset(b.checksum, ' ', sizeof b.checksum);
  for (unsigned i = 0; i < ustar_block; i++) sum += block[i];
  // Six digits and a NUL, then a blank. The sum is at most 512 * 255 = 130560, which six octal
  // digits hold.
  octal(b.checksum, 7, sum);
  b.checksum[7] = ' ';
}
