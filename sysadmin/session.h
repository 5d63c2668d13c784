// What login, su and passwd share: the hash stored for a user, asking for
// a password, checking it, and becoming the user.
#pragma once
#include <sys/types.h>
#include "core/crypt.h"
#include "core/users.h"

// The hash stored for a user: the entry of /etc/shadow when that file has
// the user, else the password field of /etc/passwd. Valid until release().
struct stored_password {
  shadow_lookup shadow;
  view hash;

  void find(const user_entry& user);
  void release() { shadow.release(); }
};

// Whether the typed password opens an account with the stored hash. An
// empty field needs no password; one that no method reads ("*", "!...")
// opens nothing, and a method this system lacks is named on standard
// error. A null user (a name not found) takes the time of a real check.
bool password_opens(const user_entry* user, view typed, view hash);

// Room for a typed password: a longer line is taken as too long.
using password_text = text_buffer<crypt_password_max + 2>;

// Asks on standard error and reads a line from standard input, with echo
// off when it is a terminal. False at the end of the input, on a read
// error (a hang-up) or a signal (SIGINT, SIGQUIT, SIGTERM, SIGHUP,
// SIGALRM), with the terminal's modes restored either way.
bool ask_line(const char* prompt, text& line, bool echo);
// ask_line without echo; the caller wipes the text when done.
inline bool ask_password(const char* prompt, text& typed) { return ask_line(prompt, typed, false); }

// For the set-user-id applets: the effective ids become the real ones,
// the saved ones keep the owner's for raise_privileges.
void lower_privileges();
void raise_privileges();

// Becomes the user: the groups of /etc/group that list it, its group and
// its user id. The process ends when one of them fails, so nothing runs
// with a part of the old rights.
void become_user(const user_entry& user);

// HOME, SHELL, USER and LOGNAME of the user, and PATH (with the sbin
// folders for root); with clear, every other variable but TERM goes first.
void set_user_environment(const user_entry& user, const char* shell, bool clear);

// Whether a line of the file is text exactly; absent when it cannot be
// opened (/etc/securetty, /etc/shells: no file, no rule).
bool file_has_line(const char* path, view text, bool absent);

// The user's shell, /bin/sh when the field is empty.
const char* shell_of(const user_entry& user);

// Runs the shell, as a login shell ("-sh") when login is set, with "-c
// command" when command is not null.
[[noreturn]] void run_shell(const char* shell, bool login, const char* command);
