// logname: the name the user logged in with, as the login records of
// utmp give it for the terminal on standard input.
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <utmpx.h>
#include "core/tessera.h"

int logname_main(int argc, char** argv) {
  (void)argc, (void)argv;
  // (getlogin would ask the name services, which a static binary cannot.)
  const char* tty = ttyname(0);
  struct utmpx key{}, *entry = nullptr;
  if (tty) {
    if (!strncmp(tty, "/dev/", 5)) tty += 5;
    strncpy(key.ut_line, tty, sizeof key.ut_line);
    setutxent();
    entry = getutxline(&key);
  }
  if (!entry || entry->ut_type != USER_PROCESS || !entry->ut_user[0]) error_msg_and_die("no login name");
  printf("%.*s\n", (int)sizeof entry->ut_user, entry->ut_user);
  endutxent();
  return 0;
}
