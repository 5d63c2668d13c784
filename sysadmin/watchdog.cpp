// watchdog [-t N[ms]] [-T N[ms]] [-F] DEV: programs the watchdog device's
// timeout and feeds it from a background process until a signal stops it
// (then the magic 'V' disarms the device first).
#include <fcntl.h>
#include <linux/watchdog.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#include "core/tessera.h"

namespace {

constexpr int device_fd = 3;

void disarm_and_exit(int) {
  (void)!write(device_fd, "V", 1);
  _exit(0);
}

}  // namespace

int watchdog_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec watchdog_options{"Ft:T:", "=1"};
  static constexpr suffix_multiplier milliseconds[] = {{"ms", 1}, {"", 1000}, {"", 0}};
  char *interval_text = nullptr, *timeout_text = nullptr;
  auto opts = parse_options<watchdog_options>(argv, &interval_text, &timeout_text);
  unsigned timeout = timeout_text ? number_u32_sfx(timeout_text, milliseconds) : 60000;
  unsigned interval = interval_text ? number_u32_sfx(interval_text, milliseconds) : timeout / 2;

  // The device is opened and set up before going to the background, so
  // that a missing or refusing device is reported with the exit status.
  move_fd(xopen(argv[optind], O_WRONLY), device_fd);
  set_signals_handler({SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                       SIGXCPU, SIGXFSZ, SIGVTALRM},
                      disarm_and_exit);
  int enable = WDIOS_ENABLECARD;
  ioctl_warn_named(device_fd, WDIOC_SETOPTIONS, &enable, "WDIOC_SETOPTIONS");
  int seconds = (int)(timeout / 1000);
  ioctl_warn_named(device_fd, WDIOC_SETTIMEOUT, &seconds, "WDIOC_SETTIMEOUT");
  if (!opts.has<'F'>()) daemonize(daemon_chdir_root);
  const struct timespec pause = {(time_t)(interval / 1000), (long)(interval % 1000) * 1000000};
  while (true) {
    (void)!write(device_fd, "", 1);
    nanosleep(&pause, nullptr);
  }
}
