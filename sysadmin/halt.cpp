// halt, poweroff and reboot: ask init to bring the system down (SIGUSR1,
// SIGUSR2, SIGTERM to process 1), or with -f call the kernel directly.
#include <signal.h>
#include <string.h>
#include <sys/reboot.h>
#include <unistd.h>
#include "core/tessera.h"

namespace {

struct power_request {
  int signal;   // sent to init
  unsigned command;  // reboot(2) with -f
};
// By the first letter of the name: halt, poweroff, reboot.
constexpr char request_letters[] = "hpr";
constexpr power_request requests[] = {
    {SIGUSR1, RB_HALT_SYSTEM},
    {SIGUSR2, RB_POWER_OFF},
    {SIGTERM, RB_AUTOBOOT},
};

}  // namespace

int halt_main(int argc, char** argv) {
  (void)argc;
  const char* letter = strchr(request_letters, applet_name[0]);
  const power_request& request = requests[letter && *letter ? letter - request_letters : 0];
  static constexpr option_spec halt_options{"d:nfwi", "d+"};
  int delay = 0;
  auto opts = parse_options<halt_options>(argv, &delay);
  sleep((unsigned)delay);
  if (opts.has<'w'>()) return 0;
  if (!opts.has<'n'>()) sync();
  int failed = opts.has<'f'>() ? reboot((int)request.command) : kill(1, request.signal);
  if (failed) perror_msg_and_die("");
  return 0;
}
