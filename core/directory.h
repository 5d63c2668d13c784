// Reading one directory: its members in the order the file system gives
// them, each with the type the directory records. The one place that
// reads directories; the tree walk (core/walk.h) is built on it.
//
//   directory d;
//   if (!d.open(path)) perror_msg("can't open '%s'", path);
//   while (const dirent* m = d.next()) puts(m->d_name);
//   if (d.error) ...;  // a read failed part way
//   d.close();
#pragma once
#include <dirent.h>
#include <sys/stat.h>

// "." and "..", the members every directory has.
constexpr bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]));
}

// The descriptor of name in dir_fd opened as a directory, which must
// still be the directory examined as st: a symbolic link is not followed
// unless follow, and anything put in its place since fails with ENOENT.
// -1 (errno set) when it cannot be opened.
int open_directory_at(int dir_fd, const char* name, const struct stat& st, bool follow);

struct directory {
  DIR* handle = nullptr;
  int error = 0;           // errno of the failed open or read; 0 when none
  bool with_dots = false;  // also hand out "." and ".."

  // false (error set) when path cannot be opened as a directory.
  bool open(const char* path);
  // name in dir_fd, as open_directory_at opens it.
  bool open_at(int dir_fd, const char* name, const struct stat& st, bool follow);
  // The next member: its d_name, and its d_type (DT_DIR, DT_REG, ...;
  // DT_UNKNOWN when the file system does not say), valid until the next
  // call. Null at the end, or when a read fails (error set).
  const dirent* next();
  // The directory's descriptor, for calls relative to it.
  int fd() const { return dirfd(handle); }
  void close();
};
