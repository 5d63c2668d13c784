// The ustar header block: checks one 512-byte block and decodes its fields.
#pragma once
#include <stdint.h>
#include "core/text.h"

enum : unsigned { ustar_block = 512 };

// The header block as stored: text fields that may fill their width
// without a NUL, numbers in octal text (or base 256, see ustar.cpp).
struct ustar_header_block {
  unsigned char name[100];
  unsigned char mode[8];
  unsigned char uid[8];
  unsigned char gid[8];
  unsigned char size[12];
  unsigned char mtime[12];
  unsigned char checksum[8];
  unsigned char type;
  unsigned char link[100];
  unsigned char magic[6];  // "ustar" and a NUL, or "ustar " of old GNU archives
  unsigned char version[2];
  unsigned char user_name[32];
  unsigned char group_name[32];
  unsigned char major[8];
  unsigned char minor[8];
  unsigned char prefix[155];
  unsigned char unused[12];
};
static_assert(sizeof(ustar_header_block) == ustar_block);

struct ustar_header {
  char type;               // the type flag, NUL read as '0'
  uint32_t mode;           // the low 12 bits, plus the file type bits of the type
  uint32_t uid, gid;
  uint64_t size;           // 0 for the types that carry no data
  int64_t mtime;
  bool has_device;         // devmajor was not empty
  uint32_t major, minor;
  text_buffer<257> name;   // the prefix, '/' and the name (the prefix when not empty)
  text_buffer<101> link;   // the link name
};

enum ustar_kind {
  ustar_end_block,  // name and prefix both empty
  ustar_member,     // a file, link, directory, device or fifo
  ustar_long_name,  // 'L': the data is the next member's name
  ustar_long_link,  // 'K': the data is the next member's link target
  ustar_skipped,    // an extension the reader does not use: skip its data
};

// Decodes a block. A bad magic, checksum or number, or an unknown type,
// ends the process with its message (through fatal_exit).
ustar_kind ustar_decode(const unsigned char* block, ustar_header& h);
