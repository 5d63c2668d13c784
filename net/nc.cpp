// nc HOST PORT: one TCP connection; standard input goes to it and what
// the peer sends goes to standard output, until the peer closes. The end
// of standard input shuts down only the sending side.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include "core/tessera.h"
#include "net/address.h"

int nc_main(int argc, char** argv) {
  if (argc != 3) print_usage_and_exit();
  int sock = connect_host_port(argv[1], lookup_port(argv[2], "tcp", net_port::of(0)));
  // Large enough that a fast peer costs few system calls, small enough
  // for the stack of a small device.
  char buffer[16384];
  pollfd fds[2] = {{0, POLLIN, 0}, {sock, POLLIN, 0}};
  for (;;) {
    if (poll_retry(fds, 2, -1) < 0) fatal_exit();
    if (fds[0].revents) {
      ssize_t got = safe_read(0, buffer, sizeof buffer);
      if (got > 0) {
        xwrite(sock, buffer, (size_t)got);
      } else {
        // The peer gets the end of data and may still answer.
        shutdown(sock, SHUT_WR);
        fds[0].fd = -1;
      }
    }
    if (fds[1].revents) {
      ssize_t got = safe_read(sock, buffer, sizeof buffer);
      if (got < 0) perror_msg_and_die("read error");
      if (got == 0) return 0;
      xwrite(1, buffer, (size_t)got);
    }
  }
}
