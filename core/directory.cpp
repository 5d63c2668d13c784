// The directory reader.
#include "core/directory.h"
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

// Opens a directory by path or relative to a descriptor, then hands out its members one by one
// until next() returns null. The stream in handle is shared by the calls, so an open must succeed
// before next(), and close() ends the use.
bool directory::open(const char* path) {
  handle = opendir(path);
  error = handle ? 0 : errno;
  return handle != nullptr;
}

int open_directory_at(int dir_fd, const char* name, const struct stat& st, bool follow) {
  int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return -1;
  // What was opened must be what was examined, not something put there since.
  struct stat now;
  // Device and inode number together identify a file.
  if (fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) return fd;
  ::close(fd);
  errno = ENOENT;
  return -1;
}

bool directory::open_at(int dir_fd, const char* name, const struct stat& st, bool follow) {
  handle = nullptr;
  int fd = open_directory_at(dir_fd, name, st, follow);
  // On success the stream owns fd and closedir closes it; on failure fd is still ours to close.
  if (fd >= 0 && !(handle = fdopendir(fd))) {
    error = errno;
    ::close(fd);
    return false;
  }
  error = fd < 0 ? errno : 0;
  return handle != nullptr;
}

const dirent* directory::next() {
  for (;;) {
    // readdir returns null both at the end and on failure; only errno, cleared first, tells them
    // apart.
    errno = 0;
    const dirent* e = readdir(handle);
    if (!e) error = errno;
    if (!e || with_dots || !is_dot_or_dotdot(e->d_name)) return e;
  }
}

void directory::close() {
  if (handle) closedir(handle);
  handle = nullptr;
}
