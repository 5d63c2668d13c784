// getty [-L] [-h] [-t TIMEOUT] [-l LOGIN] BAUD[,BAUD...] TTY [TERM]:
// opens a terminal line (TTY under /dev, or a path) as the controlling
// terminal of a new session, sets its speed and modes, shows /etc/issue
// (\n the node name, \l the line, \s the system, \r the release, \m the
// machine, \\ a backslash), asks for a login name and runs LOGIN
// (/bin/login) with it, TERM in the environment when given. A break (a
// NUL byte, what a line at the wrong speed reads) moves to the next speed
// of the list. -L: a local line, no carrier needed; -h: hardware flow
// control; -t: give up after TIMEOUT seconds without a name. The speed
// may come after the line, as older tables write it.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>
#include "core/reader.h"
#include "core/tessera.h"

namespace {

constexpr option_spec getty_options{"Lht:l:", "-2?3"};

struct line_speed {
  unsigned baud;
  speed_t code;
};
constexpr line_speed speeds[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// The speeds of "BAUD[,BAUD...]"; dies on one it does not know.
growable_array<speed_t> parse_speeds(const char* list) {
  growable_array<speed_t> out;
  for (view rest = list; !rest.empty() || out.size() == 0;) {
    const char* comma = rest.find(',');
    view item = rest.first(comma ? (size_t)(comma - rest.ptr) : rest.len);
    rest = rest.skip(item.len + 1);
    const line_speed* found = nullptr;
    for (const line_speed& s : speeds) {
      text_buffer<12> number;
      number.add_decimal(s.baud);
      if (number.str().equals(item)) found = &s;
    }
    if (!found) error_msg_and_die("bad speed: %.*s", (int)item.len, item.ptr);
    out.push(found->code);
  }
  return out;
}

// The line on descriptors 0, 1 and 2, the controlling terminal of a new
// session, owned by root with mode 0600 until login gives it away.
void open_line(const char* tty) {
  char* path = tty[0] == '/' ? xstrdup(tty) : xasprintf("/dev/%s", tty);
  setsid();
  // Without carrier a modem line opens only without blocking.
  int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) perror_msg_and_die("%s", path);
  if (ioctl(fd, TIOCSCTTY, 0) != 0) perror_msg_and_die("%s: can't make it the controlling terminal", path);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  for (int i = 0; i < 3; i++)
    if (fd != i) dup2(fd, i);
  if (fd > 2) close(fd);
  if (fchown(0, 0, 0) || fchmod(0, 0600)) perror_msg("%s", path);
  free(path);
}

void set_modes(speed_t speed, bool local, bool flow) {
  struct termios t {};
  tcgetattr(0, &t);
  t.c_iflag = ICRNL | IXON | BRKINT;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | HUPCL | (local ? CLOCAL : 0) | (flow ? CRTSCTS : 0);
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
  t.c_cc[VINTR] = 3, t.c_cc[VQUIT] = 28, t.c_cc[VERASE] = 127, t.c_cc[VKILL] = 21, t.c_cc[VEOF] = 4;
  t.c_cc[VMIN] = 1, t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  // What was typed at the old speed goes; what was shown stays.
  tcflush(0, TCIFLUSH);
  if (tcsetattr(0, TCSADRAIN, &t)) perror_msg("tcsetattr");
}

void show_issue(const struct utsname& node, const char* line) {
  int fd = open("/etc/issue", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  reader in(fd);
  byte_string out;
  view block;
  bool escaped = false;
  while (in.next_block(block)) {
    for (char c : block) {
      if (!escaped && c == '\\') {
        escaped = true;
        continue;
      }
      if (!escaped) out.add(c);
      else if (c == 'n') out.add(node.nodename);
      else if (c == 'l') out.add(line);
      else if (c == 's') out.add(node.sysname);
      else if (c == 'r') out.add(node.release);
      else if (c == 'm') out.add(node.machine);
      else if (c == '\\') out.add(c);
      else out.add('\\').add(c);
      escaped = false;
    }
  }
  full_write(1, out.data, out.len);
  out.release();
  in.release();
  close(fd);
}

enum class name_read { name, empty, bad_speed, gone };

// Reads a login name, a byte at a time, as the terminal gives the line.
name_read read_name(text& name) {
  name.clear();
  for (;;) {
    char c;
    ssize_t n = read(0, &c, 1);
    if (n <= 0) return name_read::gone;
    if (c == '\0') return name_read::bad_speed;
    if (c == '\n' || c == '\r') return name.len ? name_read::name : name_read::empty;
    name.add(c);
  }
}

}  // namespace

int getty_main(int argc, char** argv) {
  (void)argc;
  char *timeout_text = nullptr, *login = (char*)"/bin/login";
  auto opts = parse_options<getty_options>(argv, &timeout_text, &login);
  argv += optind;
  unsigned timeout = timeout_text ? number_u32_dec_range(timeout_text, 0, 86400) : 0;
  // The speed first, or the line first as the older tables have it.
  if (argv[1][0] >= '0' && argv[1][0] <= '9' && !(argv[0][0] >= '0' && argv[0][0] <= '9')) {
    char* line = argv[0];
    argv[0] = argv[1], argv[1] = line;
  }
  growable_array<speed_t> list = parse_speeds(argv[0]);
  const char* tty = argv[1];
  if (argv[2]) setenv("TERM", argv[2], 1);
  bool local = opts.has<'L'>();
  open_line(tty);
  // A hang-up ends the read, and getty with it, with status 1.
  signal(SIGHUP, SIG_IGN);
  const char* line = strncmp(tty, "/dev/", 5) == 0 ? tty + 5 : tty;
  struct utsname node;
  if (uname(&node)) memset(&node, 0, sizeof node);
  text_buffer<64> name;
  name_read got = name_read::bad_speed;
  for (uint32_t at = 0; got == name_read::bad_speed; at = (at + 1) % list.size()) {
    set_modes(list[at], local, opts.has<'h'>());
    show_issue(node, line);
    do {
      alarm(timeout);
      printf("%s login: ", node.nodename);
      fflush(stdout);
      got = read_name(name);
      alarm(0);
    } while (got == name_read::empty || (got == name_read::name && (name.truncated() || name.c_str()[0] == '-')));
  }
  list.release();
  if (got == name_read::gone) return 1;
  signal(SIGHUP, SIG_DFL);
  char* login_argv[] = {login, name.buf, nullptr};
  exec_or_die(login_argv);
}
