// init: process 1. Sets up the console and the environment, reads
// /etc/inittab (or uses a built-in table), runs the start-up entries in
// order, keeps the respawn and askfirst entries running, re-reads the table
// on SIGHUP and carries out halt, power-off, reboot and restart requests
// that arrive as signals.
//
// Process 1 must never end: the kernel panics. So a fatal error sleeps
// (die_sleep), unknown children are reaped and ignored, and a failing
// reboot(2) (EINVAL in a container for the Ctrl-Alt-Del switch) is not an
// error.
//
// The power and restart signals do their work inside their handlers, so
// everything they reach (logging, starting entries, the shutdown sequence)
// is async-signal-safe: no stdio, no allocation, lines put together from
// pieces on the stack. Children are made with vfork except for askfirst
// entries; a vfork child shares init's memory, so it writes no global.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <linux/vt.h>
#include "core/config.h"
#include "core/tessera.h"

namespace {

enum action : uint8_t {
  act_sysinit = 0x01,
  act_wait = 0x02,
  act_once = 0x04,
  act_respawn = 0x08,
  act_askfirst = 0x10,
  act_ctrlaltdel = 0x20,
  act_shutdown = 0x40,
  act_restart = 0x80,
};
// The keywords of /etc/inittab; the value of the i-th is 1 << i.
constexpr char action_keywords[] = "sysinit\0wait\0once\0respawn\0askfirst\0ctrlaltdel\0shutdown\0restart\0";

struct inittab_entry {
  pid_t pid;  // the running program of a respawn or askfirst entry, else 0
  uint8_t type;
  bool terminal_missing;  // said so once; started when the device appears
  char terminal[32];  // "" is init's own console
  char command[256];
};

growable_array<inittab_entry> table;
volatile sig_atomic_t pending_init_signal;

// The log channel: a device (cleared on a serial console, then standard
// error is the channel) and its descriptor, opened on first use.
const char* log_device = "/dev/vc/5";
int log_fd = -1;

// Where a log line goes; from_child marks a line of a vfork child, which
// may open the log device for itself but must not keep the descriptor in
// init's memory.
enum : unsigned { to_log = 1, to_console = 2, from_child = 4 };

constexpr char version_text[] = TESSERA_VERSION;
constexpr unsigned max_log_text = 125;

int open_device(const char* path, int flags) {
  int fd = -1;
  for (int attempt = 0; attempt < 5 && fd < 0; attempt++) fd = open(path, flags | O_NONBLOCK);
  return fd;
}

// The formats use %s and %d alone, put together here without stdio or
// allocation (the power-signal handlers log too).
void format_line(text& out, const char* fmt, va_list ap) {
  for (const char* p = fmt; *p; p++) {
    if (*p != '%') {
      out.add(*p);
    } else if (*++p == 's') {
      out.add(view(va_arg(ap, const char*)));
    } else {
      out.add_decimal(va_arg(ap, int));
    }
  }
}

// "\r" TEXT "\n" to the log channel and/or the console, the text cut to
// 125 characters.
void init_log(unsigned dest, const char* fmt, ...) TESSERA_PRINTF(2, 3);
void init_log(unsigned dest, const char* fmt, ...) {
  text_buffer<max_log_text + 2> line;  // '\r', the text; its NUL becomes '\n'
  line.add('\r');
  va_list ap;
  va_start(ap, fmt);
  format_line(line, fmt, ap);
  va_end(ap);
  line.buf[line.len++] = '\n';

  int fd = log_fd;
  if (fd < 0 && (dest & to_log)) {
    fd = log_device ? open_device(log_device, O_WRONLY | O_NOCTTY | O_CLOEXEC) : 2;
    if (fd < 0) {
      text_buffer<160> note;
      note.add(applet_name).add(": can't log to ").add(log_device).add('\n');
      full_write(2, note.c_str(), note.size());
      dest = to_console;
    } else if (!(dest & from_child)) {
      log_fd = fd;
    }
  }
  if (dest & to_log) full_write(fd, line.buf, line.len);
  if ((dest & to_console) && !((dest & to_log) && fd == 2)) full_write(2, line.buf, line.len);
  if (fd > 2 && fd != log_fd) close(fd);
}

// Copies a C string into a fixed field, cut to fit.
template <size_t N>
void copy_field(char (&field)[N], const char* s) {
  size_t n = strnlen(s, N - 1);
  memcpy(field, s, n);
  field[n] = 0;
}

void configure_console_modes() {
  struct termios modes;
  if (tcgetattr(0, &modes)) return;
  modes.c_cc[VINTR] = 3;
  modes.c_cc[VQUIT] = 28;
  modes.c_cc[VERASE] = 127;
  modes.c_cc[VKILL] = 21;
  modes.c_cc[VEOF] = 4;
  modes.c_cc[VSTART] = 17;
  modes.c_cc[VSTOP] = 19;
  modes.c_cc[VSUSP] = 26;
  modes.c_line = 0;
  modes.c_cflag &= CBAUD | CBAUDEX | CSIZE | CSTOPB | PARENB | PARODD;
  modes.c_cflag |= CREAD | HUPCL | CLOCAL;
  modes.c_iflag = ICRNL | IXON | IXOFF;
  modes.c_oflag = OPOST | ONLCR;
  modes.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
  tcsetattr(0, TCSANOW, &modes);
}

// Puts the terminal on descriptors 0, 1 and 2 ("" keeps init's console).
bool attach_terminal(const char* terminal, unsigned child) {
  if (*terminal) {
    close(0);
    int fd = open_device(terminal, O_RDWR);
    if (fd != 0) {
      init_log(to_log | to_console | child, "can't open %s: %s", terminal, strerror(errno));
      if (fd > 0) close(fd);
      return false;
    }
    fcntl(0, F_SETFL, fcntl(0, F_GETFL) & ~O_NONBLOCK);
    dup2(0, 1);
    dup2(0, 2);
  }
  configure_console_modes();
  return true;
}

// Runs the command in place of this process; returns when that fails.
// Through /bin/sh -c when it has shell syntax, else split into words. A
// leading '-' makes the program a login shell (argument zero keeps it).
void exec_action_command(const char* command, unsigned child) {
  bool login = command[0] == '-';
  char copy[256];
  char* argv[sizeof copy / 2 + 2];
  text_buffer<sizeof copy + 8> shell_line;
  const char* program = "/bin/sh";
  if (strpbrk(command, "~`!$^&*()=|\\{}[];\"'<>?")) {
    shell_line.add("exec ").add(command + login);
    // (execvp changes none of them)
    argv[0] = const_cast<char*>(login ? "-/bin/sh" : program);
    argv[1] = const_cast<char*>("-c");
    argv[2] = shell_line.buf;
    argv[3] = nullptr;
  } else {
    copy_field(copy, command);
    size_t n = 0;
    for (char* p = copy; *p;) {
      if (*p == ' ' || *p == '\t') {
        *p++ = 0;
        continue;
      }
      argv[n++] = p;
      while (*p && *p != ' ' && *p != '\t') p++;
    }
    argv[n] = nullptr;
    if (!n) return;  // (the table takes no command without a word)
    program = argv[0] + login;
  }
  execvp(program, argv);
  init_log(to_log | to_console | child, "cannot run '%s': %s", argv[0], strerror(errno));
}

void reset_child_signals() {
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGTERM, SIGTSTP}) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Starts the entry's program; returns its process id, or -1. Every signal
// is blocked around the fork so the child never runs init's handlers; the
// parent restores the mask it had (the power handlers call this too).
pid_t spawn_action(const inittab_entry& entry) {
  sigset_t all, saved;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &saved);
  bool asks = entry.type & act_askfirst;
  // The askfirst child blocks reading its terminal: it cannot share
  // init's memory, so it gets a fork of its own.
  pid_t pid = asks ? fork() : vfork();
  if (pid < 0) {
    init_log(to_log | to_console, "can't fork");
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    return -1;
  }
  if (pid > 0) {
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    return pid;
  }
  reset_child_signals();
  setsid();
  if (!attach_terminal(entry.terminal, from_child)) _exit(1);
  // A console shell needs its terminal as the controlling one, for job
  // control and for Ctrl-C to reach what it runs. Opening /dev/console
  // never makes it one, nor do descriptors opened elsewhere: ask for it.
  // An askfirst entry is someone's shell, and so is a respawn entry on a
  // terminal of its own or running a login shell; a daemon respawned on
  // init's console must not take it, for in a user namespace the shell
  // could not take it back.
  bool someones = asks || (entry.type & act_respawn && (entry.terminal[0] || entry.command[0] == '-'));
  if (someones && isatty(0)) ioctl(0, TIOCSCTTY, asks ? 1 : 0);
  if (asks) {
    // On a line of its own: log lines begin with a carriage return, and
    // one that came after the prompt on its line would write over it.
    static const char prompt[] = "\nPlease press Enter to activate this console. \n";
    full_write(1, prompt, sizeof prompt - 1);
    char c;
    while (safe_read(0, &c, 1) == 1 && c != '\n') {
    }
  }
  init_log(to_log | from_child, "starting pid %d, tty '%s': '%s'", (int)getpid(), entry.terminal, entry.command);
  exec_action_command(entry.command, from_child);
  _exit(255);
}

