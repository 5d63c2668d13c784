// ln: makes hard or (-s) symbolic links; -f and -b make room for them,
// never by removing the file the link is to name.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/tessera.h"

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether link_path already is the file that the new link would lead to,
// so that removing it first would lose that file. A symbolic link's
// target is read from the link's own directory.
bool link_is_target(const char* target, const char* link_path, bool symbolic) {
  struct stat existing;
  if (lstat(link_path, &existing) != 0) return false;
  char* resolved = nullptr;
  if (symbolic && target[0] != '/') {
    const char* slash = strrchr(link_path, '/');
    if (slash) resolved = xasprintf("%.*s/%s", (int)(slash - link_path), link_path, target);
  }
  const char* path = resolved ? resolved : target;
  struct stat st;
  bool same = (lstat(path, &st) == 0 && same_file(st, existing)) ||
              (stat(path, &st) == 0 && same_file(st, existing));
  free(resolved);
  return same;
}

constexpr option_spec ln_options{"sfnbS:", ""};
using ln_opts = option_result<ln_options>;

// -b renames what is at link_path to link_path and the suffix, -f
// removes it. False when the backup failed (errno tells why).
bool make_room(const char* link_path, ln_opts opts, const char* suffix) {
  if (opts.has<'b'>()) {
    char* backup = xasprintf("%s%s", link_path, suffix);
    int moved = rename(link_path, backup);
    free(backup);
    if (moved != 0 && errno != ENOENT) return false;
    unlink(link_path);
  } else if (opts.has<'f'>()) {
    unlink(link_path);
  }
  return true;
}

// Links target under link_name (or in it, when it is a directory).
bool link_one(const char* target, const char* link_name, ln_opts opts, const char* suffix) {
  bool symbolic = opts.has<'s'>();
  char* in_dir = nullptr;
  if (is_directory(link_name, !opts.has<'n'>())) {
    char* copy = xstrdup(target);
    in_dir = join_path(link_name, path_last_component_strip(copy));
    free(copy);
  }
  const char* link_path = in_dir ? in_dir : link_name;
  bool ok = false;
  struct stat st;
  if (!symbolic && stat(target, &st) != 0 && !(lstat(target, &st) == 0 && S_ISLNK(st.st_mode))) {
    perror_msg("%s", target);
  } else if (opts.any<'b', 'f'>() && link_is_target(target, link_path, symbolic)) {
    error_msg("'%s' and '%s' are the same file", target, link_path);
  } else if (!make_room(link_path, opts, suffix)) {
    perror_msg("%s", link_path);
  } else if ((symbolic ? symlink(target, link_path) : link(target, link_path)) != 0) {
    perror_msg("%s", link_path);
  } else {
    ok = true;
  }
  free(in_dir);
  return ok;
}

}  // namespace

int ln_main(int argc, char** argv) {
  char* suffix = (char*)"~";
  auto opts = parse_options<ln_options>(argv, &suffix);
  char** operand = argv + optind;
  int count = argc - optind;
  if (count < 1) print_usage_and_exit();
  char* link_name = operand[count - 1];
  char* one_operand_copy = nullptr;  // the link name's storage with one operand
  int targets = count - 1;
  if (count == 1) {
    one_operand_copy = xstrdup(operand[0]);
    link_name = path_last_component_strip(one_operand_copy);
    targets = 1;
  }
  int status = 0;
  for (int i = 0; i < targets; i++)
    if (!link_one(operand[i], link_name, opts, suffix)) status = 1;
  free(one_operand_copy);
  return status;
}
