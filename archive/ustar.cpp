// The ustar header block.
#include "archive/ustar.h"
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

ustar_kind ustar_decode(const unsigned char* b, ustar_header& h) {
  if (!b[0] && !b[345]) return ustar_end_block;
  if (strncmp((const char*)b + 257, "ustar", 5) != 0) error_msg_and_die("invalid tar magic");
  unsigned sum = 8 * ' ';
  for (unsigned i = 0; i < ustar_block; i++)
    if (i < 148 || i >= 156) sum += b[i];
  text_buffer<9> stored;
  stored.add(field(b + 148, 8));
  if (number_u32_base(stored.c_str(), 8) != sum) error_msg_and_die("invalid tar header checksum");

  h.type = b[156] ? (char)b[156] : '0';
  h.has_device = b[329] != 0;
  if (h.has_device) {
    h.minor = (uint32_t)number_field(b + 337, 8);
    h.major = (uint32_t)number_field(b + 329, 8);
  }
  h.mtime = (b[136] & 0x80) ? 0 : (int64_t)number_field(b + 136, 12);
  h.size = number_field(b + 124, 12);
  h.gid = (uint32_t)number_field(b + 116, 8);
  h.uid = (uint32_t)number_field(b + 108, 8);
  h.mode = (uint32_t)number_field(b + 100, 8) & 07777;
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
  h.link.add(field(b + 157, 100));
  if (b[345]) h.name.add(field(b + 345, 155)).add('/');
  h.name.add(field(b, 100));
  return ustar_member;
}