// Clears the process id of the entry whose program pid was.
inittab_entry* forget_pid(pid_t pid) {
  for (inittab_entry& e : table)
    if (e.pid == pid) {
      e.pid = 0;
      return &e;
    }
  return nullptr;
}

// Waits until pid has ended, reaping whatever else ends meanwhile.
void wait_for_exit(pid_t pid) {
  for (;;) {
    int status;
    pid_t got = wait(&status);
    if (got > 0) forget_pid(got);
    if (kill(pid, 0) != 0) return;
  }
}

// Whether the entry's terminal exists. A respawn or askfirst entry on a
// device the system lacks (the built-in table's virtual consoles on a
// serial console) would fail every second and fill the console with it:
// it is told once and started when the device appears.
bool terminal_present(inittab_entry& e) {
  if (!*e.terminal || access(e.terminal, F_OK) == 0 || errno != ENOENT) {
    e.terminal_missing = false;
    return true;
  }
  if (!e.terminal_missing) init_log(to_log | to_console, "can't open %s: %s", e.terminal, strerror(ENOENT));
  e.terminal_missing = true;
  return false;
}

void run_actions_of(unsigned mask) {
  // By index: nothing here changes the table (a reload happens only in
  // the main loop), but its storage is the table's alone.
  for (uint32_t i = 0; i < table.size(); i++) {
    inittab_entry& e = table[i];
    if (!(e.type & mask)) continue;
    if (e.type & (act_respawn | act_askfirst)) {
      if (e.pid == 0 && terminal_present(e)) e.pid = spawn_action(e);
    } else {
      pid_t pid = spawn_action(e);
      if (pid > 0 && !(e.type & act_once)) wait_for_exit(pid);
    }
  }
}

