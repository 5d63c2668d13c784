// umount: detaches file systems named by mount point or device (every
// mount of a device, newest first), the newest of the types given with -t,
// or with -a all of them (those of -t's types, or all but the kernel's own
// interfaces), newest first; can force (-f), detach lazily (-l), remount a
// busy one read-only (-r) and release its loop device (-d).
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

// The kernel's own interfaces, which umount -a leaves mounted without -t:
// they hold no data, and the shutdown still needs /proc and /dev. rootfs,
// the root of an initramfs, can never be unmounted.
constexpr char kernel_file_systems[] =
    "rootfs\0proc\0sysfs\0devtmpfs\0devpts\0devfs\0rpc_pipefs\0nfsd\0cgroup\0cgroup2\0debugfs\0tracefs\0"
    "securityfs\0pstore\0bpf\0configfs\0fusectl\0binfmt_misc\0mqueue\0hugetlbfs\0efivarfs\0selinuxfs\0";

// The file systems of /proc/mounts whose type matches the list (with
// skip_kernel's, not one of the kernel's own), newest first; false when
// the table cannot be read.
bool read_mounted(mounted*& list, const char* types, bool skip_kernel) {
  list = nullptr;
  FILE* table = setmntent("/proc/mounts", "r");
  if (!table) return false;
  char line[4096];
  struct mntent m;
  while (getmntent_r(table, &m, line, sizeof line)) {
    if (!match_fs_type(m.mnt_type, types)) continue;
    if (skip_kernel && index_in_strings(kernel_file_systems, m.mnt_type) >= 0) continue;
    mounted* node = (mounted*)xmalloc(sizeof(mounted));
    *node = {xstrdup(m.mnt_dir), xstrdup(m.mnt_fsname), list};
    list = node;
  }
  endmntent(table);
  return true;
}

// The first node from m on whose device is the text.
mounted* next_of_device(mounted* m, const char* device) {
  while (m && strcmp(m->device, device) != 0) m = m->next;
  return m;
}

struct unmount_request {
  int force;          // MNT_DETACH, MNT_FORCE or 0
  bool remount_busy;  // -r
  bool release_loop;  // -d
};

// Unmounts path (node: its entry in /proc/mounts, if known); a busy one
// is remounted read-only with -r. Returns 1 after a failure, else 0.
int unmount(const char* path, const mounted* node, unmount_request how) {
  int r = umount(path);
  if (r != 0 && how.force) r = umount2(path, how.force);
  if (r == 0) {
    if (how.release_loop && node) loop_detach(node->device);
    return 0;
  }
  if (how.remount_busy && errno == EBUSY && node) {
    if (mount(node->device, path, nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0) {
      error_msg("%s busy - remounted read-only", node->device);
      return 0;
    }
    error_msg("can't remount %s read-only", node->device);
    return 1;
  }
  perror_msg("can't %sumount %s", how.force ? "forcibly " : "", path);
  return 1;
}

}  // namespace

int umount_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec umount_options{"fldnravdt:i"};
  char* types = nullptr;
  auto opts = parse_options<umount_options>(argv, &types);
  unmount_request how{opts.has<'l'>() ? MNT_DETACH : opts.has<'f'>() ? MNT_FORCE : 0, opts.has<'r'>(),
                      opts.has<'d'>()};
  char** operand = argv + optind;
  bool all = opts.has<'a'>();
  if (all ? *operand != nullptr : !types && !*operand) print_usage_and_exit();
  mounted* list;
  bool readable = read_mounted(list, types, all && !types);

  int status = 0;
  if (all) {
    // Newest first: what is mounted on top of another goes before it.
    if (!readable) {
      perror_msg("can't read %s", "/proc/mounts");
      status = 1;
    }
    for (mounted* node = list; node; node = node->next) status |= unmount(node->dir, node, how);
  } else {
    mounted* node = types ? list : nullptr;
    // What the unmounted node was looked up by: the resolved operand, or
    // the mount point of -t's node. Every further mount of a device with
    // that name goes too.
    char key[PATH_MAX];
    if (node) snprintf(key, sizeof key, "%s", node->dir);
    for (;;) {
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
      status |= unmount(path, node, how);
      if (node) node = next_of_device(node->next, key);
    }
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
