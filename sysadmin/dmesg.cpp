// dmesg: prints the kernel's message buffer (-c: and clears it), or sets
// the console's log level (-n).
#include <stdio.h>
#include <stdlib.h>
#include <sys/klog.h>
#include <unistd.h>
#include "core/tessera.h"

int dmesg_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec dmesg_options{"cs:n:", "s+:n+"};
  int size = 0, level = 0;
  auto opts = parse_options<dmesg_options>(argv, &size, &level);
  enum { read_all = 3, read_clear = 4, console_level = 8, buffer_size = 10 };
  if (opts.has<'n'>()) {
    if (klogctl(console_level, nullptr, level) < 0) perror_msg_and_die("klogctl");
    return 0;
  }
  if (!opts.has<'s'>()) size = klogctl(buffer_size, nullptr, 0);
  if (size < 16384) size = 16384;
  if (size > 16777216) size = 16777216;
  char* buf = (char*)xmalloc(size);
  int got = klogctl(opts.has<'c'>() ? read_clear : read_all, buf, size);
  if (got < 0) perror_msg_and_die("klogctl");
  if (got > 0) {  // a failed write is reported by the flush at the end
    fwrite(buf, 1, (size_t)got, stdout);
    if (buf[got - 1] != '\n') putchar('\n');
  }
  free(buf);
  return 0;
}