// One table line: the same command on the same terminal replaces the
// older entry (which moves to the end and keeps its process).
void add_init_action(uint8_t type, const char* command, const char* terminal) {
  inittab_entry entry{};
  for (uint32_t i = 0; i < table.size(); i++) {
    inittab_entry& e = table[i];
    if (strncmp(e.command, command, sizeof e.command - 1) == 0 &&
        strncmp(e.terminal, terminal, sizeof e.terminal - 1) == 0) {
      entry = e;
      table.erase(i);
      break;
    }
  }
  entry.type = type;
  copy_field(entry.command, command);
  copy_field(entry.terminal, terminal);
  table.push(entry);
}

void add_builtin_table() {
  add_init_action(act_ctrlaltdel, "reboot", "");
  add_init_action(act_shutdown, "umount -a -r", "");
  add_init_action(act_restart, "init", "");
  add_init_action(act_askfirst, "-/bin/sh", "");
  add_init_action(act_askfirst, "-/bin/sh", "/dev/vc/2");
  add_init_action(act_askfirst, "-/bin/sh", "/dev/vc/3");
  add_init_action(act_askfirst, "-/bin/sh", "/dev/vc/4");
  add_init_action(act_sysinit, "/etc/init.d/rcS", "");
}

bool has_a_word(const char* s) { return s[strspn(s, " \t")] != 0; }

// The table of /etc/inittab, or the built-in one when there is no such
// file, or none of it could be read: the console must get its shell.
void read_inittab() {
  static const char path[] = "/etc/inittab";
  config_parser* parser = config_open(path, fopen_read);
  if (!parser) {
    if (errno != ENOENT) init_log(to_log | to_console, "can't read %s: %s", path, strerror(errno));
    add_builtin_table();
    return;
  }
  char* fields[4];
  bool any = false;
  while (config_read(parser, fields, greedy_last_field, "#:")) {
    int index = fields[3] && has_a_word(fields[3]) ? index_in_strings(action_keywords, fields[2]) : -1;
    // The id names the terminal: tty2 and /dev/tty2 are both /dev/tty2.
    text_buffer<sizeof inittab_entry::terminal> terminal;
    if (*fields[0]) {
      const char* name = fields[0];
      if (strncmp(name, "/dev/", 5) == 0) name += 5;
      terminal.add("/dev/").add(name);
    }
    // A command or terminal cut to fit would run something else.
    if (index < 0 || terminal.truncated() || strlen(fields[3]) >= sizeof inittab_entry::command) {
      init_log(to_log | to_console, "Bad inittab entry at line %d", (int)parser->line_number);
      continue;
    }
    add_init_action((uint8_t)(1u << index), fields[3], terminal.c_str());
    any = true;
  }
  if (parser->in.failed) {
    init_log(to_log | to_console, "can't read %s: %s", path, strerror(errno));
    if (!any) add_builtin_table();
  }
  config_close(parser);
}

