// The mount option words, the option string that mount builds, the -t
// type lists, and fstab lines as mount -a reads and filters them.
//
// Input: NUL-separated fields: an option list, a list to add to it, a
// type list, then an fstab file. Every option list is parsed into flags
// and the data string for the file system; the lists' items must survive
// the adding; each fstab entry goes through the -a filters.
#include <mntent.h>
#include <stdio.h>
#include "core/growable.h"
#include "sysadmin/mounts.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_fields f;
  if (!split_fields(&f, data, size)) return 0;
  if (f.count < 4) {
    free_fields(&f);
    return 0;
  }
  const char *options = f.field[1], *more = f.field[2], *types = f.field[3];
  // The fstab is everything after the third NUL.
  const char* fstab = f.field[4];
  size_t fstab_size = size - (size_t)(fstab - f.copy);

  byte_string unknown;
  parse_mount_options(options, 0x8000, unknown);
  FUZZ_CHECK(unknown.size() <= strlen(options));
  unknown.release();

  byte_string joined;
  joined.add(options);
  append_mount_option(joined, more);
  FUZZ_CHECK(joined.str().starts_with(options));
  // Every non-empty item of the added list is now an item of the whole.
  for (const char* item = more; *item;) {
    const char* comma = strchr(item, ',');
    size_t n = comma ? (size_t)(comma - item) : strlen(item);
    if (n) FUZZ_CHECK(has_mount_option(joined.str(), view(item, n)));
    item += n + (comma != nullptr);
  }
  joined.release();

  FILE* table = fmemopen((void*)fstab, fstab_size ? fstab_size : 1, "r");
  if (table) {
    char line[4096];
    struct mntent m;
    while (getmntent_r(table, &m, line, sizeof line)) {
      match_fs_type(m.mnt_type, types);
      match_fs_type(m.mnt_type, nullptr);
      byte_string entry_data;
      parse_mount_options(m.mnt_opts, 0x8000, entry_data);
      entry_data.release();
    }
    fclose(table);
  }
  free_fields(&f);
  return 0;
}
