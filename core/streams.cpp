// Stream helpers ("-" is standard input), links, the working directory,
// the terminal size and yes/no answers.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include "core/streams.h"
#include "core/io.h"
#include "core/reader.h"
#include "core/xfuncs.h"

// Lets commands treat files and standard input alike, and gathers small wrappers around links, the
// working directory and the terminal. The open helpers share one test for names that mean standard
// input, and for_each_line builds on them: it opens each operand, runs a reader over it and passes
// the lines to a callback. Strings returned by the link, directory and line helpers are on the
// heap and belong to the caller.
const char standard_input_name[] = "standard input";

FILE* xfopen_read(const char* path) { return xfopen(path, "r"); }

FILE* fopen_read(const char* path) { return fopen(path, "r"); }

FILE* fopen_warn(const char* path, const char* mode) {
  FILE* f = fopen(path, mode);
  if (!f) perror_msg_str(path);
  return f;
}

// The first test compares addresses, so an operand that merely spells "standard input" is still
// opened as a file.
bool names_stdin(const char* name) { return name == standard_input_name || strcmp(name, "-") == 0; }

char** operands_or_stdin(char** argv) {
  // Static, because the caller keeps using the returned array after this call.
  static char dash[] = "-";
  static char* stdin_only[] = {dash, nullptr};
  return *argv ? argv : stdin_only;
}

int open_input_or_stdin(const char* name) { return names_stdin(name) ? 0 : open_warn(name, O_RDONLY); }

FILE* fopen_input_or_stdin(const char* name) { return names_stdin(name) ? stdin : fopen_warn(name, "r"); }

FILE* xfopen_input_or_stdin(const char* name) {
  FILE* f = fopen_input_or_stdin(name);
  // No message is needed here: fopen_warn has already reported the failure.
  if (!f) fatal_exit();
  return f;
}

char* read_line_chomp(reader& in) {
  view line;
  if (!in.next_line(line, '\0')) return nullptr;
  // The view lasts only until the reader's next call, hence the copy.
  return xstrndup(line);
}

int close_input(FILE* stream) {
  // The error flag must be read before fclose, which ends the stream's life.
  int failed = ferror(stream);
  if (failed) errno = EIO;
  if (stream != stdin) failed |= fclose(stream);
  return failed;
}

void flush_and_exit(int status) {
  // A write that failed earlier, in a flush of a full buffer, leaves only
  // the error flag behind.
  if (fflush(stdout) != 0 || ferror(stdout)) perror_msg_and_die("standard output");
  exit(status);
}

char* xgetcwd(char* old) {
  size_t size = 192;
  // old is taken over as the buffer, so the caller must use only the result afterwards; on failure
  // it has been freed.
  char* buf = (char*)xrealloc(old, size);
  while (!getcwd(buf, size)) {
    if (errno != ERANGE) {
      free(buf);
      perror_msg("getcwd");
      return nullptr;
    }
    buf = (char*)xrealloc(buf, size += 64);
  }
  return (char*)xrealloc(buf, strlen(buf) + 1);
}

char* xmalloc_readlink(const char* path) {
  char* buf = nullptr;
  size_t size = 0;
  for (;;) {
    buf = (char*)xrealloc(buf, size += 80);
    ssize_t n = readlink(path, buf, size);
    if (n < 0) {
      free(buf);
      return nullptr;
    }
    // readlink cuts silently and adds no NUL, so a full buffer may hold only part. An 80-byte
    // target fills the first buffer and is read again with 160.
    if ((size_t)n < size) {
      buf[n] = 0;
      return buf;
    }
  }
}

char* read_link_warn(const char* path) {
  char* target = xmalloc_readlink(path);
  if (!target)
    error_msg("%s: cannot read link: %s", path, errno == EINVAL ? "not a symlink" : strerror(errno));
  return target;
}

void close_on_exec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

static unsigned size_from_env(unsigned value, const char* name) {
  const char* env = value ? nullptr : getenv(name);
  if (env) value = (unsigned)atoi(env);
  return value;
}

int get_terminal_size(int fd, unsigned* width, unsigned* height) {
  struct winsize ws;
  // If the ioctl fails the zeros remain, which sends both sizes to the environment and then to 24
  // by 80.
  memset(&ws, 0, sizeof ws);
  int r = ioctl(fd, TIOCGWINSZ, &ws);
  unsigned h = size_from_env(ws.ws_row, "LINES");
  unsigned w = size_from_env(ws.ws_col, "COLUMNS");
  if (h < 2 || h > 29999) h = 24;
  if (w < 2 || w > 29999) w = 80;
  if (width) *width = w;
  if (height) *height = h;
  return r;
}

int tcsetattr_stdin(const struct termios* modes) { return tcsetattr(0, TCSANOW, modes); }

bool ask_yes_no() {
  bool yes = false, seen = false;
  char c;
  // Reading single bytes leaves whatever follows the newline for the next reader of descriptor 0.
  // The first non-blank character decides, so "  Yes" is true and an empty line false.
  while (safe_read(0, &c, 1) == 1) {
    if (!seen && !isspace((unsigned char)c)) {
      seen = true;
      yes = c == 'y' || c == 'Y';
    }
    if (c == '\n') break;
  }
  return yes;
}

int for_each_line(char** operands, line_action action) {
  int status = 0;
  for (char** name = operands_or_stdin(operands); *name; name++) {
    int fd = open_input_or_stdin(*name);
    if (fd < 0) {
      status = 1;
      continue;
    }
    reader in(fd);
    view line;
    while (in.next_line(line)) action.call(action.self, line, in.ended_by == '\n');
    if (in.failed) {
      perror_msg("read error: %s", *name);
      status = 1;
    }
    in.release();
    // Descriptor 0 stays open, since it was not opened here.
    if (fd > 0) close(fd);
  }
  return status;
}
