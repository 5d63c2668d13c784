// rev [FILE]...: each line with its bytes in reverse order. A last line
// without a newline is printed without one.
#include <stdio.h>
#include "core/tessera.h"

int rev_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec rev_options{""};
  parse_options<rev_options>(argv);
  auto reverse = [](view line, bool newline) {
    // Reversed in the reader's buffer: the line is not needed after.
    char* p = const_cast<char*>(line.ptr);
    for (size_t i = 0, j = line.len; i + 1 < j; i++, j--) {
      char c = p[i];
      p[i] = p[j - 1];
      p[j - 1] = c;
    }
    fwrite_unlocked(line.ptr, 1, line.len, stdout);
    if (newline) putc_unlocked('\n', stdout);
  };
  return for_each_line(argv + optind, reverse);
}
