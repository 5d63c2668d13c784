// The ustar header block.
#include "archive/ustar.h"
#include <stddef.h>
#include <string.h>
#include <sys/stat.h>
#include "core/tessera.h"

namespace {

[[noreturn]] void corrupted() { error_msg_and_die("corrupted octal value in tar header"); }

// A numeric field: octal digits, with blanks before and blanks or a NUL
// after them (what the common archivers write), or the base-256 form
// (first byte 10xxxxxx) for values too large for octal.
uint64_t number_field(const unsigned char* p, unsigned width) {
  const unsigned char* end = p + width;
  uint64_t value = 0;
  if ((*p & 0xc0) == 0x80) {
    value = *p++ & 0x3f;
    for (; p < end; p++) {
      if (value >> 56) corrupted();
      value = value << 8 | *p;
    }
    return value;
  }
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) p++;
  for (; p < end && *p >= '0' && *p <= '7'; p++) value = value << 3 | (*p - '0');
  while (p < end && *p == ' ') p++;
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
constexpr char skipped_types[] = "DMNSVgx";

// A text field that may fill its width without a NUL.
view field(const unsigned char* p, size_t width) {
  const void* nul = memchr(p, 0, width);
  return {(const char*)p, nul ? (size_t)((const unsigned char*)nul - p) : width};
}

}  // namespace

ustar_kind ustar_decode(const unsigned char* block, ustar_header& h) {
  const ustar_header_block& b = *(const ustar_header_block*)block;
  if (!b.name[0] && !b.prefix[0]) return ustar_end_block;
  if (memcmp(b.magic, "ustar", 5) != 0) error_msg_and_die("invalid tar magic");
  // The sum of the bytes, with the checksum field counted as blanks.
  constexpr unsigned checksum_at = offsetof(ustar_header_block, checksum);
  unsigned sum = sizeof b.checksum * ' ';
  for (unsigned i = 0; i < ustar_block; i++)
    if (i < checksum_at || i >= checksum_at + sizeof b.checksum) sum += block[i];
  text_buffer<9> stored;
  stored.add(field(b.checksum, sizeof b.checksum));
  if (number_u32_base(stored.c_str(), 8) != sum) error_msg_and_die("invalid tar header checksum");

  h.type = b.type ? (char)b.type : '0';
  h.has_device = b.major[0] != 0;
  if (h.has_device) {
    h.minor = (uint32_t)number_field(b.minor, sizeof b.minor);
    h.major = (uint32_t)number_field(b.major, sizeof b.major);
  }
  h.mtime = (b.mtime[0] & 0x80) ? 0 : (int64_t)number_field(b.mtime, sizeof b.mtime);
  h.size = number_field(b.size, sizeof b.size);
  h.gid = (uint32_t)number_field(b.gid, sizeof b.gid);
  h.uid = (uint32_t)number_field(b.uid, sizeof b.uid);
  h.mode = (uint32_t)number_field(b.mode, sizeof b.mode) & 07777;
  h.name.clear();
  h.link.clear();

  if (h.type == 'L') return ustar_long_name;
  if (h.type == 'K') return ustar_long_link;
  if (h.type && strchr(skipped_types, h.type)) return ustar_skipped;
  const type_row* row = nullptr;
  for (const type_row& t : types)
    if (t.flag == h.type) row = &t;
  if (!row) error_msg_and_die("unknown typeflag: 0x%x", (unsigned char)h.type);
  h.mode |= row->bits;
  if (!row->has_data) h.size = 0;
  h.link.add(field(b.link, sizeof b.link));
  if (b.prefix[0]) h.name.add(field(b.prefix, sizeof b.prefix)).add('/');
  h.name.add(field(b.name, sizeof b.name));
  return ustar_member;
}
