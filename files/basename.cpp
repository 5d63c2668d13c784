// basename STRING [SUFFIX]: the last component of the path, without
// trailing slashes and, when given and not the whole of it, the suffix.
#include <stdio.h>
#include <string.h>
#include "core/tessera.h"

int basename_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec basename_options{"", "-1?2"};
  parse_options<basename_options>(argv);
  view path = argv[optind];
  while (path.len > 1 && path[path.len - 1] == '/') path.len--;
  if (path.len > 1) {
    const char* slash = (const char*)memrchr(path.ptr, '/', path.len);
    if (slash) path = path.skip((size_t)(slash + 1 - path.ptr));
    if (const char* suffix = argv[optind + 1]) {
      view s = suffix;
      if (s.len < path.len && memcmp(path.end() - s.len, s.ptr, s.len) == 0) path.len -= s.len;
    }
  }
  fwrite_unlocked(path.ptr, 1, path.len, stdout);
  putc_unlocked('\n', stdout);
  return 0;
}
