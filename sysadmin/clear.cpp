// clear: clears the terminal and its scroll-back (ANSI sequences).
#include <unistd.h>
#include "core/tessera.h"

int clear_main(int argc, char** argv) {
  (void)argc, (void)argv;
  xwrite_string(1, "\033[H\033[2J\033[3J");
  return 0;
}
