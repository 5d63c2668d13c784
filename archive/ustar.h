// The ustar header block: checks one 512-byte block and decodes its
// fields, or encodes them; and the records of pax extended headers.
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
  uint32_t mtime_nsec;     // from a pax record; 0 from the block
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
  ustar_pax,        // 'x': the data holds pax records for the next member
  ustar_pax_global, // 'g': pax records for every member after it
  ustar_skipped,    // an extension the reader does not use: skip its data
};

// Decodes a block. A bad magic, checksum or number, or an unknown type,
// ends the process with its message (through fatal_exit).
ustar_kind ustar_decode(const unsigned char* block, ustar_header& h);

// What pax records set; a record later in the archive wins. The texts
// are the owner's (malloc'd), null when not set.
struct pax_fields {
  char* path = nullptr;
  char* linkpath = nullptr;
  char* uname = nullptr;
  char* gname = nullptr;
  bool has_size = false, has_uid = false, has_gid = false, has_mtime = false;
  uint64_t size = 0;
  uint32_t uid = 0, gid = 0;
  int64_t mtime = 0;
  uint32_t mtime_nsec = 0;

  // Reads the records of an extended header's data ("LEN key=value\n"
  // each). Unknown keywords are passed over. False when a record is
  // malformed (its length, its form or its value): what came before it
  // stays set.
  bool parse(view data);
  // Takes what other sets (the global fields under the member's own).
  void take_over(const pax_fields& other);
  void clear();
};

// Encodes the fields of h (name cut at a '/' into prefix and name when
// it is longer than 100 bytes; the caller has checked that it fits) with
// the owner names given, and sets the checksum.
void ustar_encode(const ustar_header& h, char type, view name, view link, const char* user, const char* group,
                  unsigned char* block);
// Whether value fits an octal field of width bytes (with its NUL).
bool ustar_fits(uint64_t value, unsigned width);
// Splits a name of at most 256 bytes at a '/' so that it fits the prefix
// and name fields: the length of the prefix part, or -1 when no '/' can.
int ustar_split(view name);
