// cat [-AbeEnstTuv] [FILE]...: copies each file (or standard input for
// "-" and when there are none) to standard output. -u is accepted: output
// is never buffered here anyway. -n numbers the lines (-b those not
// empty), -s squeezes runs of empty lines to one, -v shows control bytes
// as ^X and high ones as M-x, -E ends lines with '$', -T shows tabs as
// ^I; -e is -vE, -t -vT and -A -vET.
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

// What the options ask for, and where a copy is between lines; it goes
// on across files, as the numbers do.
struct cat_filter {
  bool number, number_nonblank, squeeze, visible, ends, tabs;
  bool at_line_start = true, after_empty = false;
  unsigned long line = 0;

  void put_number() { printf("%6lu\t", ++line); }

  void put(unsigned char c) {
    if (at_line_start) {
      if (c == '\n') {
        if (squeeze && after_empty) return;
        after_empty = true;
        if (number && !number_nonblank) put_number();
      } else {
        after_empty = false;
        if (number) put_number();
        at_line_start = false;
      }
    }
    if (c == '\n') {
      if (ends) putc_unlocked('$', stdout);
      putc_unlocked('\n', stdout);
      at_line_start = true;
      return;
    }
    if (visible && c >= 128) {
      fputs_unlocked("M-", stdout);
      c -= 128;
    }
    if ((visible && (c < 32 || c == 127) && c != '\t') || (tabs && c == '\t')) {
      putc_unlocked('^', stdout);
      c = c == 127 ? '?' : (unsigned char)(c + 64);
    }
    putc_unlocked(c, stdout);
  }

  bool copy(int fd, char*& buf) {
    enum : size_t { chunk = 64 * 1024 };
    if (!buf) buf = (char*)xmalloc(chunk);
    ssize_t n;
    while ((n = safe_read(fd, buf, chunk)) > 0)
      for (ssize_t i = 0; i < n; i++) put((unsigned char)buf[i]);
    if (n < 0) perror_msg("read error");
    return n == 0;
  }
};

}  // namespace

int cat_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec cat_options{"AbeEnstTuv", "AvET:evE:tvT:bn"};
  auto opts = parse_options<cat_options>(argv);
  cat_filter filter{opts.has<'n'>(), opts.has<'b'>(), opts.has<'s'>(),
                    opts.has<'v'>(), opts.has<'E'>(), opts.has<'T'>()};
  bool filtered = opts.any<'n', 's', 'v', 'E', 'T'>();
  argv += optind;
  argv = operands_or_stdin(argv);
  int status = 0;
  char* buf = nullptr;
  for (; *argv; argv++) {
    int fd = open_input_or_stdin(*argv);
    if (fd < 0 || !(filtered ? filter.copy(fd, buf) : copy_to_stdout(fd, buf))) status = 1;
    if (fd > 0) close(fd);
  }
  free(buf);
  return status;
}
