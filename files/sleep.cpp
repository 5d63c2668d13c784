// sleep N: waits N seconds (further arguments are ignored).
#include <errno.h>
#include <stdint.h>
#include <time.h>
#include "core/tessera.h"

int sleep_main(int argc, char** argv) {
  (void)argc;
  if (!argv[1]) print_usage_and_exit();
  // In pieces that fit a 32-bit time_t; nanosleep, resumed after a
  // handled signal, waits the whole time.
  for (uint32_t left = number_u32(argv[1]); left;) {
    uint32_t piece = left < INT32_MAX ? left : INT32_MAX;
    struct timespec wait = {(time_t)piece, 0};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
    left -= piece;
  }
  return 0;
}
