// The raw I/O loops.
#include "core/io.h"
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

ssize_t safe_read(int fd, void* buf, size_t count) {
  ssize_t n;
  do n = read(fd, buf, count);
  while (n < 0 && errno == EINTR);
  return n;
}

ssize_t safe_write(int fd, const void* buf, size_t count) {
  ssize_t n;
  do n = write(fd, buf, count);
  while (n < 0 && errno == EINTR);
  return n;
}

ssize_t full_read(int fd, void* buf, size_t count) {
  size_t total = 0;
  while (total < count) {
    ssize_t n = safe_read(fd, (char*)buf + total, count - total);
    // Earlier progress outranks the error: 300 bytes followed by a failure return 300, not -1.
    if (n < 0) return total ? (ssize_t)total : -1;
    // End of input gives a short count, or 0 if nothing came.
    if (n == 0) break;
    total += (size_t)n;
  }
  return (ssize_t)total;
}

ssize_t full_write(int fd, const void* buf, size_t count) {
  size_t total = 0;
  while (total < count) {
    // The kernel may accept only part, so each round resumes after the bytes already written.
    ssize_t n = safe_write(fd, (const char*)buf + total, count - total);
    if (n < 0) return total ? (ssize_t)total : -1;
    total += (size_t)n;
  }
  return (ssize_t)total;
}

ssize_t read_then_close(int fd, void* buf, size_t count) {
  ssize_t n = full_read(fd, buf, count);
  // The descriptor is closed even when reading failed; the caller must not use it again.
  close(fd);
  return n;
}

ssize_t read_file_prefix(const char* path, void* buf, size_t count) {
  int fd = open(path, O_RDONLY);
  // Here fd is -1, the same result as a failed first read.
  if (fd < 0) return fd;
  return read_then_close(fd, buf, count);
}
