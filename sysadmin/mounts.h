// What mount and umount share: loop devices, the mount option words and
// the file-system type lists of -t.
#pragma once
#include <stdint.h>
#include "core/growable.h"
#include "core/view.h"

// The flag word of a mount starts as MS_SILENT; the markers are bits the
// kernel ignores, so they may travel with the flags.
enum : unsigned long {
  mount_flags_start = 0x8000,          // MS_SILENT
  mount_noauto_marker = 0x20000000,    // "noauto": skipped by mount -a
  mount_swap_marker = 0x40000000,      // "sw", "swap": skipped by mount -a
  mount_propagation = 0x100000 | 0x80000 | 0x40000 | 0x20000,  // shared, slave, private, unbindable
};

// Applies the comma-separated option words to flags: known names (any
// case) set or clear their bits; the other words are appended to data,
// comma-separated, for the file system.
unsigned long parse_mount_options(view options, unsigned long flags, byte_string& data);

// Adds each comma-separated item of more that options lacks (whole items
// compared exactly), after a comma.
void append_mount_option(byte_string& options, view more);

// Whether the comma-separated options have the item word.
bool has_mount_option(view options, view word);

// mount -t and umount -t: no list matches every type; a list beginning
// with "no" matches the types it does not name.
bool match_fs_type(const char* type, const char* list);

// Attaches file at offset to a free loop device (or to the one in device,
// when it names one) and stores the device's name there. 0: attached
// read-write, 1: read-only, negative: failed (errno tells why). An already
// attached device that holds the same file (device and inode) at the same
// offset is reused, and reused says so: it is not this caller's to release.
struct loop_name {
  char path[32];
  bool reused;
};
int loop_attach(loop_name& device, const char* file, uint64_t offset);
// Releases a loop device: 0, or -1 with errno; 1 when it cannot be opened.
int loop_detach(const char* device);
