// klogd [-n] [-c LEVEL] [-p SOCKET]: passes the kernel's messages to the
// system log as they come (klogctl's read, which takes each message
// once), facility kern at the level of the message's own "<N>"; -c sets
// the level below which the kernel also prints to the console. In the
// background unless -n; SIGTERM ends it.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/klog.h>
#include <sys/socket.h>
#include <unistd.h>
#include "core/tessera.h"
#include "sysadmin/syslog.h"

namespace {

enum { klog_read = 2, klog_console_level = 8 };

volatile sig_atomic_t end_asked;
void on_signal(int) { end_asked = 1; }

}  // namespace

int klogd_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec klogd_options{"nc:p:", "=0"};
  char *level_text = nullptr, *socket_path = nullptr;
  auto opts = parse_options<klogd_options>(argv, &level_text, &socket_path);
  if (!socket_path) socket_path = (char*)log_socket_path;
  if (level_text && klogctl(klog_console_level, nullptr, (int)number_u32_dec_range(level_text, 1, 8)) < 0)
    perror_msg_and_die("klogctl");
  // Asked once before going to the background, so a kernel that refuses
  // (no CAP_SYSLOG, a container) is told with the exit status.
  if (klogctl(9, nullptr, 0) < 0) perror_msg_and_die("klogctl");  // the size unread
  if (!opts.has<'n'>()) daemonize(daemon_chdir_root);
  set_signals_action({SIGTERM, SIGINT, SIGHUP}, on_signal);

  constexpr int buffer_size = 16384;
  char* buffer = (char*)xmalloc(buffer_size);
  byte_string datagram;
  int log = -1;
  while (!end_asked) {
    int n = klogctl(klog_read, buffer, buffer_size);
    if (n < 0) {
      if (errno == EINTR) continue;
      perror_msg_and_die("klogctl");
    }
    // The socket is opened (again) when needed: syslogd may start later
    // or be restarted.
    if (log < 0) log = log_socket_connect(socket_path);
    view rest(buffer, (size_t)n);
    while (rest.len) {
      const char* newline = (const char*)memchr(rest.ptr, '\n', rest.len);
      view line = newline ? rest.first((size_t)(newline - rest.ptr)) : rest;
      rest = rest.skip(line.len + 1);
      // "<N>": the kernel's level, or facility and level of what a
      // program wrote to /dev/kmsg.
      int priority = 6;  // kern.info, for a line without one
      size_t end = 1;
      if (line.len > 2 && line[0] == '<') {
        int n = 0;
        while (end < line.len && end < 5 && line[end] >= '0' && line[end] <= '9') n = n * 10 + (line[end++] - '0');
        if (end > 1 && end < line.len && line[end] == '>' && n < log_facilities * 8) {
          priority = n;
          line = line.skip(end + 1);
        }
      }
      if (!line.len) continue;
      datagram.clear();
      datagram.addf("<%d>kernel: ", priority).add(line);
      if (log >= 0 && send(log, datagram.c_str(), datagram.size(), 0) < 0) {
        close(log);
        log = -1;
      }
    }
  }
  datagram.release();
  free(buffer);
  return 0;
}
