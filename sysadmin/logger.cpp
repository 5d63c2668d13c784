// logger [-is] [-t TAG] [-p PRIORITY] [-f FILE] [-u SOCKET] [MESSAGE...]:
// sends a message to the system log, the words of MESSAGE or else each
// line of FILE or standard input, in the local socket's classic form
// "<PRI>Mmm dd hh:mm:ss TAG[PID]: text".
#include <errno.h>
#include <stdlib.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include "core/reader.h"
#include "core/tessera.h"
#include "sysadmin/syslog.h"

namespace {

struct log_sender {
  int fd;
  int priority;
  const char* tag;
  bool with_pid, to_stderr;
  byte_string datagram;

  // One message; false when the socket refused it (the message says why).
  bool send(view message) {
    datagram.clear();
    datagram.addf("<%d>", priority);
    char stamp_buffer[32];
    text stamp = {stamp_buffer, sizeof stamp_buffer, 0, false};
    add_log_time(stamp, time(nullptr));
    size_t header = datagram.size();
    datagram.add(stamp.str()).add(' ').add(view(tag));
    if (with_pid) datagram.addf("[%d]", (int)getpid());
    datagram.add(": ").add(message);
    if (to_stderr) {
      // The tag and text, as the log line shows them after the host name.
      view shown = datagram.str().skip(header + stamp.size() + 1);
      (void)full_write(2, shown.ptr, shown.len);
      (void)full_write(2, "\n", 1);
    }
    if (::send(fd, datagram.c_str(), datagram.size(), 0) >= 0) return true;
    perror_msg("send");
    return false;
  }
};

}  // namespace

int logger_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec logger_options{"ist:p:f:u:", ""};
  char *tag = nullptr, *priority_text = nullptr, *file = nullptr, *socket_path = nullptr;
  auto opts = parse_options<logger_options>(argv, &tag, &priority_text, &file, &socket_path);
  if (!socket_path) socket_path = (char*)log_socket_path;
  log_sender sender = {-1, log_default_priority, tag, opts.has<'i'>(), opts.has<'s'>(), {}};
  if (priority_text && (sender.priority = log_priority_from_text(priority_text)) < 0) return 1;
  user_lookup user;
  if (!sender.tag) sender.tag = xstrndup(user.find_id(geteuid()) ? user.entry.name : view("logger"));
  user.release();
  sender.fd = log_socket_connect(socket_path);
  if (sender.fd < 0) perror_msg_and_die("socket %s", socket_path);
  argv += optind;
  int status = 0;
  if (*argv && !file) {
    byte_string words;
    for (char** w = argv; *w; w++) words.add(view(*w)).add(w[1] ? " " : "");
    status = sender.send(words.str()) ? 0 : 1;
    words.release();
  } else {
    // Each line a message; empty lines are skipped, as no one logs nothing.
    reader in(file ? xopen(file, O_RDONLY) : 0);
    in.read_error = "read error";
    view line;
    while (in.next_line(line))
      if (line.len && !sender.send(line)) status = 1;
    in.release();
  }
  sender.datagram.release();
  if (!tag) free((void*)sender.tag);
  return status;
}
