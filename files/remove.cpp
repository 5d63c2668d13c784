// remove_file: one file or a whole tree. A tree is read through
// descriptors of its directories, each opened with O_NOFOLLOW and checked
// against what was examined, and its members are removed relative to
// them, so a rename during the removal cannot lead it elsewhere.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/tessera.h"
#include "files/copy.h"

namespace {

struct remove_job {
  unsigned flags;
  bool may_ask;       // unwritable files bring a question: no -f, a terminal on input
  byte_string path;   // for messages and questions: grows by a name per level
};

int remove_at(remove_job& job, int dir_fd, const char* name);

// A question before removing (or descending into) what name is, when -i
// is given or it is unwritable and questions may be asked.
bool declined(remove_job& job, int dir_fd, const char* name, bool is_link, const char* question) {
  bool ask = (job.flags & remove_interactive) ||
             (job.may_ask && !is_link && faccessat(dir_fd, name, W_OK, 0) != 0);
  return ask && !ask_about(question, job.path.c_str());
}

int remove_directory(remove_job& job, int dir_fd, const char* name, const struct stat& st) {
  if (!(job.flags & remove_recurse)) {
    error_msg("%s: is a directory", job.path.c_str());
    return -1;
  }
  if (declined(job, dir_fd, name, false, "descend into directory")) return 0;
  int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat now;
  if (fd >= 0 && (fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
    close(fd);  // something else is there now
    fd = -1;
    errno = ENOENT;
  }
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (!dir) {
    if (fd >= 0) close(fd);
    perror_msg("can't open '%s'", job.path.c_str());
    return -1;
  }
  // Without questions, what readdir says is no directory is unlinked
  // at once; anything refused that way is examined first.
  bool quick = !(job.flags & remove_interactive) && !job.may_ask;
  int result = 0;
  size_t keep = job.path.size();
  for (;;) {
    errno = 0;
    struct dirent* member = readdir(dir);
    if (!member) break;
    const char* m = member->d_name;
    if (m[0] == '.' && (!m[1] || (m[1] == '.' && !m[2]))) continue;
    if (quick && member->d_type != DT_DIR && member->d_type != DT_UNKNOWN &&
        unlinkat(dirfd(dir), m, 0) == 0)
      continue;
    if (keep && job.path.data[keep - 1] != '/') job.path.add('/');
    job.path.add(m);
    if (remove_at(job, dirfd(dir), m) < 0) result = -1;
    job.path.shorten(keep);
  }
  if (errno) {
    perror_msg("can't open '%s'", job.path.c_str());
    result = -1;
  }
  if (closedir(dir) != 0) {
    perror_msg("cannot close '%s'", job.path.c_str());
    return -1;
  }
  if ((job.flags & remove_interactive) && !ask_about("remove directory", job.path.c_str())) return result;
  if (unlinkat(dir_fd, name, AT_REMOVEDIR) != 0) {
    perror_msg("cannot remove '%s'", job.path.c_str());
    return -1;
  }
  return result;
}

// What name is in dir_fd; job.path names it for messages.
int remove_at(remove_job& job, int dir_fd, const char* name) {
  struct stat st;
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      if (job.flags & remove_force) return 0;
      perror_msg("cannot remove '%s'", job.path.c_str());
    } else {
      perror_msg("cannot stat '%s'", job.path.c_str());
    }
    return -1;
  }
  if (S_ISDIR(st.st_mode)) return remove_directory(job, dir_fd, name, st);
  if (declined(job, dir_fd, name, S_ISLNK(st.st_mode), "remove")) return 0;
  if (unlinkat(dir_fd, name, 0) != 0) {
    if (errno == ENOENT && (job.flags & remove_force)) return 0;
    perror_msg("cannot remove '%s'", job.path.c_str());
    return -1;
  }
  return 0;
}

}  // namespace

int remove_file(const char* path, unsigned flags) {
  remove_job job{flags, !(flags & remove_force) && isatty(0), {}};
  job.path.add(path);
  int result = remove_at(job, AT_FDCWD, path);
  job.path.release();
  return result;
}
