// df [-Pk] [FILESYSTEM...]: sizes of the mounted file systems, or of
// those that hold the given paths, in 1024-byte blocks (512-byte blocks
// when POSIXLY_CORRECT is set, as the header then says).
#include <mntent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include "core/tessera.h"

namespace {

constexpr const char* mounts_file = "/proc/mounts";

// The mount entry that holds path, copied into the caller's storage, or
// false. The device of interest is that of the path, or the one a block
// device node stands for.
bool find_mount(const char* path, struct mntent* found, char* storage, int size) {
  struct stat st;
  if (stat(path, &st)) return false;
  dev_t dev = S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;
  FILE* table = setmntent(mounts_file, "r");
  if (!table) return false;
  bool hit = false;
  while (!hit && getmntent_r(table, found, storage, size)) {
    if (strcmp(found->mnt_fsname, "rootfs") == 0) continue;
    struct stat other;
    hit = strcmp(found->mnt_dir, path) == 0 || strcmp(found->mnt_fsname, path) == 0 ||
          (stat(found->mnt_fsname, &other) == 0 && S_ISBLK(other.st_mode) && other.st_rdev == dev) ||
          (stat(found->mnt_dir, &other) == 0 && other.st_dev == dev);
  }
  endmntent(table);
  return hit;
}

// One line of the table; false after a reported statfs failure.
bool show(const struct mntent* m, unsigned long long unit, bool all) {
  struct statfs fs;
  if (statfs(m->mnt_dir, &fs)) {
    perror_msg("%s", m->mnt_dir);
    return false;
  }
  if ((all && fs.f_blocks == 0) || strcmp(m->mnt_fsname, "rootfs") == 0) return true;
  unsigned long long bsize = (unsigned long long)fs.f_bsize;
  auto units = [&](unsigned long long count) { return (count * bsize + unit / 2) / unit; };
  unsigned long long total = units(fs.f_blocks), used = units(fs.f_blocks - fs.f_bfree),
                     avail = units(fs.f_bavail);
  unsigned long long d = used + avail;
  unsigned percent = d ? (unsigned)((used * 100 + d / 2) / d) : 0;
  if (printf("%-20s", m->mnt_fsname) > 20) printf("\n%-20s", "");
  printf(" %9llu %9llu %9llu %3u%% %s\n", total, used, avail, percent, m->mnt_dir);
  return true;
}

}  // namespace

int df_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec df_options{"kP"};
  auto opts = parse_options<df_options>(argv);
  unsigned long long unit = getenv("POSIXLY_CORRECT") ? 512 : 1024;
  text_buffer<24> blocks;
  blocks.addf("%llu-blocks", unit);
  printf("Filesystem           %-15sUsed Available %s Mounted on\n", blocks.c_str(),
         opts.has<'P'>() ? "Capacity" : "Use%");
  int status = 0;
  struct mntent m;
  enum { storage_size = 4096 };
  char storage[storage_size];
  argv += optind;
  if (!*argv) {
    FILE* table = setmntent(mounts_file, "r");
    if (!table) perror_msg_and_die("%s", mounts_file);
    while (getmntent_r(table, &m, storage, storage_size))
      if (!show(&m, unit, true)) status = 1;
    endmntent(table);
  }
  for (; *argv; argv++) {
    if (!find_mount(*argv, &m, storage, storage_size)) {
      error_msg("%s: can't find mount point", *argv);
      status = 1;
    } else if (!show(&m, unit, false)) {
      status = 1;
    }
  }
  return status;
}
