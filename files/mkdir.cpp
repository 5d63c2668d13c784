// mkdir: makes directories, with -p their missing parents too, with -m
// a given mode.
#include "core/tessera.h"
#include "core/modes.h"

int mkdir_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec mkdir_options{"m:p", ""};
  char* mode_text = nullptr;
  auto opts = parse_options<mkdir_options>(argv, &mode_text);
  int mode = -1;
  if (mode_text) {
    mode_t m = 0777;
    if (!parse_mode(mode_text, &m)) error_msg_and_die("invalid mode '%s'", mode_text);
    mode = (int)m;
  }
  char** operand = argv + optind;
  if (!*operand) print_usage_and_exit();
  int status = 0;
  for (; *operand; operand++)
    if (make_dir(*operand, mode, opts.has<'p'>() ? make_parents : 0) != 0) status = 1;
  return status;
}
