// pidof [-s] [-o PID[,PID]...]... NAME...: the ids of the processes
// running those programs, newest first (-s: only one per name), leaving
// out the -o ids ("%PPID": pidof's parent). Status 1 when none is found.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "core/tessera.h"
#include "proc/proc.h"

namespace {

bool omitted(const string_list* omit, pid_t pid) {
  for (; omit; omit = omit->next) {
    for (const char* s = omit->data; *s;) {
      const char* comma = strchrnul(s, ',');
      view id(s, (size_t)(comma - s));
      pid_t listed = id.equals("%PPID") ? getppid() : atoi(s);
      if (listed == pid) return true;
      s = *comma ? comma + 1 : comma;
    }
  }
  return false;
}

}  // namespace

int pidof_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec pidof_options{"so:", "o::"};
  string_list* omit = nullptr;
  bool single = parse_options<pidof_options>(argv, &omit).has<'s'>();
  const char* space = "";
  for (argv += optind; *argv; argv++) {
    pid_t* pids = find_pids_by_name(*argv);
    int n = 0;
    while (pids[n]) n++;
    while (n--) {
      if (pids[n] == getpid() || omitted(omit, pids[n])) continue;
      printf("%s%d", space, (int)pids[n]);
      space = " ";
      if (single) break;
    }
    free(pids);
  }
  while (string_list_pop(&omit)) {}
  if (*space) putchar('\n');
  return *space ? 0 : 1;
}
