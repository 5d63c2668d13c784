// mkfifo: makes named pipes, with -m of exactly the mode given.
#include <sys/stat.h>
#include "core/tessera.h"
#include "core/modes.h"

int mkfifo_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec mkfifo_options{"m:", "-1"};
  char* mode_text = nullptr;
  parse_options<mkfifo_options>(argv, &mode_text);
  mode_t mode = 0666;
  if (mode_text && !parse_mode(mode_text, &mode)) error_msg_and_die("invalid mode '%s'", mode_text);
  if (mode & ~0777) error_msg_and_die("mode must specify only file permission bits");
  int status = 0;
  for (char** operand = argv + optind; *operand; operand++) {
    // -m is not masked by the umask: the mode is set again after.
    if (mkfifo(*operand, mode) != 0 || (mode_text && chmod(*operand, mode) != 0)) {
      perror_msg("cannot create fifo '%s'", *operand);
      status = 1;
    }
  }
  return status;
}
