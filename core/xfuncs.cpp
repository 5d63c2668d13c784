// Checked wrappers around the C library and the basic I/O loops.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include "core/xfuncs.h"

// Wraps library and system calls so that a failure prints a message and, in the x forms, ends the
// process. The opening and named ioctl wrappers build the dying form on the warning one, while
// most others call the library and die by themselves. The reading and copying loops sit on
// safe_read, full_read and full_write, and hand errors back as null or -1 so that callers can
// choose. Buffers and strings made here come from the malloc family and belong to the caller.
static const char memory_exhausted[] = "memory exhausted";
static const char cant_open[] = "can't open '%s'";

// Each dying wrapper is its warning form followed by fatal_exit, so the
// two cannot drift apart.

void* malloc_warn(size_t size) {
  void* p = malloc(size);
  // malloc(0) may return null without having failed, so null counts as an error only for a nonzero
  // size.
  if (!p && size) error_msg(memory_exhausted);
  return p;
}

void* xmalloc(size_t size) {
  void* p = malloc_warn(size);
  if (!p && size) fatal_exit();
  return p;
}

void* xzalloc(size_t size) { return memset(xmalloc(size), 0, size); }

void* xrealloc(void* block, size_t size) {
  // A failed realloc leaves the old block allocated, but the process ends here, so callers may
  // assign the result straight over their pointer.
  void* p = realloc(block, size);
  if (!p && size) error_msg_and_die(memory_exhausted);
  return p;
}

char* xstrdup(const char* s) {
  if (!s) return nullptr;
  char* p = strdup(s);
  if (!p) error_msg_and_die(memory_exhausted);
  return p;
}

char* xstrndup(view v) {
  // strnlen stops at v.len, so v needs no NUL of its own.
  size_t len = strnlen(v.ptr, v.len);
  char* p = (char*)xmalloc(len + 1);
  memcpy(p, v.ptr, len);
  p[len] = 0;
  return p;
}

char* xasprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* s;
  int r = vasprintf(&s, fmt, ap);
  va_end(ap);
  // s is set only when vasprintf succeeds, so r has to be tested before s is used.
  if (r < 0) error_msg_and_die(memory_exhausted);
  return s;
}

void xsetenv(const char* name, const char* value) {
  if (setenv(name, value, 1)) error_msg_and_die(memory_exhausted);
}

void xstat(const char* path, struct stat* buf) {
  if (stat(path, buf)) perror_msg_and_die("can't stat '%s'", path);
}

int open_mode_warn(const char* path, int flags, mode_t mode) {
  int fd = open(path, flags, mode);
  if (fd < 0) perror_msg(cant_open, path);
  return fd;
}

int open_warn(const char* path, int flags) { return open_mode_warn(path, flags, 0666); }

int xopen_mode(const char* path, int flags, mode_t mode) {
  int fd = open_mode_warn(path, flags, mode);
  if (fd < 0) fatal_exit();
  return fd;
}

int xopen(const char* path, int flags) { return xopen_mode(path, flags, 0666); }

FILE* xfopen(const char* path, const char* mode) {
  FILE* f = fopen(path, mode);
  if (!f) perror_msg_and_die(cant_open, path);
  return f;
}

void xchdir(const char* path) {
  if (chdir(path)) perror_msg_and_die("chdir(%s)", path);
}

void xchroot(const char* path) {
  if (chroot(path)) perror_msg_and_die("can't change root directory to %s", path);
}

void xsetuid(uid_t uid) {
  if (setuid(uid)) perror_msg_and_die("setuid");
}

void xsetgid(gid_t gid) {
  if (setgid(gid)) perror_msg_and_die("setgid");
}

int xsocket(int domain, int type, int protocol) {
  int fd = socket(domain, type, protocol);
  if (fd < 0) perror_msg_and_die("socket");
  return fd;
}

void xbind(int fd, const struct sockaddr* addr, socklen_t len) {
  if (bind(fd, addr, len)) perror_msg_and_die("bind");
}

ssize_t xsendto(int fd, const void* buf, size_t len, const struct sockaddr* to, socklen_t tolen) {
  ssize_t n = sendto(fd, buf, len, 0, to, tolen);
  if (n < 0) perror_msg_and_die("sendto");
  return n;
}

off_t xlseek(int fd, off_t offset, int whence) {
  off_t r = lseek(fd, offset, whence);
  if (r == (off_t)-1) {
    if (whence == SEEK_SET) perror_msg_and_die("lseek(%lu)", (unsigned long)offset);
    perror_msg_and_die("lseek");
  }
  return r;
}

void xdup2(int from, int to) {
  if (dup2(from, to) != to) perror_msg_and_die("can't duplicate file descriptor");
}

void move_fd(int from, int to) {
  // With equal descriptors dup2 changes nothing, and the close below would then shut the one
  // descriptor the caller wants to keep.
  if (from == to) return;
  xdup2(from, to);
  close(from);
}

void xwrite(int fd, const void* buf, size_t count) {
  if (count && full_write(fd, buf, count) != (ssize_t)count) error_msg_and_die("short write");
}

void xwrite_string(int fd, const char* s) { xwrite(fd, s, strlen(s)); }

void xread(int fd, void* buf, size_t count) {
  if (count && full_read(fd, buf, count) != (ssize_t)count) error_msg_and_die("short read");
}

int ioctl_warn_named(int fd, unsigned long request, void* arg, const char* name) {
  int r = ioctl(fd, request, arg);
  if (r < 0) perror_msg_str(name);
  return r;
}

