// du [-aHLdclsxk] [FILE]...: disk usage of trees in 1024-byte units,
// each file with several links counted once per operand (unless -l).
// Members are examined through their directory's descriptor (fstatat),
// so a deep tree costs no path walk per file.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/tessera.h"
#include "core/walk.h"

namespace {

struct du_state {
  bool all, count_links, one_fs;
  int max_depth;     // directories deeper than this are not printed; -1: no limit
  int follow_depth;  // links are followed at depths below this
  dev_t dev;         // of the current operand, for -x
  int status;
};
du_state du;

void print_size(unsigned long long blocks, const char* path) {
  printf("%llu\t%s\n", (blocks + 1) / 2, path);
}

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]));
}

// The size of what name in dir_fd is, in 512-byte blocks. path names it
// for messages and output; members' names are added to it and taken off
// again.
unsigned long long du_size(int dir_fd, const char* name, byte_string& path_text, int depth) {
  const char* path = path_text.c_str();
  struct stat st;
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW)) {
    perror_msg("%s", path);
    du.status = 1;
    return 0;
  }
  if (du.one_fs) {
    if (depth == 0) du.dev = st.st_dev;
    else if (st.st_dev != du.dev) return 0;
  }
  if (S_ISLNK(st.st_mode) && depth < du.follow_depth && fstatat(dir_fd, name, &st, 0)) {
    perror_msg("%s", path);
    du.status = 1;
    return 0;
  }
  if (!du.count_links && st.st_nlink > 1) {
    if (inode_seen(st)) return 0;
    inode_remember(st, nullptr);
  }
  unsigned long long size = (unsigned long long)st.st_blocks;
  if (S_ISDIR(st.st_mode)) {
    int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
      if (fd >= 0) close(fd);
      perror_msg("can't open '%s'", path);
      du.status = 1;
      return size;
    }
    size_t keep = path_text.size();
    bool slash = keep && path[keep - 1] != '/';
    while (struct dirent* member = readdir(dir)) {
      if (is_dot_or_dotdot(member->d_name)) continue;
      path_text.shorten(keep);
      if (slash) path_text.add('/');
      path_text.add(member->d_name);
      size += du_size(fd, member->d_name, path_text, depth + 1);
    }
    closedir(dir);
    path_text.shorten(keep);
    path = path_text.c_str();
  } else if (depth > 0 && !du.all) {
    return size;
  }
  if (du.max_depth < 0 || depth <= du.max_depth) print_size(size, path);
  return size;
}

}  // namespace

int du_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec du_options{"aHkLsxd:lc", "H-L:L-H:s-d:d-s:d+"};
  int depth = -1;
  auto opts = parse_options<du_options>(argv, &depth);
  du.all = opts.has<'a'>();
  du.count_links = opts.has<'l'>();
  du.one_fs = opts.has<'x'>();
  du.max_depth = opts.has<'s'>() ? 0 : opts.has<'d'>() ? depth : -1;
  // -H follows the operands only, -L every link.
  du.follow_depth = opts.has<'L'>() ? INT32_MAX : opts.has<'H'>() ? 1 : 0;
  argv += optind;
  static char dot[] = ".";
  static char* here[] = {dot, nullptr};
  if (!*argv) {
    argv = here;
    if (du.follow_depth == 1) du.follow_depth = 0;
  }
  unsigned long long total = 0;
  byte_string path;
  for (; *argv; argv++) {
    path.clear();
    path.add(*argv);
    total += du_size(AT_FDCWD, *argv, path, 0);
    inode_forget_all();
  }
  path.release();
  if (opts.has<'c'>()) print_size(total, "total");
  return du.status;
}
