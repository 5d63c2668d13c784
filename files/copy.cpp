// copy_file: one file or a whole tree, with the rules for links, special
// files, recursion and questions.
#include "files/copy.h"
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/tessera.h"

bool ask_about(const char* question, const char* path) {
  fflush(stdout);
  fprintf(stderr, "%s: %s '%s'? ", applet_name, question, path);
  return ask_yes_no();
}

int copy_ask_unlink(const char* dst, unsigned flags) {
  int first_error = errno;
  if (flags & (copy_force | copy_interactive)) {
    if ((flags & copy_interactive) && !ask_about("overwrite", dst)) return 0;
    if (unlink(dst) == 0) return 1;
    errno = first_error;
  }
  perror_msg("cannot create '%s'", dst);
  return -1;
}

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A source directory being copied.
struct copy_dir {
  mode_t final_mode;  // of a destination made here, set once its contents are in
  bool made;          // the destination was made here, so nothing is in it yet
};

// The copy of one operand, as actions of the walk over its source. The
// destination path follows the source's: the destination given, then
// what the walk added to the source given.
struct copy_job {
  unsigned flags;
  size_t src_root, dst_root;      // the lengths of the paths given, without a trailing '/'
  const char* dst_tail;           // what the destination given has after dst_root
  byte_string dst;                // of the path being visited
  growable_array<copy_dir> dirs;  // the directories being copied, by depth

  // The destination of the source path e names.
  const char* destination(const walk_entry& e) {
    dst.shorten(dst_root);
    dst.add(e.depth ? e.path + src_root : dst_tail);
    return dst.c_str();
  }
};

// The length of path without its last character when that is a '/'; the
// walk puts a '/' between a path and a name only when the path has none.
size_t root_length(const char* path) {
  size_t n = strlen(path);
  return n && path[n - 1] == '/' ? n - 1 : n;
}

copy_job& job_of(void* user) { return *(copy_job*)user; }

int answer(int result) { return result < 0 ? walk_failed : walk_done; }

// Times, owner and mode of the source, with copy_preserve.
void preserve(const copy_job& job, const struct stat& st) {
  if (!(job.flags & copy_preserve)) return;
  const char* dst = job.dst.c_str();
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (utimensat(AT_FDCWD, dst, times, 0) != 0) perror_msg("cannot preserve %s of '%s'", "times", dst);
  mode_t mode = st.st_mode & 07777;
  if (chown(dst, st.st_uid, st.st_gid) != 0) {
    perror_msg("cannot preserve %s of '%s'", "ownership", dst);
    mode &= ~06000;  // no set-id bits for someone else's owner
  }
  if (chmod(dst, mode) != 0) perror_msg("cannot preserve %s of '%s'", "permissions", dst);
}

// All data from in to out: copy_file_range between regular files, else
// (or when the kernel cannot) a read and write loop. -1 after a reported
// "read error" or "write error".
int copy_contents(int in, int out, bool both_regular) {
  if (both_regular) {
    for (;;) {
      ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n == 0) return 0;
      if (n > 0) continue;
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
        perror_msg("write error");
        return -1;
      }
      break;  // not possible here, or a fault: the loop below finds which
    }
  }
  // Taken from the heap on first use, so no other applet carries it.
  constexpr size_t buffer_size = 128 * 1024;
  static char* buffer;
  if (!buffer) buffer = (char*)xmalloc(buffer_size);
  for (;;) {
    ssize_t n = safe_read(in, buffer, buffer_size);
    if (n == 0) return 0;
    if (n < 0) {
      perror_msg("read error");
      return -1;
    }
    if (full_write(out, buffer, (size_t)n) < n) {
      perror_msg("write error");
      return -1;
    }
  }
}

// A destination that was there already: refused when it is the source
// itself, else emptied. 0, or -1 after a message.
int empty_existing(int in, int out, const char* src, const char* dst, bool* both_regular) {
  struct stat in_st, out_st;
  if (fstat(in, &in_st) != 0 || fstat(out, &out_st) != 0) {
    perror_msg("cannot stat '%s'", dst);
    return -1;
  }
  if (same_file(in_st, out_st)) {
    error_msg("'%s' and '%s' are the same file", src, dst);
    return -1;
  }
  if (S_ISREG(out_st.st_mode) && out_st.st_size && ftruncate(out, 0) != 0) {
    perror_msg("cannot create '%s'", dst);
    return -1;
  }
  *both_regular = S_ISREG(in_st.st_mode) && S_ISREG(out_st.st_mode);
  return 0;
}

