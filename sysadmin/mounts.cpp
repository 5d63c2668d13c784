// Loop devices, mount option words and type lists, for mount and umount.
#include "sysadmin/mounts.h"
#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/text.h"

namespace {

enum mount_action : uint8_t { no_action, set_bits, clear_bits };
struct mount_option {
  char name[12];
  mount_action action;
  uint32_t bits;
};

constexpr mount_option mount_options[] = {
    {"loop", no_action, 0},
    {"defaults", no_action, 0},
    {"noauto", set_bits, mount_noauto_marker},
    {"sw", set_bits, mount_swap_marker},
    {"swap", set_bits, mount_swap_marker},
    {"_netdev", no_action, 0},
    {"nosuid", set_bits, MS_NOSUID},
    {"suid", clear_bits, MS_NOSUID},
    {"dev", clear_bits, MS_NODEV},
    {"nodev", set_bits, MS_NODEV},
    {"exec", clear_bits, MS_NOEXEC},
    {"noexec", set_bits, MS_NOEXEC},
    {"sync", set_bits, MS_SYNCHRONOUS},
    {"dirsync", set_bits, MS_DIRSYNC},
    {"async", clear_bits, MS_SYNCHRONOUS},
    {"atime", clear_bits, MS_NOATIME},
    {"noatime", set_bits, MS_NOATIME},
    {"diratime", clear_bits, MS_NODIRATIME},
    {"nodiratime", set_bits, MS_NODIRATIME},
    {"mand", set_bits, MS_MANDLOCK},
    {"nomand", clear_bits, MS_MANDLOCK},
    {"relatime", set_bits, MS_RELATIME},
    {"norelatime", clear_bits, MS_RELATIME},
    {"loud", clear_bits, MS_SILENT},
    {"bind", set_bits, MS_BIND},
    {"move", set_bits, MS_MOVE},
    {"shared", set_bits, MS_SHARED},
    {"slave", set_bits, MS_SLAVE},
    {"private", set_bits, MS_PRIVATE},
    {"unbindable", set_bits, MS_UNBINDABLE},
    {"rshared", set_bits, MS_SHARED | MS_REC},
    {"rslave", set_bits, MS_SLAVE | MS_REC},
    {"rprivate", set_bits, MS_PRIVATE | MS_REC},
    {"runbindable", set_bits, MS_UNBINDABLE | MS_REC},
    {"ro", set_bits, MS_RDONLY},
    {"rw", clear_bits, MS_RDONLY},
    {"remount", set_bits, MS_REMOUNT},
};
static_assert((unsigned long)MS_SILENT == (unsigned long)mount_flags_start);

// Calls f with each comma-separated item of list (empty ones included).
template <class F>
void for_each_item(view list, F f) {
  while (true) {
    const char* comma = list.find(',');
    size_t n = comma ? (size_t)(comma - list.ptr) : list.len;
    f(list.first(n));
    if (!comma) return;
    list = list.skip(n + 1);
  }
}

}  // namespace

unsigned long parse_mount_options(view options, unsigned long flags, byte_string& data) {
  if (options.empty()) return flags;
  for_each_item(options, [&](view item) {
    for (const mount_option& o : mount_options) {
      if (item.len == strlen(o.name) && strncasecmp(item.ptr, o.name, item.len) == 0) {
        if (o.action == set_bits) flags |= o.bits;
        if (o.action == clear_bits) flags &= ~(unsigned long)o.bits;
        return;
      }
    }
    if (item.empty()) return;
    if (data.size()) data.add(',');
    data.add(item);
  });
  return flags;
}

bool has_mount_option(view options, view word) {
  bool found = false;
  for_each_item(options, [&](view item) { found = found || item.equals(word); });
  return found;
}

void append_mount_option(byte_string& options, view more) {
  if (!options.size()) {
    options.add(more);
    return;
  }
  for_each_item(more, [&](view item) {
    if (item.empty() || has_mount_option(options.str(), item)) return;
    options.add(',').add(item);
  });
}

bool match_fs_type(const char* type, const char* list) {
  if (!list) return true;
  bool negated = strncmp(list, "no", 2) == 0;
  if (negated) list += 2;
  size_t len = strlen(type);
  bool found = false;
  for_each_item(list, [&](view item) {
    found = found || (item.len == len && memcmp(item.ptr, type, len) == 0);
  });
  return found != negated;
}

int loop_attach(loop_name& device, const char* file, uint64_t offset) {
  int mode = O_RDWR;
  int file_fd = open(file, O_RDWR);
  if (file_fd < 0) {
    mode = O_RDONLY;
    file_fd = open(file, O_RDONLY);
    if (file_fd < 0) return -errno;
  }
  struct stat file_stat;
  if (fstat(file_fd, &file_stat) != 0) {
    int saved = errno;
    close(file_fd);
    return -saved;
  }
  // The loop devices are /dev/loop/N, or /dev/loopN where that folder
  // does not exist (today's layout).
  struct stat st;
  const char* pattern = stat("/dev/loop", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/loop/%d" : "/dev/loop%d";
  bool given = device.path[0] != 0;
  int result = -2;
  int saved_errno = ENXIO;
  for (int n = 0; n < 1 << 20; n++) {
    text_buffer<sizeof device.path> name;
    if (given) name.add(device.path);
    else name.addf(pattern, n);
    if (stat(name.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
      saved_errno = errno ? errno : ENXIO;
      result = -2;
      break;
    }
    int loop_fd = open(name.c_str(), mode);
    if (loop_fd < 0 && errno == EROFS) {
      mode = O_RDONLY;
      loop_fd = open(name.c_str(), mode);
    }
    if (loop_fd < 0) {
      saved_errno = errno;
      result = -1;
      if (given) break;
      continue;
    }
    loop_info64 info{};
    result = -1;
    saved_errno = EBUSY;
    if (ioctl(loop_fd, LOOP_GET_STATUS64, &info) != 0) {
      if (errno == ENXIO) {
        // Free when asked; LOOP_SET_FD fails (EBUSY) when another user
        // took it meanwhile, and then the device is theirs: go on.
        if (ioctl(loop_fd, LOOP_SET_FD, file_fd) == 0) {
          info = loop_info64{};
          strncpy((char*)info.lo_file_name, file, LO_NAME_SIZE - 1);
          info.lo_offset = offset;
          if (ioctl(loop_fd, LOOP_SET_STATUS64, &info) == 0) {
            result = 0;
          } else {
            saved_errno = errno;
            ioctl(loop_fd, LOOP_CLR_FD, 0);  // ours: set just now
          }
        } else {
          saved_errno = errno;
        }
      } else {
        saved_errno = errno;
      }
    } else if (info.lo_device == file_stat.st_dev && info.lo_inode == file_stat.st_ino &&
               info.lo_offset == offset) {
      result = 0;  // the same file at the same offset: reuse it
    }
    close(loop_fd);
    if (result == 0) {
      if (!given) memcpy(device.path, name.c_str(), name.size() + 1);
      break;
    }
    if (given) break;
  }
  close(file_fd);
  if (result < 0) {
    errno = saved_errno;
    return result;
  }
  return mode == O_RDONLY;
}

int loop_detach(const char* device) {
  int fd = open(device, O_RDONLY);
  if (fd < 0) return 1;
  int r = ioctl(fd, LOOP_CLR_FD, 0);
  int saved = errno;
  close(fd);
  errno = saved;
  return r;
}
