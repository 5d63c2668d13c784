// fold [-bs] [-w WIDTH] [FILE]...: breaks lines longer than WIDTH (80)
// columns. Columns count as a terminal shows them (a tab to the next
// multiple of 8, a backspace one back, a carriage return to the start)
// or, with -b, as bytes. -s breaks after the last blank that fits.
#include <stdio.h>
#include <string.h>
#include "core/tessera.h"

namespace {

size_t advance(size_t column, unsigned char c, bool bytes) {
  if (bytes) return column + 1;
  if (c == '\b') return column ? column - 1 : 0;
  if (c == '\r') return 0;
  if (c == '\t') return column + 8 - column % 8;
  return column + 1;
}

void put(view v) { fwrite_unlocked(v.ptr, 1, v.len, stdout); }

}  // namespace

int fold_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec fold_options{"bsw:", "w+"};
  int width = 80;
  auto opts = parse_options<fold_options>(argv, &width);
  if (width < 1) error_msg_and_die("invalid number of columns: %d", width);
  bool bytes = opts.has<'b'>(), at_blanks = opts.has<'s'>();
  auto fold = [&](view line, bool newline) {
    // The piece of the line not yet printed starts at from.
    size_t from = 0, column = 0;
    for (size_t i = 0; i < line.len; i++) {
      unsigned char c = (unsigned char)line[i];
      size_t next = advance(column, c, bytes);
      // After a break at a blank the byte may still not fit: break again.
      while (next > (size_t)width && i > from) {
        size_t cut = i;
        if (at_blanks) {
          for (size_t j = i; j > from; j--)
            if (line[j - 1] == ' ' || line[j - 1] == '\t') {
              cut = j;
              break;
            }
        }
        put({line.ptr + from, cut - from});
        putc_unlocked('\n', stdout);
        from = cut;
        column = 0;
        for (size_t j = from; j < i; j++) column = advance(column, (unsigned char)line[j], bytes);
        next = advance(column, c, bytes);
      }
      column = next;
    }
    put(line.skip(from));
    if (newline) putc_unlocked('\n', stdout);
  };
  return for_each_line(argv + optind, fold);
}
