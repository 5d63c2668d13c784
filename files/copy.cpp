// copy_file: one file or a whole tree, with the rules for links, special
// files, recursion and questions.
#include "files/copy.h"
#include <dirent.h>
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

// A source directory being copied; the chain leads back to the start, so
// a followed link back up the tree is seen.
struct copy_level {
  const copy_level* up;
  dev_t dev;
  ino_t ino;
};

// The two paths grow by a name per level and shrink back.
struct copy_job {
  unsigned flags;
  byte_string src, dst;
};

int copy_path(copy_job& job, const copy_level* up, bool dst_missing);

// Times, owner and mode of the source, with copy_preserve.
int preserve(const copy_job& job, const struct stat& st, int result) {
  if (!(job.flags & copy_preserve)) return result;
  const char* dst = job.dst.c_str();
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (utimensat(AT_FDCWD, dst, times, 0) != 0) perror_msg("cannot preserve %s of '%s'", "times", dst);
  mode_t mode = st.st_mode & 07777;
  if (chown(dst, st.st_uid, st.st_gid) != 0) {
    perror_msg("cannot preserve %s of '%s'", "ownership", dst);
    mode &= ~06000;  // no set-id bits for someone else's owner
  }
  if (chmod(dst, mode) != 0) perror_msg("cannot preserve %s of '%s'", "permissions", dst);
  return result;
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
  constexpr size_t buffer_size = 64 * 1024;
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
int copy_data(copy_job& job, const struct stat& st, unsigned unlink_flags, bool dst_exists) {
  const char* src = job.src.c_str();
  const char* dst = job.dst.c_str();
  int in = open_warn(src, O_RDONLY);
  if (in < 0) return -1;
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
  return preserve(job, st, result);
}

// Links, devices, fifos and sockets made anew.
int copy_special(copy_job& job, const struct stat& st, bool dst_exists) {
  const char* src = job.src.c_str();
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
    if ((job.flags & copy_preserve) && lchown(dst, st.st_uid, st.st_gid) != 0)
      perror_msg("cannot preserve %s of '%s'", "ownership", dst);
    return 0;
  }
  if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode)) {
    if (mknod(dst, st.st_mode, st.st_rdev) != 0) {
      perror_msg("cannot create '%s'", dst);
      return -1;
    }
    return preserve(job, st, 0);
  }
  error_msg("unrecognized file '%s' with mode %x", src, (unsigned)st.st_mode);
  return -1;
}

int make_link(copy_job& job) {
  const char* src = job.src.c_str();
  const char* dst = job.dst.c_str();
  auto make = [&] { return (job.flags & copy_soft_link) ? symlink(src, dst) : link(src, dst); };
  if (make() == 0) return 0;
  int answer = copy_ask_unlink(dst, job.flags);
  if (answer != 1) return answer;
  if (make() == 0) return 0;
  perror_msg("cannot create link '%s'", dst);
  return -1;
}

void add_name(byte_string& path, const char* name) {
  if (path.size() && path.data[path.size() - 1] != '/') path.add('/');
  path.add(name);
}

int copy_directory(copy_job& job, const struct stat& st, bool dst_exists, const struct stat& dst_st,
                   const copy_level* up) {
  const char* src = job.src.c_str();
  const char* dst = job.dst.c_str();
  if (!(job.flags & copy_recurse)) {
    error_msg("omitting directory '%s'", src);
    return -1;
  }
  bool loop = inode_seen(st) != nullptr;
  for (const copy_level* l = up; l && !loop; l = l->up) loop = l->dev == st.st_dev && l->ino == st.st_ino;
  if (loop) {
    error_msg("recursion detected, omitting directory '%s'", src);
    return -1;
  }
  if (dst_exists && !S_ISDIR(dst_st.st_mode)) {
    error_msg("target '%s' is not a directory", dst);
    return -1;
  }
  mode_t final_mode = 0;
  if (!dst_exists) {
    mode_t saved = umask(0);
    mode_t mode = st.st_mode & 07777;
    if (!(job.flags & copy_preserve)) mode &= ~saved;
    int made = mkdir(dst, mode | 0700);  // writable for its contents; the mode comes after
    umask(saved);
    if (made != 0) {
      perror_msg("cannot create directory '%s'", dst);
      return -1;
    }
    final_mode = st.st_mode & 07777 & ~saved;
  }
  struct stat made_st;
  if (lstat(dst, &made_st) != 0) {
    perror_msg("cannot stat '%s'", dst);
    return -1;
  }
  // A copy that reaches its own destination stops there.
  inode_remember(made_st, "");

  int result = 0;
  DIR* dir = opendir_warn(src);
  if (!dir) {
    result = -1;
  } else {
    const copy_level here{up, st.st_dev, st.st_ino};
    size_t src_keep = job.src.size(), dst_keep = job.dst.size();
    while (struct dirent* member = readdir(dir)) {
      const char* name = member->d_name;
      if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]))) continue;
      add_name(job.src, name);
      add_name(job.dst, name);
      // In a directory made here nothing is there yet.
      if (copy_path(job, &here, !dst_exists) < 0) result = -1;
      job.src.shorten(src_keep);
      job.dst.shorten(dst_keep);
    }
    closedir(dir);
  }
  dst = job.dst.c_str();  // the buffer may have moved
  if (!dst_exists && chmod(dst, final_mode) != 0)
    perror_msg("cannot preserve %s of '%s'", "permissions", dst);
  return preserve(job, st, result);
}

// dst_missing: the destination is known not to exist (its directory was
// just made), so it is not looked at first.
int copy_path(copy_job& job, const copy_level* up, bool dst_missing) {
  const char* src = job.src.c_str();
  const char* dst = job.dst.c_str();
  unsigned flags = job.flags;
  struct stat st;
  if (((flags & copy_dereference) ? stat(src, &st) : lstat(src, &st)) != 0) {
    if (flags & (copy_hard_link | copy_soft_link)) return make_link(job);  // a link may name nothing
    perror_msg("cannot stat '%s'", src);
    return -1;
  }
  struct stat dst_st;
  bool dst_exists = !dst_missing && lstat(dst, &dst_st) == 0;
  if (!dst_exists && !dst_missing && errno != ENOENT) {
    perror_msg("cannot stat '%s'", dst);
    return -1;
  }
  if (dst_exists && same_file(st, dst_st)) {
    error_msg("'%s' and '%s' are the same file", src, dst);
    return -1;
  }
  if (S_ISDIR(st.st_mode)) return copy_directory(job, st, dst_exists, dst_st, up);
  if (flags & (copy_hard_link | copy_soft_link)) return make_link(job);
  if (((flags & copy_recurse) && !S_ISREG(st.st_mode)) || (!(flags & copy_dereference) && S_ISLNK(st.st_mode)))
    return copy_special(job, st, dst_exists);
  // -i asks before any existing file is overwritten; a yes also allows
  // removing it when it cannot be opened.
  unsigned unlink_flags = flags;
  if ((flags & copy_interactive) && dst_exists) {
    if (!ask_about("overwrite", dst)) return 0;
    unlink_flags = (flags & ~copy_interactive) | copy_force;
  }
  return copy_data(job, st, unlink_flags, dst_exists);
}

}  // namespace

int copy_file(const char* src, const char* dst, unsigned flags) {
  copy_job job{flags, {}, {}};
  job.src.add(src);
  job.dst.add(dst);
  int result = copy_path(job, nullptr, false);
  job.src.release();
  job.dst.release();
  return result;
}