// Regular files, and devices and fifos read like files. unlink_flags
// decide whether a destination that cannot be opened is removed.
int copy_data(copy_job& job, const char* src, const struct stat& st, unsigned unlink_flags, bool dst_exists) {
  const char* dst = job.dst.c_str();
  int in = open_warn(src, O_RDONLY);
  if (in < 0) return -1;
  posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);  // a longer read-ahead
  // No set-id bits on creation: a copy made by root of someone's
  // set-user-id file must not run as root. copy_preserve gives them back
  // once the owner is the source's.
  mode_t mode = S_ISREG(st.st_mode) ? st.st_mode & 0777 : 0666;
  // A file made here is new; one that was there is opened without
  // truncating, and emptied only once it is known not to be the source
  // itself (through a link to it, say).
  int out = dst_exists ? -1 : open(dst, O_WRONLY | O_CREAT | O_EXCL, mode);
  bool made = out >= 0;
  if (!made && (dst_exists || errno == EEXIST)) out = open(dst, O_WRONLY | O_CREAT, mode);
  if (out < 0) {
    int answer = copy_ask_unlink(dst, unlink_flags);
    if (answer != 1) {
      close(in);
      return answer;
    }
    out = open_mode_warn(dst, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (out < 0) {
      close(in);
      return -1;
    }
    made = true;
  }
  bool both_regular = S_ISREG(st.st_mode);
  int result = made ? 0 : empty_existing(in, out, src, dst, &both_regular);
  if (result == 0 && copy_contents(in, out, both_regular) < 0) result = -1;
  if (close(out) != 0 && result == 0) {
    perror_msg("cannot close '%s'", dst);
    result = -1;
  }
  close(in);
  // A partial copy gets none of the source's times or mode, so it never
  // looks complete.
  if (result < 0 || !S_ISREG(st.st_mode)) return result;
  preserve(job, st);
  return result;
}

// Links, devices, fifos and sockets made anew.
int copy_special(copy_job& job, const char* src, const struct stat& st, bool dst_exists) {
  const char* dst = job.dst.c_str();
  if (dst_exists) {
    errno = EEXIST;
    int answer = copy_ask_unlink(dst, job.flags);
    if (answer != 1) return answer;
  }
  if (S_ISLNK(st.st_mode)) {
    char* target = read_link_warn(src);
    if (!target) return 0;
    int made = symlink(target, dst);
    free(target);
    if (made != 0) {
      perror_msg("cannot create symlink '%s'", dst);
      return -1;
    }
    if (job.flags & copy_preserve) {
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      if (lchown(dst, st.st_uid, st.st_gid) != 0) perror_msg("cannot preserve %s of '%s'", "ownership", dst);
      utimensat(AT_FDCWD, dst, times, AT_SYMLINK_NOFOLLOW);
    }
    return 0;
  }
  if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode)) {
    if (mknod(dst, st.st_mode, st.st_rdev) != 0) {
      perror_msg("cannot create '%s'", dst);
      return -1;
    }
    preserve(job, st);
    return 0;
  }
  error_msg("unrecognized file '%s' with mode %x", src, (unsigned)st.st_mode);
  return -1;
}

int make_link(copy_job& job, const char* src) {
  const char* dst = job.dst.c_str();
  auto make = [&] { return (job.flags & copy_soft_link) ? symlink(src, dst) : link(src, dst); };
  if (make() == 0) return 0;
  int answer = copy_ask_unlink(dst, job.flags);
  if (answer != 1) return answer;
  if (make() == 0) return 0;
  perror_msg("cannot create link '%s'", dst);
  return -1;
}

// The destination of a source examined as st: false after a message
// when it cannot be examined or is the source itself.
bool examine_destination(const copy_job& job, const walk_entry& e, struct stat& dst_st, bool& dst_exists) {
  const char* dst = job.dst.c_str();
  // In a directory made here nothing is there yet.
  if (e.depth > 0 && job.dirs[(uint32_t)e.depth - 1].made) {
    dst_exists = false;
    return true;
  }
  dst_exists = lstat(dst, &dst_st) == 0;
  if (!dst_exists && errno != ENOENT) {
    perror_msg("cannot stat '%s'", dst);
    return false;
  }
  if (dst_exists && same_file(*e.st, dst_st)) {
    error_msg("'%s' and '%s' are the same file", e.path, dst);
    return false;
  }
  return true;
}

int copy_other(const walk_entry& e, void* user) {
  copy_job& job = job_of(user);
  const char* dst = job.destination(e);
  struct stat dst_st;
  bool dst_exists;
  if (!examine_destination(job, e, dst_st, dst_exists)) return walk_failed;
  const unsigned flags = job.flags;
  const struct stat& st = *e.st;
  if (flags & (copy_hard_link | copy_soft_link)) return answer(make_link(job, e.path));
  if (((flags & copy_recurse) && !S_ISREG(st.st_mode)) || (!(flags & copy_dereference) && S_ISLNK(st.st_mode)))
    return answer(copy_special(job, e.path, st, dst_exists));
  // -i asks before any existing file is overwritten; a yes also allows
  // removing it when it cannot be opened.
  unsigned unlink_flags = flags;
  if ((flags & copy_interactive) && dst_exists) {
    if (!ask_about("overwrite", dst)) return walk_done;
    unlink_flags = (flags & ~copy_interactive) | copy_force;
  }
  return answer(copy_data(job, e.path, st, unlink_flags, dst_exists));
}

