// rev [FILE]...: each line with its bytes in reverse order. A last line
// without a newline is printed without one.
#include <stdio.h>
#include <unistd.h>
#include "core/reader.h"
#include "core/tessera.h"

int rev_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec rev_options{""};
  parse_options<rev_options>(argv);
  int status = 0;
  for (char** name = operands_or_stdin(argv + optind); *name; name++) {
    int fd = open_input_or_stdin(*name);
    if (fd < 0) {
      status = 1;
      continue;
    }
    reader in(fd);
    view line;
    while (in.next_line(line)) {
      // Reversed in the reader's buffer: the line is not needed after.
      char* p = const_cast<char*>(line.ptr);
      for (size_t i = 0, j = line.len; i + 1 < j; i++, j--) {
        char c = p[i];
        p[i] = p[j - 1];
        p[j - 1] = c;
      }
      fwrite_unlocked(line.ptr, 1, line.len, stdout);
      if (in.ended_by == '\n') putc_unlocked('\n', stdout);
    }
    if (in.failed) {
      perror_msg("read error: %s", *name);
      status = 1;
    }
    in.release();
    if (fd > 0) close(fd);
  }
  return status;
}
