// lsmod: the kernel's list of loaded modules, after an empty line.
#include <stdio.h>
#include "core/tessera.h"

int lsmod_main(int argc, char** argv) {
  (void)argc, (void)argv;
  putchar('\n');
  print_and_close_stream(xfopen_read("/proc/modules"));
  return 0;
}
