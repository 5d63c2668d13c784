// nice [-n ADJUSTMENT] [COMMAND [ARG]...]: runs COMMAND with its
// niceness raised by ADJUSTMENT (10), or prints the niceness.
#include <errno.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>
#include "core/tessera.h"

int nice_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec nice_options{"+n:"};
  char* adjustment = nullptr;
  parse_options<nice_options>(argv, &adjustment);
  argv += optind;
  if (!*argv) {
    if (adjustment) print_usage_and_exit();
    printf("%d\n", getpriority(PRIO_PROCESS, 0));
    return 0;
  }
  int by = adjustment ? number_s32_dec(adjustment, -1000, 1000) : 10;
  errno = 0;
  if (nice(by) == -1 && errno) perror_msg("can't set niceness");
  exec_or_die(argv);
}
