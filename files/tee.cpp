// tee [-ai] [FILE]...: copies standard input to standard output and to
// each file, truncated or, with -a, appended to. -i ignores interrupts.
// A file that cannot be opened or written is reported and left out;
// the others go on getting the data.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#include "core/tessera.h"

int tee_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec tee_options{"ai"};
  auto opts = parse_options<tee_options>(argv);
  if (opts.has<'i'>()) signal(SIGINT, SIG_IGN);
  int flags = O_WRONLY | O_CREAT | (opts.has<'a'>() ? O_APPEND : O_TRUNC);
  argv += optind;
  int status = 0;
  struct output {
    int fd;
    const char* name;
  };
  growable_array<output> outputs;
  outputs.push({1, "standard output"});
  for (; *argv; argv++) {
    int fd = open_mode_warn(*argv, flags, 0666);
    if (fd < 0) status = 1;
    else outputs.push({fd, *argv});
  }
  enum : size_t { chunk = 64 * 1024 };
  char* buf = (char*)xmalloc(chunk);
  ssize_t n;
  while ((n = safe_read(0, buf, chunk)) > 0) {
    for (output& o : outputs) {
      if (o.fd < 0 || full_write(o.fd, buf, (size_t)n) == n) continue;
      perror_msg("%s", o.name);
      if (o.fd > 1) close(o.fd);
      o.fd = -1;
      status = 1;
    }
  }
  if (n < 0) {
    perror_msg("read error");
    status = 1;
  }
  for (output& o : outputs)
    if (o.fd > 1 && close(o.fd) != 0) {
      perror_msg("%s", o.name);
      status = 1;
    }
  outputs.release();
  free(buf);
  return status;
}
