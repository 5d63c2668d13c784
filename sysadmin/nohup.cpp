// nohup COMMAND [ARG]...: runs COMMAND immune to hangups. Input from a
// terminal becomes /dev/null, output to a terminal goes to "nohup.out"
// (or $HOME/nohup.out), and standard error follows standard output there.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#include "core/tessera.h"

int nohup_main(int argc, char** argv) {
  (void)argc;
  die_exit_code = 125;
  if (!argv[1]) print_usage_and_exit();
  bool input = isatty(0), output = isatty(1);
  if (input) {
    int fd = xopen("/dev/null", O_RDONLY);
    if (fd) move_fd(fd, 0);
  }
  if (output) {
    const char* file = "nohup.out";
    int fd = open(file, O_WRONLY | O_CREAT | O_APPEND, 0600);
    const char* home = getenv("HOME");
    if (fd < 0 && home) fd = open(file = xasprintf("%s/nohup.out", home), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) perror_msg_and_die("can't open '%s'", file);
    error_msg("%sappending output to '%s'", input ? "ignoring input and " : "", file);
    if (fd != 1) move_fd(fd, 1);
  } else if (input) {
    error_msg("ignoring input");
  }
  if (isatty(2)) xdup2(1, 2);
  signal(SIGHUP, SIG_IGN);
  exec_or_die(argv + 1);
}
