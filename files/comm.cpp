// comm [-123] FILE1 FILE2: compares two sorted files line by line and
// prints three columns: lines only in FILE1, only in FILE2, and in both,
// each column indented by a tab per column printed before it. -1, -2, -3
// leave a column out. Lines compare as bytes.
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include "core/reader.h"
#include "core/tessera.h"

int comm_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec comm_options{"123", "=2"};
  auto opts = parse_options<comm_options>(argv);
  argv += optind;
  bool shown[3] = {!opts.has<'1'>(), !opts.has<'2'>(), !opts.has<'3'>()};
  int fds[2];
  for (int i = 0; i < 2; i++)
    if ((fds[i] = open_input_or_stdin(argv[i])) < 0) return 1;
  reader in[2] = {reader(fds[0]), reader(fds[1])};
  view line[2];
  bool have[2] = {in[0].next_line(line[0]), in[1].next_line(line[1])};
  auto put = [&](int column, view v) {
    if (!shown[column]) return;
    for (int c = 0; c < column; c++)
      if (shown[c]) putc_unlocked('\t', stdout);
    fwrite_unlocked(v.ptr, 1, v.len, stdout);
    putc_unlocked('\n', stdout);
  };
  while (have[0] || have[1]) {
    int order;
    if (!have[0] || !have[1]) {
      order = have[0] ? -1 : 1;
    } else {
      size_t n = line[0].len < line[1].len ? line[0].len : line[1].len;
      order = n ? memcmp(line[0].ptr, line[1].ptr, n) : 0;
      if (!order) order = (line[0].len > line[1].len) - (line[0].len < line[1].len);
    }
    put(order < 0 ? 0 : order > 0 ? 1 : 2, order <= 0 ? line[0] : line[1]);
    // The views point into the readers' buffers: one is read again only
    // after its line has been printed.
    if (order <= 0) have[0] = in[0].next_line(line[0]);
    if (order >= 0) have[1] = in[1].next_line(line[1]);
  }
  int status = 0;
  for (int i = 0; i < 2; i++) {
    if (in[i].failed) {
      perror_msg("read error: %s", argv[i]);
      status = 1;
    }
    in[i].release();
    if (fds[i] > 0) close(fds[i]);
  }
  return status;
}
