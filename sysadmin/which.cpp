// which [-a] NAME...: the first (-a: every) executable file of that name
// in the folders of PATH; a name with a slash is checked as it is.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/tessera.h"

namespace {

bool executable(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

}  // namespace

int which_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec which_options{"a", "-1"};
  bool all = parse_options<which_options>(argv).has<'a'>();
  const char* path = getenv("PATH");
  int status = 0;
  for (argv += optind; *argv; argv++) {
    bool found = false;
    if (strchr(*argv, '/')) {
      if ((found = executable(*argv))) puts(*argv);
    } else if (path) {
      byte_string candidate;
      for (const char* dir = path;; dir++) {
        const char* end = strchrnul(dir, ':');
        candidate.clear();
        // An empty folder is the current one.
        candidate.add(end == dir ? view(".") : view(dir, (size_t)(end - dir))).add('/').add(*argv);
        if (executable(candidate.c_str())) {
          puts(candidate.c_str());
          found = true;
          if (!all) break;
        }
        if (!*(dir = end)) break;
      }
      candidate.release();
    }
    if (!found) status = 1;
  }
  return status;
}
