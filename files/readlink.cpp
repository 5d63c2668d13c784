// readlink: prints the target of symbolic links, or with -f, -e or -m
// the canonical path of any file. Quiet about failures unless -v.
#include <stdio.h>
#include <stdlib.h>
#include "core/tessera.h"
#include "files/canonical.h"

int readlink_main(int argc, char** argv) {
  (void)argc;
  // -q and -s (quiet) are taken: it is quiet anyway.
  static constexpr option_spec readlink_options{"femnqsvz", "-1:f-em:e-fm:m-fe"};
  auto opts = parse_options<readlink_options>(argv);
  must_exist rule = opts.has<'e'>() ? must_exist::all : opts.has<'m'>() ? must_exist::none : must_exist::all_but_last;
  bool canonical = opts.any<'f', 'e', 'm'>();
  int status = 0;
  byte_string path;
  for (char** operand = argv + optind; *operand; operand++) {
    char* target = nullptr;
    if (canonical ? canonical_path(*operand, rule, path) : (target = xmalloc_readlink(*operand)) != nullptr) {
      fputs(target ? target : path.c_str(), stdout);
      if (opts.has<'z'>() || !opts.has<'n'>()) putchar(opts.has<'z'>() ? '\0' : '\n');
    } else {
      if (opts.has<'v'>()) perror_msg("%s", *operand);
      status = 1;
    }
    free(target);
  }
  path.release();
  return status;
}
