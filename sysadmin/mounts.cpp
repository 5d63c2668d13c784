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

// The option words, in one packed table, and what each does: the bits it
// sets, or with clear_bits the bits it clears (0: nothing).
constexpr uint32_t clear_bits = 0x80000000;
// The position of a word here is its index in mount_option_bits, so both tables must keep the same
// order. The terminator the compiler adds after the last \0 forms an empty name, which ends every
// walk over the table.
constexpr char mount_option_names[] =
    "loop\0defaults\0noauto\0sw\0swap\0_netdev\0nosuid\0suid\0dev\0nodev\0exec\0noexec\0"
    "sync\0dirsync\0async\0atime\0noatime\0diratime\0nodiratime\0mand\0nomand\0relatime\0"
    "norelatime\0loud\0bind\0move\0shared\0slave\0private\0unbindable\0rshared\0rslave\0"
    "rprivate\0runbindable\0ro\0rw\0remount\0";
constexpr uint32_t mount_option_bits[] = {
    0, 0, mount_noauto_marker, mount_swap_marker, mount_swap_marker, 0,
    MS_NOSUID, clear_bits | MS_NOSUID, clear_bits | MS_NODEV, MS_NODEV, clear_bits | MS_NOEXEC, MS_NOEXEC,
    MS_SYNCHRONOUS, MS_DIRSYNC, clear_bits | MS_SYNCHRONOUS, clear_bits | MS_NOATIME, MS_NOATIME,
    clear_bits | MS_NODIRATIME, MS_NODIRATIME, MS_MANDLOCK, clear_bits | MS_MANDLOCK, MS_RELATIME,
    clear_bits | MS_RELATIME, clear_bits | MS_SILENT, MS_BIND, MS_MOVE, MS_SHARED, MS_SLAVE, MS_PRIVATE,
    MS_UNBINDABLE, MS_SHARED | MS_REC, MS_SLAVE | MS_REC, MS_PRIVATE | MS_REC, MS_UNBINDABLE | MS_REC,
    MS_RDONLY, clear_bits | MS_RDONLY, MS_REMOUNT,
};

constexpr int count_names(const char* table) {
  int n = 0;
  for (; *table; n++)
    while (*table++) {
    }
  return n;
}
// A word added without its bits, or the reverse, stops the build here instead of shifting the
// meaning of the words after it.
static_assert(count_names(mount_option_names) == sizeof mount_option_bits / sizeof mount_option_bits[0]);
static_assert((unsigned long)MS_SILENT == (unsigned long)mount_flags_start);

// The next comma-separated item of list (empty ones included) into item,
// taking it off the list; false when the list is used up.
bool next_item(view& list, view& item) {
  // A null pointer, not a zero length, marks the end. From "ro,nosuid" the first call takes "ro"
  // and leaves "nosuid"; the second finds no comma, takes the rest and nulls the list.
  if (!list.ptr) return false;
  const char* comma = list.find(',');
  size_t n = comma ? (size_t)(comma - list.ptr) : list.len;
  item = list.first(n);
  list = comma ? list.skip(n + 1) : view{};
  return true;
}

}  // namespace

unsigned long parse_mount_options(view options, unsigned long flags, byte_string& data) {
  if (options.empty()) return flags;
  for (view item; next_item(options, item);) {
    int i = 0;
    const char* name = mount_option_names;
    // The lengths are compared first, so "no" cannot match the start of "noauto". The item is not
    // terminated at its comma, hence the bounded comparison.
    while (*name && !(item.len == strlen(name) && strncasecmp(item.ptr, name, item.len) == 0))
      name += strlen(name) + 1, i++;
    // For an unknown word i has run one past the last entry, so the bits may only be read when a
    // name was found.
    uint32_t bits = *name ? mount_option_bits[i] : 0;
    // The marker bit is masked off before clearing: "suid" clears MS_NOSUID alone. Words apply
    // from left to right, so "ro,rw" ends with MS_RDONLY clear.
    if (bits & clear_bits) flags &= ~(unsigned long)(bits & ~clear_bits);
    else flags |= bits;
    // Known words without bits, such as "loop" and "defaults", stop here too and do not reach the
    // file system's data.
    if (*name || item.empty()) continue;
    if (data.size()) data.add(',');
    data.add(item);
  }
  return flags;
}

bool has_mount_option(view options, view word) {
  for (view item; next_item(options, item);)
    if (item.equals(word)) return true;
  return false;
}

void append_mount_option(byte_string& options, view more) {
  if (!options.size()) {
    options.add(more);
    return;
  }
  // The options are searched afresh for each item, so repeats within more are dropped as well:
  // "rw,ro,rw" added to "ro" gives "ro,rw".
  for (view item; next_item(more, item);)
    if (!item.empty() && !has_mount_option(options.str(), item)) options.add(',').add(item);
}

bool match_fs_type(const char* type, const char* list) {
  if (!list) return true;
  bool negated = strncmp(list, "no", 2) == 0;
  if (negated) list += 2;
  bool found = false;
  for (view l = list, item; next_item(l, item);) found = found || item.equals(type);
  // With "noext2,ext3" the prefix negates the whole list: ext3 is found and so refused, while proc
  // is not found and matches.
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
  // A device named by the caller is the only one tried; otherwise the loop counts up from 0.
  bool given = device.path[0] != 0;
  device.reused = false;
  int result = -2;
  int saved_errno = ENXIO;
  for (int n = 0; n < 1 << 20; n++) {
    text_buffer<sizeof device.path> name;
    if (given) name.add(device.path);
    else name.addf(pattern, n);
    // The first number without a block device ends the search, with -2 rather than the -1 of a
    // device that could not be used.
    if (stat(name.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
      saved_errno = errno ? errno : ENXIO;
      result = -2;
      break;
    }
    int loop_fd = open(name.c_str(), mode);
    // The read-only mode stays for the devices tried after this one, and makes the final result 1.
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
    // Assume the device is taken: this stands when the status query succeeds but shows another
    // file or offset.
    result = -1;
    saved_errno = EBUSY;
    if (ioctl(loop_fd, LOOP_GET_STATUS64, &info) != 0) {
      if (errno == ENXIO) {
        // Free when asked; LOOP_SET_FD fails (EBUSY) when another user
        // took it meanwhile, and then the device is theirs: go on.
        if (ioctl(loop_fd, LOOP_SET_FD, file_fd) == 0) {
          info = loop_info64{};
          // The structure was just zeroed, so copying one byte less than the field keeps the name
          // terminated.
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
      device.reused = true;
    }
    close(loop_fd);
    if (result == 0) {
      if (!given) memcpy(device.path, name.c_str(), name.size() + 1);
      break;
    }
    if (given) break;
  }
  // An attached device holds its own reference to the file, so the descriptor is no longer needed.
  close(file_fd);
  if (result < 0) {
    // The closes above may have changed errno, so the recorded cause is put back for the caller.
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
