// Checked wrappers (x...: end the process on failure; ..._warn: print a
// message and return the failure) and the basic I/O loops.
#pragma once
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include "core/io.h"
#include "core/messages.h"
#include "core/view.h"

void* xmalloc(size_t size);
void* xzalloc(size_t size);
void* xrealloc(void* block, size_t size);
void* malloc_warn(size_t size);
char* xstrdup(const char* s);
// A copy of v, up to its first NUL.
char* xstrndup(view v);
char* xasprintf(const char* fmt, ...) TESSERA_PRINTF(1, 2);
void xsetenv(const char* name, const char* value);

void xstat(const char* path, struct stat* buf);
int xopen(const char* path, int flags);
int xopen_mode(const char* path, int flags, mode_t mode);
int open_warn(const char* path, int flags);
int open_mode_warn(const char* path, int flags, mode_t mode);
FILE* xfopen(const char* path, const char* mode);
void xchdir(const char* path);
void xchroot(const char* path);
void xsetuid(uid_t uid);
void xsetgid(gid_t gid);
int xsocket(int domain, int type, int protocol);
void xbind(int fd, const struct sockaddr* addr, socklen_t len);
ssize_t xsendto(int fd, const void* buf, size_t len, const struct sockaddr* to, socklen_t tolen);
off_t xlseek(int fd, off_t offset, int whence);
void xdup2(int from, int to);
void move_fd(int from, int to);
void xwrite(int fd, const void* buf, size_t count);
void xwrite_string(int fd, const char* s);
void xread(int fd, void* buf, size_t count);
int xioctl_named(int fd, unsigned long request, void* arg, const char* name);
int ioctl_warn_named(int fd, unsigned long request, void* arg, const char* name);
int xioctl_fmt(int fd, unsigned long request, void* arg, const char* fmt, ...) TESSERA_PRINTF(4, 5);
struct hostent* xgethostbyname(const char* name);

// I/O loops that report or allocate; all retry after EINTR.
ssize_t read_waiting_if_busy(int fd, void* buf, size_t count);
int poll_retry(struct pollfd* fds, nfds_t count, int timeout_ms);
// Waits until the descriptor is ready for EVENTS (POLLIN, POLLOUT), at
// most timeout_ms (negative: no bound, and no call at all). False when
// the time ran out, with errno ETIMEDOUT; a poll that fails leaves it to
// the read or write that follows to report the descriptor's trouble.
bool wait_ready(int fd, short events, int timeout_ms);
char* read_fd_to_buffer(int fd, size_t* size);
char* read_file_to_buffer(const char* path, size_t* size);
long long copy_fd_bytes(int from, int to, long long size);
long long copy_fd_all(int from, int to);
long long copy_fd_up_to(int from, int to, long long size);
void copy_fd_exact(int from, int to, long long size);
void print_and_close_stream(FILE* stream);
