// truncate: sets the sizes of files (-s [+-<>/%]SIZE, or -r another
// file's), creating them unless -c. What the file holds below the new
// size stays; growth reads as zeros.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/tessera.h"

namespace {

// SIZE: digits, then K, M, G, T, P or E (of 1024; with "B" after, of
// 1000; "iB" is 1024 again). False on anything else or an overflow.
bool parse_size(const char* s, int64_t& size) {
  uint64_t n = 0;
  const char* p = s;
  for (; *p >= '0' && *p <= '9'; p++) {
    if (n > (INT64_MAX - 9) / 10) return false;
    n = n * 10 + (uint64_t)(*p - '0');
  }
  if (p == s) return false;
  if (*p) {
    const char* at = strchr("kmgtpe", *p | 0x20);
    if (!at) return false;
    uint64_t unit = !strcmp(p + 1, "B") ? 1000 : (!p[1] || !strcmp(p + 1, "iB")) ? 1024 : 0;
    if (!unit) return false;
    for (long i = 0; i <= at - "kmgtpe"; i++) {
      if (n > INT64_MAX / unit) return false;
      n *= unit;
    }
  }
  size = (int64_t)n;
  return true;
}

}  // namespace

int truncate_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec truncate_options{"cs:r:", "-1"};
  char *size_text = nullptr, *reference = nullptr;
  auto opts = parse_options<truncate_options>(argv, &size_text, &reference);
  if (!size_text && !reference) error_msg_and_die("you must specify either '-s' or '-r'");
  char how = 0;  // the relation: + - < > / %, or 0 for a plain size
  int64_t size = 0;
  if (size_text) {
    const char* s = size_text;
    if (*s && strchr("+-<>/%", *s)) how = *s++;
    if (!parse_size(s, size)) error_msg_and_die("invalid number: '%s'", size_text);
    if ((how == '/' || how == '%') && size == 0) error_msg_and_die("division by zero");
    if (reference && !how) error_msg_and_die("you must specify a relative '-s' with '-r'");
  }
  int64_t base = -1;
  if (reference) {
    struct stat st;
    if (stat(reference, &st) != 0) perror_msg_and_die("cannot stat '%s'", reference);
    base = st.st_size;
    if (!size_text) how = '+';
  }
  int status = 0;
  for (char** operand = argv + optind; *operand; operand++) {
    const char* name = *operand;
    int fd = open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | (opts.has<'c'>() ? 0 : O_CREAT), 0666);
    if (fd < 0) {
      if (errno == ENOENT && opts.has<'c'>()) continue;
      perror_msg("cannot open '%s' for writing", name);
      status = 1;
      continue;
    }
    int64_t now = base;
    struct stat st;
    if (now < 0 && how && fstat(fd, &st) == 0) now = st.st_size;
    int64_t want = size;
    switch (how) {
      case '+': want = now > INT64_MAX - size ? -1 : now + size; break;
      case '-': want = now > size ? now - size : 0; break;
      case '<': want = now < size ? now : size; break;
      case '>': want = now > size ? now : size; break;
      case '/': want = now / size * size; break;
      case '%': want = (now + size - 1) / size * size; break;
    }
    if (want < 0 || ftruncate(fd, (off_t)want) != 0) {
      if (want < 0) errno = EFBIG;
      perror_msg("failed to truncate '%s' at %lld bytes", name, (long long)want);
      status = 1;
    }
    close(fd);
  }
  return status;
}
