// crontab [-u USER] [-c DIR] FILE | -l | -r | -e: installs, lists,
// removes or edits a user's table in DIR (/var/spool/cron/crontabs). A table
// with a bad line is refused with the line's number and nothing replaced;
// a new one is written to a temporary file of mode 0600 and renamed.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "core/tessera.h"
#include "sysadmin/cron_table.h"

namespace {

// True when every line parses; else the first bad one is named.
bool table_is_good(view table) {
  bool good = true;
  for_each_cron_line(table, false, [&](unsigned number, const cron_line& line) {
    if (good && line.kind == cron_line::bad) {
      error_msg("line %u: %s", number, line.error);
      good = false;
    }
  });
  return good;
}

int install(const char* dir, const char* path, view table, uid_t owner) {
  if (!table_is_good(table)) {
    error_msg("errors in the table, not installed");
    return 1;
  }
  char* temp = xasprintf("%s/.crontab.XXXXXX", dir);
  int fd = mkstemp(temp);  // mode 0600
  if (fd < 0) {
    perror_msg("%s", temp);
    return 1;
  }
  bool written = full_write(fd, table.ptr, table.len) == ssize_t(table.len) && fchown(fd, owner, gid_t(-1)) == 0 &&
                 fsync(fd) == 0;
  if (close(fd) != 0 || !written || rename(temp, path) != 0) {
    perror_msg("%s", path);
    unlink(temp);
    return 1;
  }
  return 0;
}

// Runs the editor on a copy of the table, as the real user, and installs
// what it leaves when that changed.
int edit(const char* dir, const char* path, uid_t owner) {
  size_t old_size = 0;
  char* old_table = nullptr;
  int old = open(path, O_RDONLY);
  if (old >= 0) old_table = read_cron_table(old, old_size), close(old);
  if (!old_table && errno != ENOENT) perror_msg_and_die("%s", path);
  char temp[] = "/tmp/crontab.XXXXXX";
  int fd = mkstemp(temp);
  if (fd < 0) perror_msg_and_die("%s", temp);
  if (full_write(fd, old_table ? old_table : "", old_size) != ssize_t(old_size) || fchown(fd, getuid(), getgid()))
    perror_msg_and_die("%s", temp);
  close(fd);
  const char* editor = getenv("VISUAL");
  if (!editor || !*editor) editor = getenv("EDITOR");
  if (!editor || !*editor) editor = "vi";
  pid_t pid = xfork();
  if (pid == 0) {
    if (setgid(getgid()) || setuid(getuid())) perror_msg_and_die("setuid");
    char* command = xasprintf("%s \"$1\"", editor);
    char* argv[] = {(char*)"sh", (char*)"-c", command, (char*)"sh", temp, nullptr};
    exec_or_die(argv);
  }
  int status = 0;
  waitpid_retry(pid, &status, 0);
  size_t size = 0;
  char* table = nullptr;
  if ((fd = open(temp, O_RDONLY)) >= 0) table = read_cron_table(fd, size), close(fd);
  int error = errno;
  unlink(temp);
  if (!WIFEXITED(status) || WEXITSTATUS(status)) error_msg_and_die("the editor failed, table left unchanged");
  if (!table) errno = error, perror_msg_and_die("%s", temp);
  if (old_table && size == old_size && !memcmp(table, old_table, size)) {
    error_msg("no changes made");
    return 0;
  }
  return install(dir, path, {table, size}, owner);
}

}  // namespace

int crontab_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec crontab_options{"u:c:lre", ""};
  char *user_name = nullptr, *dir = nullptr;
  auto opts = parse_options<crontab_options>(argv, &user_name, &dir);
  argv += optind;
  int actions = opts.has<'l'>() + opts.has<'r'>() + opts.has<'e'>();
  if (actions > 1 || (actions == 1 && *argv) || (!actions && (!*argv || argv[1]))) print_usage_and_exit();
  // A set-user-id run serves its own user, in the usual place.
  if ((user_name && getuid() != 0) || (dir && getuid() != geteuid())) error_msg_and_die("only root may use -u or -c");
  if (!dir) dir = (char*)cron_spool_dir;
  user_lookup user;
  if (user_name ? !user.find_name(view(user_name)) : !user.find_id(getuid()))
    error_msg_and_die("'%s': no such user", user_name ? user_name : "?");
  // The name becomes a file name: it must stay one.
  if (user.entry.name[0] == '.' || user.entry.name.find('/')) error_msg_and_die("bad user name");
  const char* name = user.entry.name.ptr;
  char* path = join_path(dir, name);
  if (opts.has<'l'>()) {
    int fd = open(path, O_RDONLY);
    if (fd < 0 && errno == ENOENT) error_msg_and_die("no crontab for %s", name);
    if (fd < 0) perror_msg_and_die("%s", path);
    copy_fd_all(fd, 1);
    return 0;
  }
  if (opts.has<'r'>()) {
    if (unlink(path) == 0) return 0;
    if (errno == ENOENT) error_msg_and_die("no crontab for %s", name);
    perror_msg_and_die("%s", path);
  }
  if (opts.has<'e'>()) return edit(dir, path, user.entry.uid);
  // A file of the user's choosing is read with the user's rights.
  const char* file = argv[0];
  int fd = 0;
  if (strcmp(file, "-") != 0) {
    uid_t saved = geteuid();
    if (seteuid(getuid())) perror_msg_and_die("seteuid");
    fd = xopen(file, O_RDONLY);
    if (seteuid(saved)) perror_msg_and_die("seteuid");
  }
  size_t size = 0;
  char* table = read_cron_table(fd, size);
  if (!table) perror_msg_and_die("%s", file);
  return install(dir, path, {table, size}, user.entry.uid);
}
