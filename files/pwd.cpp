// pwd: prints the working directory (arguments are ignored).
#include <stdio.h>
#include <stdlib.h>
#include "core/tessera.h"

int pwd_main(int argc, char** argv) {
  (void)argc, (void)argv;
  char* dir = xgetcwd(nullptr);
  if (!dir) return 1;
  puts(dir);
  free(dir);
  return 0;
}
