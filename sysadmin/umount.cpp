// umount: detaches file systems named by mount point or device (every
// mount of a device, newest first), or the newest of the types given
// with -t; can force (-f), detach lazily (-l), remount a busy one
// read-only (-r) and release its loop device (-d).
#include <errno.h>
#include <limits.h>
#include <mntent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include "core/tessera.h"
#include "sysadmin/mounts.h"

namespace {

struct mounted {
  char* dir;
  char* device;
  mounted* next;  // the one mounted before it
};

// The file systems of /proc/mounts whose type matches the list, newest
// first.
mounted* read_mounted(const char* types) {
  mounted* list = nullptr;
  FILE* table = setmntent("/proc/mounts", "r");
  if (!table) return nullptr;
  char line[4096];
  struct mntent m;
  while (getmntent_r(table, &m, line, sizeof line)) {
    if (!match_fs_type(m.mnt_type, types)) continue;
    mounted* node = (mounted*)xmalloc(sizeof(mounted));
    *node = {xstrdup(m.mnt_dir), xstrdup(m.mnt_fsname), list};
    list = node;
  }
  endmntent(table);
  return list;
}

// The first node from m on whose device is the text.
mounted* next_of_device(mounted* m, const char* device) {
  while (m && strcmp(m->device, device) != 0) m = m->next;
  return m;
}

}  // namespace

int umount_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec umount_options{"fldnravdt:i"};
  char* types = nullptr;
  auto opts = parse_options<umount_options>(argv, &types);
  int force = opts.has<'l'>() ? MNT_DETACH : opts.has<'f'>() ? MNT_FORCE : 0;
  mounted* list = read_mounted(types);
  char** operand = argv + optind;
  if (!types && !*operand) print_usage_and_exit();

  int status = 0;
  mounted* node = types ? list : nullptr;
  // What the unmounted node was looked up by: the resolved operand, or
  // the mount point of -t's node. Every further mount of a device with
  // that name goes too.
  char key[PATH_MAX];
  if (node) snprintf(key, sizeof key, "%s", node->dir);
  while (true) {
    const char* path;
    if (node) {
      path = node->dir;
    } else {
      if (!*operand) break;
      const char* arg = *operand++;
      if (!realpath(arg, key)) snprintf(key, sizeof key, "%s", arg);
      for (node = list; node; node = node->next)
        if (strcmp(node->dir, key) == 0 || strcmp(node->device, key) == 0) break;
      path = node ? node->dir : arg;
    }

    int r = umount(path);
    if (r != 0 && force) r = umount2(path, force);
    if (r != 0) {
      if (opts.has<'r'>() && errno == EBUSY && node) {
        if (mount(node->device, path, nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0) {
          error_msg("%s busy - remounted read-only", node->device);
        } else {
          error_msg("can't remount %s read-only", node->device);
          status = 1;
        }
      } else {
        perror_msg("can't %sumount %s", force ? "forcibly " : "", path);
        status = 1;
      }
    } else if (opts.has<'d'>() && node) {
      loop_detach(node->device);
    }
    if (node) node = next_of_device(node->next, key);
  }
  while (list) {
    mounted* next = list->next;
    free(list->dir);
    free(list->device);
    free(list);
    list = next;
  }
  return status;
}
