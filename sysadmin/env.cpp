// env [-i0] [-u NAME]... [NAME=VALUE]... [COMMAND [ARG]...]: runs COMMAND
// with the environment changed, or prints the environment (-0: each
// entry ended by NUL, not a newline). "-" alone is -i.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "core/tessera.h"

int env_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec env_options{"+iu:0", "u::"};
  string_list* unset = nullptr;
  auto opts = parse_options<env_options>(argv, &unset);
  argv += optind;
  if (*argv && !strcmp(*argv, "-")) argv++, opts.bits |= decltype(opts)::bit<'i'>();
  if (opts.has<'i'>()) clearenv();
  while (char* name = string_list_pop(&unset)) unsetenv(name);
  for (; *argv && strchr(*argv, '='); argv++)
    if (putenv(*argv) != 0) perror_msg_and_die("putenv");
  if (*argv) exec_or_die(argv);
  for (char** e = environ; e && *e; e++) printf("%s%c", *e, opts.has<'0'>() ? '\0' : '\n');
  return 0;
}
