// hexdump [-bcCdovx] [-e FORMAT] [-f FILE] [-n LENGTH] [-s OFFSET] [FILE]...
// Shows its input in the formats given, in the order given; the
// built-in ones are format strings of the dump engine too.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "core/reader.h"
#include "core/tessera.h"
#include "files/dump.h"

namespace {

constexpr char end_address_7[] = "\"%07.7_Ax\n\"";
// The per-block format of -b, -c, -d, -o, -x, and of no option, in the
// order of "bcdox" (a packed table: no pointers to relocate).
constexpr char builtin_formats[] =
    "\"%07.7_ax \" 16/1 \"%03o \" \"\\n\"\0"
    "\"%07.7_ax \" 16/1 \"%3_c \" \"\\n\"\0"
    "\"%07.7_ax \" 8/2 \"  %05u \" \"\\n\"\0"
    "\"%07.7_ax \" 8/2 \" %06o \" \"\\n\"\0"
    "\"%07.7_ax \" 8/2 \"   %04x \" \"\\n\"\0"
    "\"%07.7_ax \" 8/2 \"%04x \" \"\\n\"\0";
constexpr char canonical_formats[] =
    "\"%08.8_Ax\n\"\0"
    "\"%08.8_ax  \" 8/1 \"%02x \" \"  \" 8/1 \"%02x \" \0"
    "\"  |\" 16/1 \"%_p\" \"|\\n\"\0";

constexpr suffix_multiplier skip_suffixes[] = {{"b", 512}, {"k", 1024}, {"m", 1048576}, {"", 0}};

}  // namespace

int hexdump_main(int argc, char** argv) {
  dump_state d;
  int formats_given = 0, canonical_given = 0;
  int opt;
  while ((opt = applet_getopt(argc, argv, "bcdoxCe:f:n:s:v")) > 0) {
    const char* builtin = strchr("bcdox", opt);
    if (builtin) {
      dump_add_format(d, end_address_7);
      dump_add_format(d, nth_string(builtin_formats, (int)(builtin - "bcdox")));
      formats_given++;
    } else if (opt == 'C') {
      for (int i = 0; i < 3; i++) dump_add_format(d, nth_string(canonical_formats, i));
      formats_given++, canonical_given++;
    } else if (opt == 'e') {
      dump_add_format(d, optarg);
      formats_given++;
    } else if (opt == 'f') {
      FILE* f = xfopen_read(optarg);
      reader in(fileno(f));
      while (char* line = read_line_chomp(in)) {
        char* start = skip_whitespace(line);
        if (*start && *start != '#') dump_add_format(d, start), formats_given++;
        free(line);
      }
      in.release();
      fclose(f);
    } else if (opt == 'n') {
      d.length = number_nonneg_int(optarg);
    } else if (opt == 's') {
      d.skip = number_u32_dec_range_sfx(optarg, 0, INT32_MAX, skip_suffixes);
    } else if (opt == 'v') {
      d.dup_mode = 0;
    } else {
      print_usage_and_exit();
    }
  }
  if (!formats_given) {
    dump_add_format(d, end_address_7);
    dump_add_format(d, nth_string(builtin_formats, 5));
  }
  d.canonical = canonical_given == 1 && formats_given == 1;
  int status = dump_run(d, argv + optind);
  d.release();
  return status;
}
