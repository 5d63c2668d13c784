// realpath: prints the canonical path of each file; by default only the
// last part of it may be missing (-e: none, -m: any).
#include <stdio.h>
#include "core/tessera.h"
#include "files/canonical.h"

int realpath_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec realpath_options{"emqz", "-1:e--m:m--e"};
  auto opts = parse_options<realpath_options>(argv);
  must_exist rule = opts.has<'e'>() ? must_exist::all : opts.has<'m'>() ? must_exist::none : must_exist::all_but_last;
  int status = 0;
  byte_string path;
  for (char** operand = argv + optind; *operand; operand++) {
    if (canonical_path(*operand, rule, path)) {
      fputs(path.c_str(), stdout);
      putchar(opts.has<'z'>() ? '\0' : '\n');
    } else {
      if (!opts.has<'q'>()) perror_msg("%s", *operand);
      status = 1;
    }
  }
  path.release();
  return status;
}
