// cat [-u] [FILE]...: copies each file (or standard input for "-" and
// when there are none) to standard output. -u is accepted: output is
// never buffered here anyway.
#include <errno.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <unistd.h>
#include "core/tessera.h"

namespace {

// Copies the whole of fd to standard output: in the kernel with sendfile
// while it accepts the pair, otherwise through a large buffer. False
// after a reported error.
bool copy_to_stdout(int fd, char*& buf) {
  enum : size_t { chunk = 128 * 1024 };
  ssize_t n;
  while ((n = sendfile(1, fd, nullptr, 1 << 30)) > 0) {
  }
  if (n == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) {
    // sendfile does not say which side failed: ask the input.
    perror_msg(read(fd, &n, 0) < 0 ? "read error" : "write error");
    return false;
  }
  if (!buf) buf = (char*)xmalloc(chunk);
  while ((n = safe_read(fd, buf, chunk)) > 0)
    if (full_write(1, buf, (size_t)n) < n) {
      perror_msg("write error");
      return false;
    }
  if (n < 0) perror_msg("read error");
  return n == 0;
}

}  // namespace

int cat_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec cat_options{"u"};
  parse_options<cat_options>(argv);
  argv += optind;
  argv = operands_or_stdin(argv);
  int status = 0;
  char* buf = nullptr;
  for (; *argv; argv++) {
    int fd = open_input_or_stdin(*argv);
    if (fd < 0 || !copy_to_stdout(fd, buf)) status = 1;
    if (fd > 0) close(fd);
  }
  free(buf);
  return status;
}