int xioctl_named(int fd, unsigned long request, void* arg, const char* name) {
  int r = ioctl_warn_named(fd, request, arg, name);
  if (r < 0) fatal_exit();
  return r;
}

int xioctl_fmt(int fd, unsigned long request, void* arg, const char* fmt, ...) {
  int r = ioctl(fd, request, arg);
  if (r < 0) {
    // The error text is taken first, before formatting can change errno.
    const char* err = strerror(errno);
    va_list ap;
    va_start(ap, fmt);
    verror_msg(fmt, ap, err);
    va_end(ap);
    fatal_exit();
  }
  return r;
}

int poll_retry(struct pollfd* fds, nfds_t count, int timeout_ms) {
  for (;;) {
    int r = poll(fds, count, timeout_ms);
    if (r >= 0) return r;
    if (errno != EINTR && errno != ENOMEM) {
      perror_msg("poll");
      return r;
    }
    // Shortens the wait by one millisecond per retry, so steady interruptions cannot prolong it
    // for ever: 3 reaches 0 after three retries. Zero and negative timeouts stay as they are.
    if (timeout_ms > 0) timeout_ms--;
  }
}

bool wait_ready(int fd, short events, int timeout_ms) {
  if (timeout_ms < 0) return true;
  struct pollfd p = {fd, events, 0};
  if (poll_retry(&p, 1, timeout_ms) != 0) return true;
  errno = ETIMEDOUT;
  return false;
}

ssize_t read_waiting_if_busy(int fd, void* buf, size_t count) {
  for (;;) {
    ssize_t n = safe_read(fd, buf, count);
    if (n >= 0 || errno != EAGAIN) return n;
    struct pollfd p = {fd, POLLIN, 0};
    // The result is ignored because the next safe_read reports any trouble with the descriptor.
    poll_retry(&p, 1, -1);
  }
}

char* read_fd_to_buffer(int fd, size_t* size) {
  // On entry *size is the most bytes to read, and on success it becomes the number read.
  size_t limit = size ? *size : 2147479552;
  struct stat st;
  st.st_size = 0;
  if (fstat(fd, &st)) st.st_size = 0;
  // Rounds up to a multiple of 1024 that is larger than the file size: 5000 gives 5120 and 1024
  // gives 2048. A file of known size thus ends in a short read on the first pass.
  size_t chunk = ((size_t)st.st_size | 1023) + 1;
  size_t total = 0;
  char* buf = nullptr;
  for (;;) {
    size_t n = limit < chunk ? limit : chunk;
    // The extra byte leaves room for the final NUL.
    buf = (char*)xrealloc(buf, total + n + 1);
    ssize_t got = full_read(fd, buf + total, n);
    if (got < 0) {
      free(buf);
      return nullptr;
    }
    total += (size_t)got;
    if ((size_t)got < n || limit <= (size_t)got) break;
    limit -= (size_t)got;
    // Later chunks grow with an eighth of the total, up to 65536: after 100000 bytes the next is
    // 13312.
    chunk = ((total / 8) | 1023) + 1;
    if (chunk > 65536) chunk = 65536;
  }
  buf = (char*)xrealloc(buf, total + 1);
  buf[total] = 0;
  if (size) *size = total;
  return buf;
}

char* read_file_to_buffer(const char* path, size_t* size) {
  int fd = open(path, O_RDONLY);
  // A failed open returns null without a message, while a failed read is reported below.
  if (fd < 0) return nullptr;
  char* buf = read_fd_to_buffer(fd, size);
  if (!buf) perror_msg("read error from '%s'", path);
  close(fd);
  return buf;
}

long long copy_fd_bytes(int from, int to, long long size) {
  if (from < 0) return -1;
  char buf[4096];
  long long total = 0;
  for (;;) {
    size_t want = sizeof buf;
    // A size of 0 means until end of input. Otherwise the last read is cut to what remains: 10000
    // is read as 4096, 4096 and 1808.
    if (size && (unsigned long long)(size - total) < want) want = (size_t)(size - total);
    ssize_t n = safe_read(from, buf, want);
    if (n == 0) break;
    if (n < 0) {
      perror_msg("read error");
      return -1;
    }
    // A negative to discards the data but still counts it.
    if (to >= 0 && full_write(to, buf, (size_t)n) < n) {
      perror_msg("write error");
      return -1;
    }
    total += n;
    if (size && total >= size) break;
  }
  return total;
}

long long copy_fd_all(int from, int to) { return copy_fd_bytes(from, to, 0); }

long long copy_fd_up_to(int from, int to, long long size) {
  // Zero is caught here because copy_fd_bytes would take it as no bound.
  return size ? copy_fd_bytes(from, to, size) : 0;
}

void copy_fd_exact(int from, int to, long long size) {
  long long n = copy_fd_up_to(from, to, size);
  if (n == size) return;
  // A copy that returned -1 ends the process without a second message; a smaller count means the
  // input ended early.
  if (n == -1) fatal_exit();
  error_msg_and_die("short read");
}

void print_and_close_stream(FILE* stream) {
  // The copy writes to descriptor 1 directly, so text still buffered in stdout must go out first
  // to keep its place.
  fflush(stdout);
  if (copy_fd_all(fileno(stream), 1) == -1) fatal_exit();
  fclose(stream);
}

struct hostent* xgethostbyname(const char* name) {
  // The result is the library's own static storage, which a later lookup may overwrite, and must
  // not be freed.
  struct hostent* h = gethostbyname(name);
  if (!h) herror_msg_and_die("%s", name);
  return h;
}
