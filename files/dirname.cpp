// dirname STRING...: each path without its last component ("." when
// nothing is left, "/" for the root).
#include <stdio.h>
#include <string.h>
#include "core/tessera.h"

int dirname_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec dirname_options{"", "-1"};
  parse_options<dirname_options>(argv);
  for (char** arg = argv + optind; *arg; arg++) {
    view path = *arg;
    auto strip_slashes = [&] {
      while (path.len > 1 && path[path.len - 1] == '/') path.len--;
    };
    strip_slashes();
    const char* slash = path.len ? (const char*)memrchr(path.ptr, '/', path.len) : nullptr;
    if (!slash) {
      path = ".";
    } else if (path.len > 1) {
      path.len = (size_t)(slash - path.ptr);
      strip_slashes();
      if (!path.len) path = "/";
    }
    fwrite_unlocked(path.ptr, 1, path.len, stdout);
    putc_unlocked('\n', stdout);
  }
  return 0;
}
