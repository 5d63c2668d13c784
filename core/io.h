// The raw I/O loops: they retry after EINTR and report nothing, so the
// message routines can use them.
#pragma once
#include <sys/types.h>

// One read or write, repeated while it fails with EINTR.
ssize_t safe_read(int fd, void* buf, size_t count);
ssize_t safe_write(int fd, const void* buf, size_t count);
// Until count bytes, the end of input or an error: the count moved, or -1
// when the very first call failed.
ssize_t full_read(int fd, void* buf, size_t count);
ssize_t full_write(int fd, const void* buf, size_t count);
// full_read, then close.
ssize_t read_then_close(int fd, void* buf, size_t count);
// The start of a small file (no message when it cannot be opened).
ssize_t read_file_prefix(const char* path, void* buf, size_t count);
