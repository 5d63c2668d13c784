// df [-ahkPT] [-t TYPE] [FILESYSTEM...]: sizes of the mounted file
// systems, or of those that hold the given paths, in 1024-byte blocks
// (512-byte blocks when POSIXLY_CORRECT is set, as the header then says;
// -h in the human form). -T shows each one's type, -t TYPE only those of
// that type, -a also those of no size.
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

struct df_options {
  unsigned long long unit;
  bool human, types;
  char* only_type;  // -t, or null
};

// One line of the table; false after a reported statfs failure.
bool show(const struct mntent* m, const df_options& o, bool skip_empty) {
  if (o.only_type && strcmp(m->mnt_type, o.only_type) != 0) return true;
  struct statfs fs;
  if (statfs(m->mnt_dir, &fs)) {
    perror_msg("%s", m->mnt_dir);
    return false;
  }
  if (skip_empty && (fs.f_blocks == 0 || strcmp(m->mnt_fsname, "rootfs") == 0)) return true;
  unsigned long long bsize = (unsigned long long)fs.f_bsize;
  unsigned long long counts[3] = {fs.f_blocks, fs.f_blocks - fs.f_bfree, fs.f_bavail};  // total, used, free
  text_buffer<24> figures[3];
  for (int i = 0; i < 3; i++) {
    if (o.human) {
      add_human_size(figures[i], counts[i] * bsize);
    } else {
      counts[i] = (counts[i] * bsize + o.unit / 2) / o.unit;
      figures[i].add_decimal((int64_t)counts[i]);
    }
  }
  unsigned long long d = counts[1] + counts[2];
  unsigned percent = d ? (unsigned)((counts[1] * 100 + d / 2) / d) : 0;
  if (printf("%-20s", m->mnt_fsname) > 20) printf("\n%-20s", "");
  if (o.types) printf(" %-10s", m->mnt_type);
  printf(" %9s %9s %9s %3u%% %s\n", figures[0].c_str(), figures[1].c_str(), figures[2].c_str(), percent, m->mnt_dir);
  return true;
}

}  // namespace

int df_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec df_spec{"ahkPTt:"};
  df_options o{};
  auto opts = parse_options<df_spec>(argv, &o.only_type);
  o.unit = getenv("POSIXLY_CORRECT") ? 512 : 1024;
  o.human = opts.has<'h'>();
  o.types = opts.has<'T'>();
  const char* use = opts.has<'P'>() ? "Capacity" : "Use%";
  printf("%-20s", "Filesystem");
  if (o.types) printf(" %-10s", "Type");
  if (o.human) {
    printf(" %9s %9s %9s %s Mounted on\n", "Size", "Used", "Available", use);
  } else {
    text_buffer<24> blocks;
    blocks.addf("%llu-blocks", o.unit);
    printf(" %-15sUsed Available %s Mounted on\n", blocks.c_str(), use);
  }
  int status = 0;
  struct mntent m;
  enum { storage_size = 4096 };
  char storage[storage_size];
  argv += optind;
  if (!*argv) {
    FILE* table = setmntent(mounts_file, "r");
    if (!table) perror_msg_and_die("%s", mounts_file);
    while (getmntent_r(table, &m, storage, storage_size))
      if (!show(&m, o, !opts.has<'a'>())) status = 1;
    endmntent(table);
  }
  for (; *argv; argv++) {
    if (!find_mount(*argv, &m, storage, storage_size)) {
      error_msg("%s: can't find mount point", *argv);
      status = 1;
    } else if (!show(&m, o, false)) {
      status = 1;
    }
  }
  return status;
}
