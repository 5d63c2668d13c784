// sleep N: waits N seconds (further arguments are ignored).
#include <errno.h>
#include <time.h>
#include "core/tessera.h"

int sleep_main(int argc, char** argv) {
  (void)argc;
  if (!argv[1]) print_usage_and_exit();
  // nanosleep, resumed after a handled signal, waits the whole time even
  // where unsigned int is narrower than the count.
  struct timespec left = {(time_t)number_u32(argv[1]), 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  return 0;
}
