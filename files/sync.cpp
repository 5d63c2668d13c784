// sync: writes what the kernel holds to disk: everything, or the named
// files (-d their data alone, -f their whole file systems).
#include <fcntl.h>
#include <unistd.h>
#include "core/tessera.h"

int sync_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec sync_options{"df", "d--f:f--d"};
  auto opts = parse_options<sync_options>(argv);
  char** operand = argv + optind;
  if (!*operand) {
    sync();
    return 0;
  }
  int status = 0;
  for (; *operand; operand++) {
    int fd = open(*operand, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) fd = open(*operand, O_WRONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      perror_msg("error opening '%s'", *operand);
      status = 1;
      continue;
    }
    int r = opts.has<'d'>() ? fdatasync(fd) : opts.has<'f'>() ? syncfs(fd) : fsync(fd);
    if (r != 0) {
      perror_msg("error syncing '%s'", *operand);
      status = 1;
    }
    close(fd);
  }
  return status;
}