void note_signal(int sig) { pending_init_signal = sig; }

// SIGHUP: the table again. Entries whose lines are gone end up as "once":
// their programs get SIGTERM and the entries go; the new table's once
// lines are dropped unrun.
void reload_inittab() {
  init_log(to_log, "reloading /etc/inittab");
  for (inittab_entry& e : table) e.type = act_once;
  read_inittab();
  uint32_t kept = 0;
  for (inittab_entry& e : table) {
    if (e.type == act_once) {
      if (e.pid > 0) kill(e.pid, SIGTERM);
      continue;
    }
    table[kept++] = e;
  }
  table.count = kept;
}

// Acts on the recorded SIGHUP and SIGINT; true when there was one (or
// SIGCONT, which needs nothing more).
bool take_pending_signals() {
  bool any = false;
  while (int sig = pending_init_signal) {
    pending_init_signal = 0;
    any = true;
    if (sig == SIGHUP) reload_inittab();
    if (sig == SIGINT) run_actions_of(act_ctrlaltdel);
  }
  return any;
}

void shutdown_sequence() {
  run_actions_of(act_shutdown);
  init_log(to_log | to_console, "The system is going down NOW!");
  kill(-1, SIGTERM);
  init_log(to_log | to_console, "Sent SIG%s to all processes", "TERM");
  sync();
  sleep(1);
  kill(-1, SIGKILL);
  init_log(to_console, "Sent SIG%s to all processes", "KILL");
  sync();
}

// The kernel's reboot from a child (process 1 itself must not end); init
// waits for the end.
[[noreturn]] void final_reboot(unsigned command) {
  sleep(1);
  pid_t pid = vfork();
  if (pid == 0) {
    reboot((int)command);
    _exit(0);
  }
  for (;;) sleep(1);
}

void on_power_signal(int sig) {
  shutdown_sequence();
  const char* what = "halt";
  unsigned command = RB_HALT_SYSTEM;
  if (sig == SIGTERM) what = "reboot", command = RB_AUTOBOOT;
  if (sig == SIGUSR2) what = "poweroff", command = RB_POWER_OFF;
  init_log(to_console, "Requesting system %s", what);
  final_reboot(command);
}

// SIGQUIT: the first restart entry replaces init. It starts with no
// signal blocked, although this handler runs with its signal blocked.
void on_restart_signal(int) {
  inittab_entry* entry = nullptr;
  for (inittab_entry& e : table)
    if (e.type & act_restart) {
      entry = &e;
      break;
    }
  if (!entry) return;
  shutdown_sequence();
  reboot(RB_ENABLE_CAD);  // fails in a container; that changes nothing
  if (attach_terminal(entry->terminal, 0)) {
    reset_child_signals();
    exec_action_command(entry->command, 0);
  }
  final_reboot(RB_HALT_SYSTEM);
}

// SIGTSTP: nothing starts or restarts until SIGCONT; exited children are
// still reaped. Their entries then want a restart, which a blocking wait
// would put off until some other child ends: without a recorded signal,
// SIGCONT stays recorded, so the main loop goes through the table at once.
void on_stop_signal(int) {
  int saved_signal = pending_init_signal, saved_errno = errno;
  pending_init_signal = 0;
  signal(SIGCONT, note_signal);
  while (pending_init_signal != SIGCONT) {
    int status;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid > 0) forget_pid(pid);
    sleep(1);
  }
  signal(SIGCONT, SIG_DFL);
  errno = saved_errno;
  if (saved_signal) pending_init_signal = saved_signal;
}

