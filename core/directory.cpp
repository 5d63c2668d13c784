// The directory reader.
#include "core/directory.h"
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

bool directory::open(const char* path) {
  handle = opendir(path);
  error = handle ? 0 : errno;
  return handle != nullptr;
}

bool directory::open_at(int dir_fd, const char* name, const struct stat& st, bool follow) {
  handle = nullptr;
  int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    error = errno;
    return false;
  }
  // What was opened must be what was examined, not something put there since.
  struct stat now;
  if (fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    error = ENOENT;
  } else if (!(handle = fdopendir(fd))) {
    error = errno;
  } else {
    error = 0;
    return true;
  }
  ::close(fd);
  return false;
}

const dirent* directory::next() {
  for (;;) {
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
