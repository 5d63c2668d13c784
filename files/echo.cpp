// echo: prints its arguments; -n no newline, -e escapes, -E accepted.
#include <fcntl.h>
#include <stdio.h>
#include <stdio_ext.h>
#include "core/applets.h"
#include "core/strings.h"

// 1 when any output was lost, or when descriptor 1 is closed: with
// nothing left to write, that is asked of the descriptor (a write finds
// it out by itself). The error flag is cleared on entry, so a failure
// seen by an earlier built-in in the shell does not count here.
static int flush_status() {
  if (!__fpending(stdout) && !ferror(stdout)) return fcntl(1, F_GETFL) < 0;
  return fflush(stdout) != 0 || ferror(stdout);
}

int echo_main(int argc, char** argv) {
  (void)argc;
  clearerr(stdout);
  bool newline = true, escapes = false;
  char** arg = argv + 1;
  for (; *arg && (*arg)[0] == '-' && (*arg)[1]; arg++) {
    const char* p = *arg + 1;
    while (*p == 'n' || *p == 'e' || *p == 'E') p++;
    if (*p) break;  // not all option letters: an operand
    for (p = *arg + 1; *p; p++) {
      if (*p == 'n') newline = false;
      if (*p == 'e') escapes = true;
    }
  }
  for (bool first = true; *arg; arg++, first = false) {
    if (!first) putchar(' ');
    if (!escapes) {
      fputs(*arg, stdout);
      continue;
    }
    for (const char* p = *arg; *p;) {
      if (*p != '\\') {
        putchar(*p++);
        continue;
      }
      p++;
      if (*p == 'c') return flush_status();
      // \0NNN: the 0 only introduces octal digits; a lone \0 is NUL.
      if (*p == '0' && p[1] >= '0' && p[1] <= '7') p++;
      putchar(decode_escape(&p));
    }
  }
  if (newline) putchar('\n');
  return flush_status();
}
