// install: copies files into place with a mode (0755 unless -m), an owner
// and a group, or (-d) makes directories so. Each copy is staged beside
// its destination and renamed over it, so a program being run is
// replaced whole and a failed copy leaves the old file.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "core/tessera.h"
#include "core/modes.h"
#include "files/copy.h"

namespace {

struct install_job {
  mode_t mode = 0755;
  uid_t uid = (uid_t)-1;
  gid_t gid = (gid_t)-1;
  bool strip = false, keep_times = false;
};

// Owner, group and mode of what path names; false after a message.
bool finish(const install_job& job, const char* path, const char* shown) {
  if ((job.uid != (uid_t)-1 || job.gid != (gid_t)-1) && chown(path, job.uid, job.gid) != 0) {
    perror_msg("cannot change ownership of '%s'", shown);
    return false;
  }
  if (chmod(path, job.mode) != 0) {
    perror_msg("cannot change permissions of '%s'", shown);
    return false;
  }
  return true;
}

bool install_one(const install_job& job, const char* src, const char* dst) {
  struct stat s, d;
  if (stat(src, &s) != 0) {
    perror_msg("cannot stat '%s'", src);
    return false;
  }
  if (stat(dst, &d) == 0 && s.st_dev == d.st_dev && s.st_ino == d.st_ino) {
    error_msg("'%s' and '%s' are the same file", src, dst);
    return false;
  }
  staged_copy copy;
  bool ok = copy.make(src, dst, copy_dereference) == 0;
  const char* path = copy.path.c_str();
  if (ok && job.strip) {
    // (A path that begins with '-' must not read as an option.)
    char* name = xasprintf("%s%s", path[0] == '/' ? "" : "./", path);
    char* strip_argv[] = {(char*)"strip", name, nullptr};
    pid_t pid = spawn_command(strip_argv, false);
    free(name);
    int status = -1;
    if (pid < 0 || waitpid_retry(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status)) {
      error_msg("strip of '%s' failed", dst);
      ok = false;
    }
  }
  ok = ok && finish(job, path, dst);
  if (ok && job.keep_times) {
    const struct timespec times[2] = {s.st_atim, s.st_mtim};
    utimensat(AT_FDCWD, path, times, 0);
  }
  if (ok && copy.commit(dst) != 0) {
    perror_msg("cannot create '%s'", dst);
    ok = false;
  }
  copy.discard();
  return ok;
}

// Makes the directories above path (-D), 0755 each.
bool make_leading(const char* path) {
  char* parent = xstrdup(path);
  char* slash = strrchr(parent, '/');
  bool ok = true;
  if (slash && slash != parent) {
    *slash = 0;
    ok = make_dir(parent, 0755, make_parents) == 0;
  }
  free(parent);
  return ok;
}

}  // namespace

int install_main(int argc, char** argv) {
  static constexpr option_spec install_options{"cdDm:o:g:psv", "-1:d--D:D--d"};
  char *mode_text = nullptr, *owner = nullptr, *group = nullptr;
  auto opts = parse_options<install_options>(argv, &mode_text, &owner, &group);
  install_job job;
  job.strip = opts.has<'s'>();
  job.keep_times = opts.has<'p'>();
  if (mode_text) {
    mode_t mode = 0;
    if (!parse_mode(mode_text, &mode)) error_msg_and_die("invalid mode '%s'", mode_text);
    job.mode = mode;
  }
  uint32_t id;
  if (owner) {
    if (!account_id<user_entry>(owner, id)) error_msg_and_die("invalid user '%s'", owner);
    job.uid = id;
  }
  if (group) {
    if (!account_id<group_entry>(group, id)) error_msg_and_die("invalid group '%s'", group);
    job.gid = id;
  }
  char** operand = argv + optind;
  int count = argc - optind;
  int status = 0;
  if (opts.has<'d'>()) {
    for (; *operand; operand++)
      if (make_dir(*operand, -1, make_parents) != 0 || !finish(job, *operand, *operand)) status = 1;
    return status;
  }
  if (count < 2) print_usage_and_exit();
  char* target = operand[count - 1];
  if (opts.has<'D'>() && count == 2 && !make_leading(target)) return 1;
  if (count == 2 && !is_directory(target, true)) return !install_one(job, operand[0], target);
  if (!is_directory(target, true)) {
    error_msg("target '%s' is not a directory", target);
    return 1;
  }
  for (int i = 0; i < count - 1; i++) {
    char* dst = join_path(target, path_last_component_strip(operand[i]));
    if (!install_one(job, operand[i], dst)) status = 1;
    free(dst);
  }
  return status;
}
