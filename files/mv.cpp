// mv: renames files; across file systems it copies what cp -a would copy
// (through a staged copy, so the destination is replaced whole or not at
// all) and removes the source only once the copy is in place.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/tessera.h"
#include "files/copy.h"

namespace {

constexpr option_spec mv_options{"finv", "-2:f-in:i-fn:n-fi"};
using mv_opts = option_result<mv_options>;

// Whether dst would lie inside the directory src: its parent resolved
// is src resolved or below it.
bool inside_itself(const char* src, const char* dst) {
  char* parent = xstrdup(dst);
  char* slash = strrchr(parent, '/');
  if (slash) slash[slash == parent] = 0;
  char from[PATH_MAX], to[PATH_MAX];
  bool inside = realpath(src, from) && realpath(slash ? parent : ".", to);
  free(parent);
  size_t n = strlen(from);
  return inside && strncmp(from, to, n) == 0 && (to[n] == 0 || to[n] == '/' || n == 1);
}

bool move_one(const char* src, const char* dst, mv_opts opts) {
  struct stat s, d;
  if (lstat(src, &s) != 0) {
    perror_msg("cannot stat '%s'", src);
    return false;
  }
  if (lstat(dst, &d) == 0) {
    if (s.st_dev == d.st_dev && s.st_ino == d.st_ino) {
      error_msg("'%s' and '%s' are the same file", src, dst);
      return false;
    }
    if (opts.has<'n'>()) return true;
    bool ask = opts.has<'i'>() ||
               (!opts.has<'f'>() && isatty(0) && !S_ISLNK(d.st_mode) && access(dst, W_OK) != 0);
    if (ask && !ask_about("overwrite", dst)) return true;
    if (S_ISDIR(s.st_mode) != S_ISDIR(d.st_mode)) {
      error_msg(S_ISDIR(d.st_mode) ? "cannot overwrite directory '%s' with non-directory '%s'"
                                   : "cannot overwrite non-directory '%s' with directory '%s'",
                dst, src);
      return false;
    }
  }
  if (rename(src, dst) != 0) {
    // EXDEV comes before the kernel's subdirectory check: a mount inside
    // the source must not take a copy of the source into itself.
    int error = errno;
    if (error == EINVAL || (error == EXDEV && S_ISDIR(s.st_mode) && inside_itself(src, dst))) {
      error_msg("cannot move '%s' to a subdirectory of itself, '%s'", src, dst);
      return false;
    }
    if (error != EXDEV) {
      errno = error;
      perror_msg("cannot move '%s' to '%s'", src, dst);
      return false;
    }
    staged_copy copy;
    int made = copy.make(src, dst, copy_recurse | copy_preserve);
    if (made == 0 && copy.commit(dst) != 0) {
      perror_msg("cannot move '%s' to '%s'", src, dst);
      made = -1;
    }
    copy.discard();
    // The copy is in place before the source goes; a removal that fails
    // part way leaves both.
    if (made != 0 || remove_file(src, remove_recurse | remove_force) != 0) return false;
  }
  if (opts.has<'v'>()) printf("renamed '%s' -> '%s'\n", src, dst);
  return true;
}

}  // namespace

int mv_main(int argc, char** argv) {
  auto opts = parse_options<mv_options>(argv);
  char** operand = argv + optind;
  int count = argc - optind;
  char* target = operand[count - 1];
  if (count == 2 && !is_directory(target, true)) return !move_one(operand[0], target, opts);
  if (!is_directory(target, true)) {
    error_msg("target '%s' is not a directory", target);
    return 1;
  }
  int status = 0;
  for (int i = 0; i < count - 1; i++) {
    char* dst = join_path(target, path_last_component_strip(operand[i]));
    if (!move_one(operand[i], dst, opts)) status = 1;
    free(dst);
  }
  return status;
}
