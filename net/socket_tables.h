// The kernel's socket tables: /proc/net/{tcp,udp,raw}[6] and /proc/net/unix.
#pragma once
#include <netinet/in.h>
#include <stdint.h>
#include "core/text.h"
#include "core/view.h"

// One line of an inet table. The addresses carry their ports.
struct inet_socket_row {
  union {
    sockaddr sa;
    sockaddr_in sin;
    sockaddr_in6 sin6;
  } local, remote;
  unsigned state;
  int uid;
  unsigned long receive_queue, send_queue, inode;
};
// False when the line has another shape.
bool parse_inet_socket_line(const char* line, inet_socket_row* row);

// One line of /proc/net/unix; path is what follows the inode (may be empty).
struct unix_socket_row {
  unsigned long refcount, protocol, flags, inode;
  unsigned type, state;
  view path;
};
bool parse_unix_socket_line(const char* line, unix_socket_row* row);

// Appends S with every byte made visible: one below 0x20 as "^" and the
// byte plus 0x40, 0x7F as "^?", 0x9B as "^{".
void add_visible(text& out, view s);
