// tty [-s]: the name of the terminal on standard input, or "not a tty"
// and status 1 (-s: the status alone).
#include <stdio.h>
#include <unistd.h>
#include "core/tessera.h"

int tty_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec tty_options{"s", "=0"};
  bool silent = parse_options<tty_options>(argv).has<'s'>();
  const char* name = ttyname(0);
  if (!silent) puts(name ? name : "not a tty");
  return name ? 0 : 1;
}
