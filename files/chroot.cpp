// chroot NEWROOT [PROG [ARGS]]: runs PROG (or the shell of SHELL with -i)
// with NEWROOT as its root directory.
#include <stdlib.h>
#include <unistd.h>
#include "core/tessera.h"

int chroot_main(int argc, char** argv) {
  (void)argc;
  if (!argv[1]) print_usage_and_exit();
  xchroot(argv[1]);
  if (chdir("/")) perror_msg_and_die("chdir(%s)", "/");
  char* shell_argv[3] = {getenv("SHELL"), const_cast<char*>("-i"), nullptr};
  if (!shell_argv[0]) shell_argv[0] = const_cast<char*>("/bin/sh");
  char** command = argv[2] ? argv + 2 : shell_argv;
  execvp(command[0], command);
  perror_msg_and_die("can't execute '%s'", command[0]);
}
