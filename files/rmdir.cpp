// rmdir: removes empty directories; -p also each parent named in the
// operand, from the last one up.
#include <errno.h>
#include <string.h>
#include <unistd.h>
#include "core/tessera.h"

int rmdir_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec rmdir_options{"pv", "-1"};
  auto opts = parse_options<rmdir_options>(argv);
  int status = 0;
  for (char** operand = argv + optind; *operand; operand++) {
    char* path = *operand;
    for (;;) {
      if (rmdir(path) != 0) {
        perror_msg("failed to remove '%s'", path);
        status = 1;
        break;
      }
      if (opts.has<'v'>()) printf("rmdir: removing directory, '%s'\n", path);
      if (!opts.has<'p'>()) break;
      // The parent: the path up to its last slash, trailing slashes dropped.
      char* end = path + strlen(path);
      while (end > path && end[-1] == '/') end--;
      while (end > path && end[-1] != '/') end--;
      while (end > path && end[-1] == '/') end--;
      if (end == path) break;
      *end = 0;
    }
  }
  return status;
}
