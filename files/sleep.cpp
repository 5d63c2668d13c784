// sleep DURATION...: waits for the sum of the durations, each a number of
// seconds (a fraction allowed) with an optional unit s, m, h or d.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>
#include "core/tessera.h"

namespace {

// Seconds of one operand; "invalid number" for anything but a number
// that is not negative, with at most one unit after it.
double seconds_of(const char* arg) {
  static constexpr char units[] = "smhd";
  static constexpr double unit_seconds[] = {1, 60, 3600, 86400};
  char* end;
  errno = 0;
  double value = (*arg >= '0' && *arg <= '9') || *arg == '.' ? strtod(arg, &end) : -1;
  int unit = 0;
  if (value >= 0 && *end) {
    const char* u = strchr(units, *end);
    unit = u && !end[1] ? (int)(u - units) : -1;
  }
  if (!(value >= 0) || unit < 0) error_msg_and_die("invalid number '%s'", arg);
  return value * unit_seconds[unit];
}

// nanosleep, resumed after a handled signal, waits the whole time.
void wait_for(struct timespec wait) {
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace

int sleep_main(int argc, char** argv) {
  (void)argc;
  if (!argv[1]) print_usage_and_exit();
  double total = 0;
  for (char** arg = argv + 1; *arg; arg++) total += seconds_of(*arg);
  // Whole seconds in pieces that fit a 32-bit time_t (for ever for an
  // infinite sum), then the fraction.
  while (total >= 1) {
    time_t piece = total < INT32_MAX ? (time_t)total : INT32_MAX;
    wait_for({piece, 0});
    total -= (double)piece;
  }
  if (total > 0) wait_for({0, (long)(total * 1e9)});
  return 0;
}
