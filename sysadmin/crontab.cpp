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

constexpr option_spec crontab_options{"u:c:lre", ""};

// A table read whole: its bytes, or null after a message.
struct table_text {
  char* bytes = nullptr;
  size_t size = 0;

  bool read(int fd, const char* name, bool missing_ok = false) {
    if (fd >= 0) bytes = read_cron_table(fd, size), close(fd);
    if (!bytes && !(missing_ok && errno == ENOENT)) perror_msg("%s", name);
    return bytes || missing_ok;
  }
  view str() const { return {bytes, size}; }
  ~table_text() { free(bytes); }
};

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
  bool done = fd >= 0 && full_write(fd, table.ptr, table.len) == ssize_t(table.len) &&
              fchown(fd, owner, gid_t(-1)) == 0 && fsync(fd) == 0;
  if ((fd >= 0 && close(fd) != 0) || !done || rename(temp, path) != 0) {
    perror_msg("%s", fd < 0 ? temp : path);
    if (fd >= 0) unlink(temp);
    done = false;
  }
  free(temp);
  return done ? 0 : 1;
}

// Runs the editor on a copy of the table, as the real user, and installs
// what it leaves when that changed.
int edit(const char* dir, const char* path, uid_t owner) {
  table_text old, edited;
  if (!old.read(open(path, O_RDONLY), path, true)) return 1;
  char temp[] = "/tmp/crontab.XXXXXX";
  int fd = mkstemp(temp);
  if (fd < 0 || full_write(fd, old.bytes ? old.bytes : "", old.size) != ssize_t(old.size) ||
      fchown(fd, getuid(), getgid()) || close(fd)) {
    perror_msg("%s", temp);
    if (fd >= 0) unlink(temp);
    return 1;
  }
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
  bool got = edited.read(open(temp, O_RDONLY), temp);
  unlink(temp);
  if (!WIFEXITED(status) || WEXITSTATUS(status)) {
    error_msg("the editor failed, table left unchanged");
    return 1;
  }
  if (!got) return 1;
  if (old.bytes && edited.str().equals(old.str())) {
    error_msg("no changes made");
    return 0;
  }
  return install(dir, path, edited.str(), owner);
}

// What the options ask for, on the table at path of the user name.
int act(option_result<crontab_options> opts, char** argv, const char* dir, const char* path, const char* name,
        uid_t uid) {
  if (opts.has<'l'>()) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
      if (errno == ENOENT) error_msg("no crontab for %s", name);
      else perror_msg("%s", path);
      return 1;
    }
    long long copied = copy_fd_all(fd, 1);
    close(fd);
    return copied < 0;
  }
  if (opts.has<'r'>()) {
    if (unlink(path) == 0) return 0;
    if (errno == ENOENT) error_msg("no crontab for %s", name);
    else perror_msg("%s", path);
    return 1;
  }
  if (opts.has<'e'>()) return edit(dir, path, uid);
  // A file of the user's choosing is read with the user's rights.
  const char* file = argv[0];
  int fd = 0;
  if (strcmp(file, "-") != 0) {
    uid_t saved = geteuid();
    if (seteuid(getuid())) perror_msg_and_die("seteuid");
    fd = open_warn(file, O_RDONLY);
    if (seteuid(saved)) perror_msg_and_die("seteuid");
    if (fd < 0) return 1;
  }
  table_text table;
  if (!table.read(fd, file)) return 1;
  return install(dir, path, table.str(), uid);
}

}  // namespace

int crontab_main(int argc, char** argv) {
  (void)argc;
  char *user_name = nullptr, *dir = nullptr;
  auto opts = parse_options<crontab_options>(argv, &user_name, &dir);
  argv += optind;
  int actions = opts.has<'l'>() + opts.has<'r'>() + opts.has<'e'>();
  if (actions > 1 || (actions == 1 && *argv) || (!actions && (!*argv || argv[1]))) print_usage_and_exit();
  // A set-user-id run serves its own user, in the usual place.
  if ((user_name && getuid() != 0) || (dir && getuid() != geteuid())) error_msg_and_die("only root may use -u or -c");
  if (!dir) dir = (char*)cron_spool_dir;
  user_lookup user;
  if (user_name ? !user.find_name(view(user_name)) : !user.find_id(getuid())) {
    error_msg("'%s': no such user", user_name ? user_name : "?");
    return 1;
  }
  // The name becomes a file name: it must stay one.
  int status = 1;
  if (user.entry.name[0] == '.' || user.entry.name.find('/')) {
    error_msg("bad user name");
  } else {
    char* path = join_path(dir, user.entry.name.ptr);
    status = act(opts, argv, dir, path, user.entry.name.ptr, user.entry.uid);
    free(path);
  }
  user.release();
  return status;
}