// The mode and, with copy_preserve, the rest of the source's status for
// a directory whose contents are in.
void finish_directory(copy_job& job, const walk_entry& e) {
  const copy_dir& here = job.dirs[(uint32_t)e.depth];
  const char* dst = job.dst.c_str();
  if (here.made && chmod(dst, here.final_mode) != 0) perror_msg("cannot preserve %s of '%s'", "permissions", dst);
  preserve(job, *e.st);
}

int copy_directory(const walk_entry& e, void* user) {
  copy_job& job = job_of(user);
  const char* src = e.path;
  const char* dst = job.destination(e);
  if (e.visit == walk_visit::after) {
    finish_directory(job, e);
    return walk_done;
  }
  struct stat dst_st;
  bool dst_exists;
  if (!examine_destination(job, e, dst_st, dst_exists)) return walk_failed;
  const struct stat& st = *e.st;
  if (!(job.flags & copy_recurse)) {
    error_msg("omitting directory '%s'", src);
    return walk_failed;
  }
  if (inode_seen(st)) {
    error_msg("recursion detected, omitting directory '%s'", src);
    return walk_failed;
  }
  if (dst_exists && !S_ISDIR(dst_st.st_mode)) {
    error_msg("target '%s' is not a directory", dst);
    return walk_failed;
  }
  uint32_t depth = (uint32_t)e.depth;
  while (job.dirs.size() <= depth) job.dirs.push();
  copy_dir& here = job.dirs[depth];
  here = {0, !dst_exists};
  if (here.made) {
    mode_t saved = umask(0);
    mode_t mode = st.st_mode & 07777;
    if (!(job.flags & copy_preserve)) mode &= ~saved;
    int made = mkdir(dst, mode | 0700);  // writable for its contents; the mode comes after
    umask(saved);
    if (made != 0) {
      perror_msg("cannot create directory '%s'", dst);
      return walk_failed;
    }
    here.final_mode = st.st_mode & 07777 & ~saved;
  }
  struct stat made_st;
  if (lstat(dst, &made_st) != 0) {
    perror_msg("cannot stat '%s'", dst);
    return walk_failed;
  }
  // A copy that reaches its own destination stops there.
  inode_remember(made_st, "");
  return walk_done;
}

int copy_failed(const walk_entry& e, void* user) {
  copy_job& job = job_of(user);
  job.destination(e);
  switch (e.visit) {
    case walk_visit::not_examined:
      if (job.flags & (copy_hard_link | copy_soft_link)) return answer(make_link(job, e.path));  // a link may name nothing
      perror_msg("cannot stat '%s'", e.path);
      break;
    case walk_visit::loop:
      error_msg("recursion detected, omitting directory '%s'", e.path);
      break;
    default:
      perror_msg("can't open '%s'", e.path);
      finish_directory(job, e);
      break;
  }
  return walk_failed;
}

}  // namespace

int copy_file(const char* src, const char* dst, unsigned flags) {
  size_t dst_root = root_length(dst);
  copy_job job{flags, root_length(src), dst_root, dst + dst_root, {}, {}};
  job.dst.add(view(dst, dst_root));
  unsigned walk_flags = (flags & copy_dereference) ? walk_follow_links : 0u;
  if (flags & copy_recurse) walk_flags |= walk_recurse | walk_dir_before | walk_dir_after;
  int ok = walk_tree(src, {walk_flags, copy_other, copy_directory, copy_failed, &job});
  job.dst.release();
  job.dirs.release();
  return ok ? 0 : -1;
}

int staged_copy::make(const char* src, const char* dst, unsigned flags) {
  // What the destination's own name cannot be (too long, below a file)
  // is told of that name, not of the staged copy's.
  struct stat st;
  if (lstat(dst, &st) != 0 && errno != ENOENT) {
    perror_msg("cannot create '%s'", dst);
    return -1;
  }
  size_t end = strlen(dst);
  while (end > 1 && dst[end - 1] == '/') end--;
  const char* name = dst + end;
  while (name > dst && name[-1] != '/') name--;
  dir.add(view(dst, (size_t)(name - dst))).add(".tmp-XXXXXX");
  if (!mkdtemp(dir.data)) {
    perror_msg("cannot create '%s'", dst);
    dir.clear();
    return -1;
  }
  path.add(dir.str()).add('/').add(view(name, (size_t)(dst + end - name)));
  return copy_file(src, path.c_str(), flags);
}

int staged_copy::commit(const char* dst) { return rename(path.c_str(), dst); }

void staged_copy::discard() {
  if (dir.size()) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) remove_file(path.c_str(), remove_recurse | remove_force);
    rmdir(dir.c_str());
  }
  dir.release();
  path.release();
}
