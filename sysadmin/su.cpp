// su [-] [-c COMMAND] [-s SHELL] [USER]: runs a shell as USER (root by
// default) after its password, which root need not give. With - (or -l)
// the shell is a login shell in the user's home with a clean environment
// (TERM kept); else the environment stays, with the user's HOME, SHELL,
// USER and LOGNAME. -s runs another
// shell: for any user when root asks, else only when /etc/shells lists
// the user's own shell (an account held to a restricted one stays so).
//
// Set-user-id root (a start without that privilege ends with "must be
// suid to work properly"): it runs with the caller's rights but for reading
// /etc/shadow and becoming the user.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "core/tessera.h"
#include "sysadmin/session.h"

namespace {

constexpr option_spec su_options{"lc:s:", "?2"};
constexpr unsigned failure_pause_seconds = 3;

}  // namespace

int su_main(int argc, char** argv) {
  (void)argc;
  lower_privileges();
  char *command = nullptr, *other_shell = nullptr;
  auto opts = parse_options<su_options>(argv, &command, &other_shell);
  argv += optind;
  bool login = opts.has<'l'>();
  if (*argv && strcmp(*argv, "-") == 0) login = true, argv++;
  const char* name = *argv ? *argv++ : "root";
  if (*argv) print_usage_and_exit();
  uid_t caller = getuid();
  user_lookup user;
  if (!user.find_name(name)) error_msg_and_die("user %s does not exist", name);
  if (caller != 0) {
    raise_privileges();
    stored_password stored;
    stored.find(user.entry);
    lower_privileges();
    password_text typed;
    // The input ended: nothing to say on a terminal that may be gone.
    if (!stored.hash.empty() && !ask_password("Password: ", typed)) fatal_exit();
    bool opened = password_opens(&user.entry, typed.str(), stored.hash);
    wipe_secret(typed.buf, typed.capacity);
    stored.release();
    if (!opened) {
      sleep(failure_pause_seconds);
      error_msg_and_die("incorrect password");
    }
  }
  const char* shell = shell_of(user.entry);
  if (other_shell) {
    if (caller == 0 || file_has_line("/etc/shells", shell, true)) shell = other_shell;
    else error_msg("using restricted shell %s", shell);
  }
  raise_privileges();
  become_user(user.entry);
  set_user_environment(user.entry, shell, login);
  if (login && chdir(user.entry.home.empty() ? "/" : user.entry.home.ptr))
    perror_msg("%s", user.entry.home.ptr);
  run_shell(shell, login, command);
}
