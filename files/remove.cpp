// remove_file: one file or a whole tree, as actions of the tree walk: a
// directory's members are removed through its descriptor, opened without
// following a link and checked against what was examined, so a rename
// during the removal cannot lead it elsewhere.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/tessera.h"
#include "files/copy.h"

namespace {

struct remove_job {
  unsigned flags;
  bool may_ask;  // unwritable files bring a question: no -f, a terminal on input
};

// A question before removing (or descending into) what e is, when -i is
// given or it is unwritable and questions may be asked.
bool declined(const remove_job& job, const walk_entry& e, bool is_link, const char* question) {
  bool ask = (job.flags & remove_interactive) ||
             (job.may_ask && !is_link && faccessat(e.dir_fd, e.name, W_OK, 0) != 0);
  return ask && !ask_about(question, e.path);
}

int remove_other(const walk_entry& e, void* user) {
  const remove_job& job = *(const remove_job*)user;
  // Unexamined (no questions are asked): unlinked at once.
  if (e.st && declined(job, e, S_ISLNK(e.st->st_mode), "remove")) return walk_done;
  if (unlinkat(e.dir_fd, e.name, 0) != 0) {
    if (errno == ENOENT && (job.flags & remove_force)) return walk_done;
    perror_msg("cannot remove '%s'", e.path);
    return walk_failed;
  }
  return walk_done;
}

int remove_directory(const walk_entry& e, void* user) {
  const remove_job& job = *(const remove_job*)user;
  if (e.visit == walk_visit::directory) {
    if (!(job.flags & remove_recurse)) {
      error_msg("%s: is a directory", e.path);
      return walk_failed;
    }
    return declined(job, e, false, "descend into directory") ? walk_no_descend : walk_done;
  }
  if ((job.flags & remove_interactive) && !ask_about("remove directory", e.path)) return walk_done;
  if (unlinkat(e.dir_fd, e.name, AT_REMOVEDIR) != 0) {
    perror_msg("cannot remove '%s'", e.path);
    return walk_failed;
  }
  return walk_done;
}

int remove_failed(const walk_entry& e, void* user) {
  const remove_job& job = *(const remove_job*)user;
  if (e.visit != walk_visit::not_examined) {
    perror_msg("can't open '%s'", e.path);
  } else if (errno != ENOENT) {
    perror_msg("cannot stat '%s'", e.path);
  } else {
    if (job.flags & remove_force) return walk_done;
    perror_msg("cannot remove '%s'", e.path);
  }
  return walk_failed;
}

}  // namespace

int remove_file(const char* path, unsigned flags) {
  remove_job job{flags, !(flags & remove_force) && isatty(0)};
  unsigned walk_flags = 0;
  if (flags & remove_recurse) walk_flags = walk_recurse | walk_dir_before | walk_dir_after;
  // Without questions, what a directory records as no directory needs
  // no examination before its unlink.
  if (!(flags & remove_interactive) && !job.may_ask) walk_flags |= walk_no_stat;
  return walk_tree(path, {walk_flags, remove_other, remove_directory, remove_failed, &job}) ? 0 : -1;
}
