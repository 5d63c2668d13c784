// rm: removes files and, with -r, trees, through remove_file.
#include "core/tessera.h"
#include "files/copy.h"

// A refused or failed operand sets the status to 1, and the loop still goes on to the operands
// after it.
int rm_main(int argc, char** argv) {
  (void)argc;
  // -f and -i cancel each other, so remove_file is not given both flags.
  static constexpr option_spec rm_options{"fiRrv", "f-i:i-f"};
  auto opts = parse_options<rm_options>(argv);
  unsigned flags = 0;
  if (opts.has<'f'>()) flags |= remove_force;
  if (opts.has<'i'>()) flags |= remove_interactive;
  if (opts.any<'R', 'r'>()) flags |= remove_recurse;
  char** operand = argv + optind;
  if (!*operand) {
    if (flags & remove_force) return 0;
    print_usage_and_exit();
  }
  int status = 0;
  for (; *operand; operand++) {
    const char* last = path_last_component_strip(*operand);
    // Only the last component is tested, so "dir/.." is refused just like "..".
    if (is_dot_or_dotdot(last)) {
      error_msg("cannot remove '.' or '..'");
      status = 1;
    } else if (remove_file(*operand, flags) < 0) {
      status = 1;
    }
  }
  return status;
}
