// The account steps of login, su and passwd.
#include "sysadmin/session.h"
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>
#include "core/reader.h"
#include "core/tessera.h"

void stored_password::find(const user_entry& user) {
  hash = user.password;
  if (hash.equals("x")) hash = shadow.find_name(user.name) ? shadow.entry.hash : view("*");
}

bool password_opens(const user_entry* user, view typed, view hash) {
  if (!user) {
    // The same work as a real check, so the time tells no names.
    text_buffer<crypt_hash_size> waste;
    crypt_password(typed, "$6$no.such.user", waste);
    return false;
  }
  if (hash.empty()) return true;
  crypt_status status = crypt_setting_status(hash);
  if (status == crypt_status::yescrypt || status == crypt_status::malformed)
    error_msg("%s: %s", user->name.ptr, crypt_status_message(status));
  return status == crypt_status::ok && password_matches(typed, hash);
}

namespace {

volatile sig_atomic_t interrupted;
void on_interrupt(int) { interrupted = 1; }
constexpr int interrupting[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGALRM};

}  // namespace

bool ask_line(const char* prompt, text& line, bool echo) {
  line.clear();
  struct termios saved, quiet;
  bool hide = !echo && tcgetattr(0, &saved) == 0;
  if (hide) {
    quiet = saved;
    quiet.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL);
    tcsetattr(0, TCSAFLUSH, &quiet);
  }
  // The signals are held off but while waiting in ppoll, so one that comes
  // just before the wait still ends it.
  struct sigaction catcher {}, old[sizeof interrupting / sizeof *interrupting];
  catcher.sa_handler = on_interrupt;
  sigset_t held, before;
  sigemptyset(&held);
  for (int sig : interrupting) sigaddset(&held, sig);
  sigprocmask(SIG_BLOCK, &held, &before);
  interrupted = 0;
  for (size_t i = 0; i < sizeof old / sizeof *old; i++) sigaction(interrupting[i], &catcher, &old[i]);
  full_write(2, prompt, strlen(prompt));
  bool got = false;
  for (;;) {
    struct pollfd input = {0, POLLIN, 0};
    int ready = ppoll(&input, 1, nullptr, &before);
    if (interrupted || (ready < 0 && errno != EINTR)) break;
    if (ready < 0) continue;
    char c;
    ssize_t n = read(0, &c, 1);
    if (n < 0) break;
    if (n == 0 || c == '\n' || c == '\r') {
      got = n || line.len;
      break;
    }
    line.add(c);
  }
  if (hide) {
    tcsetattr(0, TCSANOW, &saved);
    full_write(2, "\n", 1);
  }
  for (size_t i = 0; i < sizeof old / sizeof *old; i++) sigaction(interrupting[i], &old[i], nullptr);
  // One that came during the read is taken here: the answer is false.
  struct timespec now {};
  while (sigtimedwait(&held, nullptr, &now) > 0) got = false;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (!got) wipe_secret(line.buf, line.capacity), line.clear();
  return got;
}

void lower_privileges() {
  if (seteuid(getuid())) perror_msg_and_die("seteuid");
}

void raise_privileges() {
  if (seteuid(0)) perror_msg_and_die("seteuid");
}

void become_user(const user_entry& user) {
  growable_array<gid_t> groups;
  groups.push(user.gid);
  for_each_group_of(user.name, [](gid_t gid, void* list) { ((growable_array<gid_t>*)list)->push(gid); }, &groups);
  if (setgroups(groups.size(), groups.items)) perror_msg_and_die("setgroups");
  groups.release();
  xsetgid(user.gid);
  xsetuid(user.uid);
  if (user.uid != 0 && (setuid(0) == 0 || seteuid(0) == 0)) error_msg_and_die("root's rights were not given up");
}

void set_user_environment(const user_entry& user, const char* shell, bool clear) {
  if (clear) {
    const char* term = getenv("TERM");
    char* kept = term ? xstrdup(term) : nullptr;
    clearenv();
    if (kept) setenv("TERM", kept, 1);
    free(kept);
    setenv("PATH", user.uid == 0 ? "/sbin:/usr/sbin:/bin:/usr/bin" : "/bin:/usr/bin", 1);
  }
  setenv("HOME", user.home.empty() ? "/" : user.home.ptr, 1);
  setenv("SHELL", shell, 1);
  setenv("USER", user.name.ptr, 1);
  setenv("LOGNAME", user.name.ptr, 1);
}

bool file_has_line(const char* path, view text, bool absent) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return absent;
  reader in(fd);
  view line;
  bool listed = false;
  while (!listed && in.next_line(line)) listed = line.equals(text);
  in.release();
  close(fd);
  return listed;
}

const char* shell_of(const user_entry& user) { return user.shell.empty() ? "/bin/sh" : user.shell.ptr; }

void run_shell(const char* shell, bool login, const char* command) {
  const char* base = strrchr(shell, '/');
  base = base ? base + 1 : shell;
  char* argv[] = {login ? xasprintf("-%s", base) : (char*)base, (char*)"-c", (char*)command, nullptr};
  if (!command) argv[1] = nullptr;
  execv(shell, argv);
  die_exit_code = exec_failure_status(errno);
  perror_msg_and_die("can't execute '%s'", shell);
}
