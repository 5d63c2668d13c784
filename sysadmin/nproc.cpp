// nproc [--all]: the processors this process may run on (--all: those
// the system has).
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include "core/tessera.h"

int nproc_main(int argc, char** argv) {
  bool all = argc == 2 && !strcmp(argv[1], "--all");
  if (argc > 1 && !all) print_usage_and_exit();
  cpu_set_t set;
  long n = !all && sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : sysconf(_SC_NPROCESSORS_CONF);
  printf("%ld\n", n > 0 ? n : 1);
  return 0;
}
