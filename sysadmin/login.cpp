// login [-p] [-h HOST] [-f] [USER]: asks for a name and a password on the
// terminal (standard input), three times at most with a pause after each
// failure, and starts the user's login shell: its groups, group and user
// id, its environment (HOME SHELL USER LOGNAME PATH; -p keeps the rest,
// else only TERM stays), the terminal made its own, an entry in utmp and
// wtmp where those files exist. -f takes the named user without a
// password (getty or a daemon that checked it already); -h names the
// remote host for utmp. Root may log in only on a terminal that
// /etc/securetty lists, when that file exists.
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utmpx.h>
#include "core/tessera.h"
#include "sysadmin/session.h"

namespace {

constexpr option_spec login_options{"fph:", "?1"};
constexpr unsigned login_tries = 3, failure_pause_seconds = 3, login_timeout_seconds = 60;

// The terminal's name under /dev ("tty1", "pts/3"), or null.
const char* terminal_line() {
  const char* name = ttyname(0);
  if (!name) return nullptr;
  return strncmp(name, "/dev/", 5) == 0 ? name + 5 : name;
}

// The terminal becomes the user's: group tty with mode 0620 where that
// group exists, else the user's group with 0600.
void take_terminal(const user_entry& user) {
  group_lookup tty;
  bool has_group = tty.find_name("tty");
  if (fchown(0, user.uid, has_group ? tty.entry.gid : user.gid) || fchmod(0, has_group ? 0620 : 0600))
    perror_msg("terminal");
  tty.release();
}

void record_login(const user_entry& user, const char* line, const char* host) {
  struct utmpx entry {};
  entry.ut_type = USER_PROCESS;
  entry.ut_pid = getpid();
  if (line) {
    strncpy(entry.ut_line, line, sizeof entry.ut_line);
    size_t n = strlen(line);
    strncpy(entry.ut_id, line + (n > sizeof entry.ut_id ? n - sizeof entry.ut_id : 0), sizeof entry.ut_id);
  }
  strncpy(entry.ut_user, user.name.ptr, sizeof entry.ut_user);
  if (host) strncpy(entry.ut_host, host, sizeof entry.ut_host);
  struct timeval now;
  gettimeofday(&now, nullptr);
  entry.ut_tv.tv_sec = (decltype(entry.ut_tv.tv_sec))now.tv_sec;
  entry.ut_tv.tv_usec = (decltype(entry.ut_tv.tv_usec))now.tv_usec;
  // The C library opens neither file when it is not there.
  setutxent();
  pututxline(&entry);
  endutxent();
  updwtmpx("/var/log/wtmp", &entry);
}

void show_motd() {
  int fd = open("/etc/motd", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  copy_fd_all(fd, 1);
  close(fd);
}

enum class attempt { in, refused, gone };

// One try: the name (asked for unless given) and, unless trusted, its
// password, asked for even when no such user exists.
attempt try_login(user_lookup& user, const char* given, bool trusted, const char* prompt, const char* line) {
  text_buffer<64> name;
  if (given) name.add(given);
  else
    do
      if (!ask_line(prompt, name, true)) return attempt::gone;
    while (name.len == 0);
  bool known = !name.truncated() && user.find_name(name.str());
  bool opened = known && trusted;
  if (!trusted) {
    stored_password stored;
    if (known) stored.find(user.entry);
    password_text typed;
    bool asked = (known && stored.hash.empty()) || ask_password("Password: ", typed);
    opened = asked && password_opens(known ? &user.entry : nullptr, typed.str(), stored.hash);
    wipe_secret(typed.buf, typed.capacity);
    stored.release();
    if (!asked) return attempt::gone;
  }
  if (opened && user.entry.uid == 0) opened = file_has_line("/etc/securetty", line ? line : "", true);
  return opened ? attempt::in : attempt::refused;
}

}  // namespace

int login_main(int argc, char** argv) {
  (void)argc;
  char* host = nullptr;
  auto opts = parse_options<login_options>(argv, &host);
  const char* named = argv[optind];
  bool trusted = opts.has<'f'>();
  if (trusted && !named) print_usage_and_exit();
  if (geteuid() != 0) error_msg_and_die("must be run as root");
  // A login left waiting on a terminal ends, so the line gets a new getty.
  alarm(login_timeout_seconds);
  const char* line = terminal_line();
  struct utsname node;
  text_buffer<256> name_prompt;
  name_prompt.addf("%s login: ", uname(&node) == 0 ? node.nodename : "?");
  user_lookup user;
  attempt result = attempt::refused;
  for (unsigned tries = 0; tries < login_tries && result == attempt::refused; tries++) {
    result = try_login(user, named, trusted, name_prompt.c_str(), line);
    named = nullptr, trusted = false;
    if (result == attempt::refused) {
      sleep(failure_pause_seconds);
      puts("Login incorrect");
      fflush(stdout);
    }
  }
  if (result != attempt::in) {
    user.release();
    return 1;
  }
  alarm(0);
  const user_entry& u = user.entry;
  const char* shell = shell_of(u);
  take_terminal(u);
  record_login(u, line, host);
  become_user(u);
  set_user_environment(u, shell, !opts.has<'p'>());
  if (chdir(u.home.empty() ? "/" : u.home.ptr)) {
    perror_msg("%s", u.home.ptr);
    if (chdir("/")) perror_msg_and_die("/");
    setenv("HOME", "/", 1);
  }
  show_motd();
  fflush(stdout);
  run_shell(shell, true, nullptr);
}