void install_signals() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  // One shutdown at a time: the power and restart signals wait for each
  // other.
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGUSR1, SIGUSR2, SIGTERM, SIGQUIT}) sigaddset(&sa.sa_mask, sig);
  sa.sa_handler = on_power_signal;
  for (int sig : {SIGUSR1, SIGUSR2, SIGTERM}) sigaction(sig, &sa, nullptr);
  sa.sa_handler = on_restart_signal;
  sigaction(SIGQUIT, &sa, nullptr);
  sigfillset(&sa.sa_mask);
  sigdelset(&sa.sa_mask, SIGCONT);
  sa.sa_handler = on_stop_signal;
  sigaction(SIGTSTP, &sa, nullptr);
  set_signals_action({SIGINT}, note_signal);
}

// The console: $CONSOLE or $console if set, else the inherited
// descriptors, with every one of 0, 1 and 2 open.
void open_console() {
  const char* console = getenv("CONSOLE");
  if (!console) console = getenv("console");
  int open_error = 0;
  if (console) {
    int fd = open(console, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
      // Blocking again, or an askfirst entry on this console would not
      // wait for its Enter.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      for (int i = 0; i < 3; i++) dup2(fd, i);
      if (fd > 2) close(fd);
    } else {
      open_error = errno;
    }
  }
  daemonize_no_fork();  // fills any of 0, 1 and 2 still closed
  // Said on the console kept instead.
  if (open_error) init_log(to_console, "can't open %s: %s", console, strerror(open_error));

  const char* term = getenv("TERM");
  struct vt_stat vt;
  if (ioctl(0, VT_OPENQRY, &vt) != 0) {
    // A serial console: the log goes to standard error, the console.
    if (!term || strcmp(term, "linux") == 0) xsetenv("TERM", "vt102");
    log_device = nullptr;
  } else if (!term) {
    xsetenv("TERM", "linux");
  }
  configure_console_modes();
}

}  // namespace

int init_main(int argc, char** argv) {
  (void)argc;
  if (argv[1] && strcmp(argv[1], "-q") == 0) {
    if (kill(1, SIGHUP)) perror_msg_and_die("");
    return 0;
  }
  if (getpid() != 1) print_usage_and_exit();
  // From here on a fatal error must not end process 1.
  die_sleep = 30 * 24 * 60 * 60;

  reboot(RB_DISABLE_CAD);  // Ctrl-Alt-Del sends SIGINT; fails in a container
  open_console();
  xchdir("/");
  setsid();

  static const char* const environment[] = {"HOME=/", "PATH=/sbin:/usr/sbin:/bin:/usr/bin:/gw/bin",
                                             "LD_LIBRARY_PATH=/lib:/gw/lib", "SHELL=/bin/sh", "USER=root"};
  for (const char* variable : environment) putenv(const_cast<char*>(variable));  // (never written to)
  if (argv[1]) xsetenv("RUNLEVEL", argv[1]);

  init_log(to_log | to_console, "init started: %s", version_text);

  const char* level = argv[1];
  if (level && (strcmp(level, "single") == 0 || strcmp(level, "-s") == 0 || strcmp(level, "1") == 0))
    add_init_action(act_respawn, "-/bin/sh", "");
  else
    read_inittab();

  // Process listings show just "init".
  size_t len = strlen(argv[0]);
  memset(argv[0], 0, len);
  memcpy(argv[0], "init", len < 4 ? len : 4);
  for (char** arg = argv + 1; *arg; arg++) memset(*arg, 0, strlen(*arg));

  install_signals();

  run_actions_of(act_sysinit);
  take_pending_signals();
  run_actions_of(act_wait);
  take_pending_signals();
  run_actions_of(act_once);

  set_signals_action({SIGHUP}, note_signal);

  for (;;) {
    bool signalled = take_pending_signals();
    run_actions_of(act_respawn | act_askfirst);
    signalled |= take_pending_signals();
    // A whole second, signals handled as they come: a flood of them must
    // not make a crashing entry restart faster.
    timespec left = {1, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) signalled |= take_pending_signals();
    signalled |= take_pending_signals();

    int status;
    for (int flags = signalled ? WNOHANG : 0;; flags = WNOHANG) {
      pid_t pid = waitpid(-1, &status, flags);
      if (pid <= 0) break;
      // Orphans that ended and finished once entries have no entry.
      if (inittab_entry* e = forget_pid(pid))
        init_log(to_log, "process '%s' (pid %d) exited. Scheduling for restart.", e->command, (int)pid);
    }
  }
}
