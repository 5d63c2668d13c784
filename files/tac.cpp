// tac [FILE]...: the lines of each file in reverse order. Each line goes
// out with the newline that ended it, so an unended last line runs into
// the one printed after it, as coreutils has it.
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include "core/tessera.h"

int tac_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec tac_options{""};
  parse_options<tac_options>(argv);
  int status = 0;
  for (char** name = operands_or_stdin(argv + optind); *name; name++) {
    int fd = open_input_or_stdin(*name);
    if (fd < 0) {
      status = 1;
      continue;
    }
    byte_string all;
    ssize_t n;
    while ((n = safe_read(fd, all.reserve(64 * 1024), 64 * 1024)) > 0) all.extend((size_t)n);
    if (n < 0) {
      perror_msg("read error: %s", *name);
      status = 1;
    } else {
      const char* data = all.data;
      size_t end = all.len;
      while (end) {
        // The line that ends at end: after the newline before its own last byte.
        const char* nl = end > 1 ? (const char*)memrchr(data, '\n', end - 1) : nullptr;
        size_t start = nl ? (size_t)(nl + 1 - data) : 0;
        fwrite_unlocked(data + start, 1, end - start, stdout);
        end = start;
      }
    }
    all.release();
    if (fd > 0) close(fd);
  }
  return status;
}
