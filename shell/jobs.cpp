// Jobs: the job table, forking and waiting, job control, and the
// built-ins jobs, fg, bg, wait and kill.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include "shell/builtins.h"
#include "shell/input.h"
#include "shell/jobs.h"
#include "shell/traps.h"
#include "shell/vars.h"

struct process {
  pid_t pid;
  int status;     // wait status, -1 while running
  char* command;  // text for jobs (heap), or null
};

enum job_state : uint8_t { job_running, job_stopped, job_done };
enum : uint8_t { job_in_use = 0x10, job_changed = 0x08, job_waited = 0x20, job_controlled = 0x40 };

struct job {
  process first;
  process* procs;
  uint16_t count;
  uint8_t state;
  uint8_t flags;
  job* previous;  // the current-job list
  int stop_status;  // the wait status that stopped the job
};

static job* job_table;
static uint32_t job_capacity;
static job* current_job;  // head of the current-job list
static int jobless_children;
static int unreaped_children;  // forked and not yet waited for: reaping needs a system call only then
pid_t last_background_pid;
int nesting_level;
pid_t shell_pid;

// Job control: the terminal (a descriptor >= 10, close-on-exec) and the
// process group that had it before the shell took it.
bool job_control_on;
static int tty_fd = -1;
static pid_t tty_initial_group;
static int stopped_warning;  // commands left before "exit" warns again


static void list_remove(job* j) {
  for (job** p = &current_job; *p; p = &(*p)->previous)
    if (*p == j) {
      *p = j->previous;
      return;
    }
}

// Puts j after all stopped jobs: where a running job belongs.
static void list_insert_running(job* j) {
  list_remove(j);
  job** p = &current_job;
  while (*p && (*p)->state == job_stopped) p = &(*p)->previous;
  j->previous = *p;
  *p = j;
}

static void job_free(job* j) {
  interrupts_off();
  for (int k = 0; k < j->count; k++) free(j->procs[k].command);
  if (j->procs != &j->first) free(j->procs);
  list_remove(j);
  memset(j, 0, sizeof *j);
  interrupts_on();
}

job* job_new(int count) {
  interrupts_off();
  job* j = nullptr;
  for (uint32_t i = 0; i < job_capacity; i++) {
    job* k = &job_table[i];
    if (!(k->flags & job_in_use)) {
      j = k;
      break;
    }
    if (k->state == job_done && (k->flags & job_waited)) {
      job_free(k);
      j = k;
      break;
    }
  }
  if (!j) {
    job* old = job_table;
    job_table = (job*)shell_realloc(job_table, sizeof(job) * (job_capacity + 4));
    memset(job_table + job_capacity, 0, sizeof(job) * 4);
    // Rebase the pointers into the table.
    for (uint32_t i = 0; i < job_capacity; i++) {
      job* k = &job_table[i];
      if (k->procs == &old[i].first) k->procs = &k->first;
      if (k->previous) k->previous = job_table + (k->previous - old);
    }
    if (current_job) current_job = job_table + (current_job - old);
    j = &job_table[job_capacity];
    job_capacity += 4;
  }
  j->flags = job_in_use | (job_control_on ? job_controlled : 0);
  j->procs = count > 1 ? (process*)shell_zalloc(sizeof(process) * (size_t)count) : &j->first;
  j->previous = current_job;
  current_job = j;
  interrupts_on();
  return j;
}

static int job_number(const job* j) { return (int)(j - job_table) + 1; }

// The first word of a simple command, or null.
static const word_node* command_word(node* n) {
  return n && n->kind == n_simple ? n->as<simple_node>()->args : nullptr;
}
static bool is_simple_named(node* n, const char* name) {
  const word_node* w = command_word(n);
  return w && strcmp(w->text, name) == 0;
}

static void record_child(job* j, node* n, int mode, pid_t pid);

pid_t fork_child(job* j, node* n, int mode) {
  flush_standard();
  pid_t pid = fork();
  if (pid < 0) {
    if (j) job_free(j);
    shell_error("can't fork");
  }
  if (pid == 0) {
    bool top = nesting_level == 0;
    bool controlled = j && (j->flags & job_controlled) && mode != fork_no_job && top;
    nesting_level++;
    job_control_on = false;
    input_pop_all();
    if (input_fd() > 0) close(input_fd());
    if (mode == fork_no_job && is_simple_named(n, "trap") && !command_word(n)->next) {
      // $(trap) lists the parent's traps: keep a copy to list.
      char** copy = (char**)xzalloc(sizeof trap_table);
      for (int i = 0; i < 65; i++)
        if (trap_table[i]) copy[i] = xstrdup(trap_table[i]);
      trap_list_table = copy;
    }
    traps_clear_for_child();
    if (!controlled && mode == fork_background) {
      signal(SIGINT, SIG_IGN);
      signal(SIGQUIT, SIG_IGN);
      signal_mode[SIGINT] = signal_mode[SIGQUIT] = 4;
      if (j && j->count == 0) {
        close(0);
        if (open("/dev/null", O_RDONLY) != 0) shell_error("can't open '%s'", "/dev/null");
      }
    }
    if (top) {
      signal_set_disposition(SIGINT);
      signal_set_disposition(SIGQUIT);
      signal_set_disposition(SIGTERM);
    }
    if (controlled) {
      // The job's own process group. A foreground job takes the terminal
      // after SIGINT and SIGTSTP are reset, so that the keys typed from
      // then on reach it, and while SIGTTOU is still ignored.
      pid_t group = j->count ? j->procs[0].pid : getpid();
      setpgid(0, group);
      signal_set_disposition(SIGTSTP);
      signal_set_disposition(SIGTTIN);
      if (mode == fork_foreground) tcsetpgrp(tty_fd, group);
      signal_set_disposition(SIGTTOU);
    }
    // Jobs of the parent are not the child's, except for `jobs` itself.
    bool keep = is_simple_named(n, "jobs");
    for (uint32_t i = 0; i < job_capacity; i++) {
      job* k = &job_table[i];
      if ((k->flags & job_in_use) && (!keep || k == j)) job_free(k);
    }
    jobless_children = 0;
    unreaped_children = 0;
    interrupts_force_on();
    return 0;
  }
  record_child(j, n, mode, pid);
  return pid;
}

// The parent's half of starting a child: the job records it.
static void record_child(job* j, node* n, int mode, pid_t pid) {
  unreaped_children++;
  if (!j) {
    jobless_children++;
    return;
  }
  if ((j->flags & job_controlled) && mode != fork_no_job) setpgid(pid, j->count ? j->procs[0].pid : pid);
  if (mode == fork_background) {
    last_background_pid = pid;
    interrupts_off();
    list_insert_running(j);
    interrupts_on();
  }
  process& p = j->procs[j->count++];
  p.pid = pid;
  p.status = -1;
  p.command = nullptr;
  // Without job control only a background job is ever listed: only its
  // commands are rendered.
  if (n && (mode == fork_background || job_control_on)) {
    byte_string text;
    render_command(text, n);
    p.command = text.take();
  }
}

void move_member_fds(int in_fd, int out_fd, int close_fd) {
  if (close_fd >= 0) close(close_fd);
  if (in_fd > 0) {
    dup2(in_fd, 0);
    close(in_fd);
  }
  if (out_fd >= 0 && out_fd != 1) {
    dup2(out_fd, 1);
    close(out_fd);
  }
}

pid_t spawn_child(job* j, node* n, const char* file, char** argv, char** env, int in_fd, int out_fd, int close_fd) {
  if (j->flags & job_controlled) return -1;
  // Signals the shell catches go back to their default in the child
  // before any can arrive there: a handler would write the parent's
  // memory. So do those it ignores on its own account; an ignoring trap
  // stays, as it does after fork.
  int to_default[65];
  int resets = 0;
  for (int i = 1; i < 65; i++)
    if (signal_mode[i] == 2 || (signal_mode[i] == 3 && !(trap_table[i] && !trap_table[i][0]))) to_default[resets++] = i;
  // A failed exec sends its errno through a pipe the exec closes; this
  // also holds where vfork is a plain fork (as under an emulator).
  int report[2];
  if (pipe2(report, O_CLOEXEC) < 0) return -1;
  if (report[0] < 3 || report[1] < 3) {
    // A standard descriptor was closed: the moves could overwrite these.
    close(report[0]);
    close(report[1]);
    return -1;
  }
  flush_standard();
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &old);
  pid_t pid = vfork();
  if (pid == 0) {
    // The child shares the parent's memory until it execs: system calls
    // only.
    struct sigaction act = {};
    act.sa_handler = SIG_DFL;
    for (int i = 0; i < resets; i++) sigaction(to_default[i], &act, nullptr);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    move_member_fds(in_fd, out_fd, close_fd);
    execve(file, argv, env);
    int error = errno;
    (void)!write(report[1], &error, sizeof error);
    _exit(127);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  close(report[1]);
  int error = 0;
  ssize_t got = pid < 0 ? 0 : safe_read(report[0], &error, sizeof error);
  close(report[0]);
  if (pid < 0) return -1;
  if (got > 0) {
    // Reaped here; the caller forks and reports the failure as usual.
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  record_child(j, n, fork_foreground, pid);
  return pid;
}

// Status text: "Done", "Done(N)" or the signal's description.
static void status_text(text& out, int status, bool full) {
  if (WIFEXITED(status)) {
    if (!full) return;
    if (WEXITSTATUS(status)) out.addf("Done(%d)", WEXITSTATUS(status));
    else out.add("Done");
    return;
  }
  int sig = WIFSIGNALED(status) ? WTERMSIG(status) : WSTOPSIG(status);
  if (!full && (sig == SIGINT || sig == SIGPIPE || WIFSTOPPED(status))) return;
  out.addf("%.31s", strsignal(sig));
  if (WIFSIGNALED(status) && WCOREDUMP(status)) out.add(" (core dumped)");
}

static job* waiting_for;

// Reaps one child; returns its pid, 0 when none is ready (non-blocking),
// -1 when there is none or a signal interrupted the wait.
static pid_t job_wait_one(bool nonblocking) {
  int status;
  if (nonblocking && unreaped_children <= 0) return 0;
  pid_t pid = waitpid(-1, &status, (nonblocking ? WNOHANG : 0) | (job_control_on ? WUNTRACED : 0));
  if (pid <= 0) return pid;
  interrupts_off();
  if (!WIFSTOPPED(status)) unreaped_children--;
  bool found = false;
  for (uint32_t i = 0; i < job_capacity && !found; i++) {
    job* j = &job_table[i];
    if (!(j->flags & job_in_use) || j->state == job_done) continue;
    for (int k = 0; k < j->count; k++)
      if (j->procs[k].pid == pid) {
        j->procs[k].status = status;
        found = true;
        bool running = false, stopped = false;
        for (int m = 0; m < j->count; m++) {
          int st = j->procs[m].status;
          running |= st == -1;
          if (st != -1 && WIFSTOPPED(st)) {
            stopped = true;
            j->stop_status = st;
          }
        }
        uint8_t state = running ? job_running : stopped ? job_stopped : job_done;
        if (state != j->state && state != job_running) j->flags |= job_changed;
        j->state = state;
        if (state == job_stopped) {
          list_remove(j);
          j->previous = current_job;
          current_job = j;
        }
        if (j == waiting_for && WIFSIGNALED(status)) {
          text_buffer<64> msg;
          status_text(msg, status, false);
          if (msg.size()) {
            fflush(stdout);
            msg.add('\n');
            (void)full_write(2, msg.c_str(), msg.size());
          }
        }
        break;
      }
  }
  if (!found && jobless_children > 0 && !WIFSTOPPED(status)) jobless_children--;
  interrupts_on();
  return pid;
}

void jobs_reap_nohang() {
  while (job_wait_one(true) > 0) {
  }
}

static int process_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128 + WSTOPSIG(status);
}

// The last process's status; with pipefail, the last one that failed.
static int job_status(job* j) {
  if (j->state == job_stopped) return process_status(j->stop_status);
  int status = process_status(j->procs[j->count - 1].status);
  if (sh_extras && options[opt_pipefail])
    for (int i = j->count - 1; i-- > 0 && status == 0;) status = process_status(j->procs[i].status);
  return status;
}

int job_wait_for(job* j) {
  interrupts_off();
  waiting_for = j;
  while (j->state == job_running) {
    if (job_wait_one(false) < 0 && errno != EINTR) break;
  }
  waiting_for = nullptr;
  int status = j->count ? job_status(j) : 0;
  if ((j->flags & job_controlled) && job_control_on) {
    tcsetpgrp(tty_fd, getpgrp());
    // The job had the terminal, so the interrupt key reached it alone.
    int last = j->procs[j->count - 1].status;
    if (j->state == job_done && WIFSIGNALED(last) && WTERMSIG(last) == SIGINT) raise(SIGINT);
  }
  // The terminal echoed the suspend key as "^Z": the notice of the
  // stopped job goes on a line of its own.
  if (j->state == job_stopped && job_control_on) (void)full_write(2, "\n", 1);
  if (j->state == job_done) job_free(j);
  interrupts_on();
  return status;
}

void job_announce(job* j) {
  if (!job_control_on || options[opt_interactive] != 1 || !j->count) return;
  fflush(stdout);
  fprintf(stderr, "[%d] %d\n", job_number(j), (int)j->procs[j->count - 1].pid);
}

// ---- job names (%N, %+, %-, %name) and listing

static const char* command_of(job* j, int k) { return j->procs[k].command ? j->procs[k].command : ""; }

static job* job_lookup(const char* job_id) {
  if (!job_id || !strcmp(job_id, "%") || !strcmp(job_id, "%%") || !strcmp(job_id, "%+")) {
    if (!current_job) shell_error("No current job");
    return current_job;
  }
  if (!strcmp(job_id, "%-")) {
    if (!current_job || !current_job->previous) shell_error("No previous job");
    return current_job->previous;
  }
  if (job_id[0] != '%') shell_error("%s: no such job", job_id);
  const char* s = job_id + 1;
  if (*s >= '0' && *s <= '9') {
    char* end;
    errno = 0;
    unsigned long n = strtoul(s, &end, 10);
    if (*end || errno || n < 1 || n > job_capacity || !(job_table[n - 1].flags & job_in_use))
      shell_error("%s: no such job", job_id);
    return &job_table[n - 1];
  }
  job* found = nullptr;
  bool contains = *s == '?';
  if (contains) s++;
  for (job* j = current_job; j; j = j->previous) {
    const char* cmd = command_of(j, 0);
    if (contains ? strstr(cmd, s) != nullptr : strncmp(cmd, s, strlen(s)) == 0) {
      if (found) shell_error("%s: ambiguous", job_id);
      found = j;
    }
  }
  if (!found) shell_error("%s: no such job", job_id);
  return found;
}

static job* job_lookup_controlled(const char* job_id) {
  job* j = job_lookup(job_id);
  if (!(j->flags & job_controlled)) shell_error("job %s not created under job control", job_id ? job_id : "%+");
  return j;
}

enum { show_pgid_only = 1, show_pids = 2, show_changed_only = 4 };

// The commands of a job's processes, joined by " | ".
static void print_commands(FILE* out, job* j) {
  for (int k = 0; k < j->count; k++) fprintf(out, "%s%s", k ? " | " : "", command_of(j, k));
}

static void job_print(FILE* out, job* j, int mode) {
  if (mode & show_pgid_only) {
    fprintf(out, "%d\n", (int)j->procs[0].pid);
    return;
  }
  text_buffer<256> line;
  line.addf("[%d]   ", job_number(j));
  if (j == current_job) line.buf[line.len - 3] = '+';
  else if (current_job && j == current_job->previous) line.buf[line.len - 3] = '-';
  if (mode & show_pids) line.addf("%d ", (int)j->procs[0].pid);
  if (j->state == job_running) line.add("Running");
  else status_text(line, j->state == job_stopped ? j->stop_status : j->procs[j->count - 1].status, true);
  size_t width = line.size() < 32 ? 33 - line.size() : 1;
  line.repeat(' ', width);
  fputs(line.c_str(), out);
  if (mode & show_pids) {
    // Each further process on a line of its own, under the first's PID.
    int indent = snprintf(nullptr, 0, "[%d]   ", job_number(j));
    fputs(command_of(j, 0), out);
    for (int k = 1; k < j->count; k++) fprintf(out, "\n%*c%d | %s", indent, ' ', (int)j->procs[k].pid, command_of(j, k));
  } else {
    print_commands(out, j);
  }
  putc('\n', out);
  j->flags &= ~job_changed;
  if (j->state == job_done) job_free(j);
}

int jobs_builtin(int argc, char** argv) {
  (void)argc;
  builtin_argv = argv + 1;
  int mode = 0;
  while (int c = builtin_next_option("lp")) mode |= c == 'l' ? show_pids : show_pgid_only;
  if (!*builtin_argv) {
    jobs_print_all(stdout, mode);
    return 0;
  }
  for (char** a = builtin_argv; *a; a++) job_print(stdout, job_lookup(*a), mode);
  return 0;
}

void jobs_print_all(FILE* out, int mode) {
  jobs_reap_nohang();
  // Newest first, in the order of the current-job list.
  for (job* j = current_job; j;) {
    job* next = j->previous;
    if (!(mode & show_changed_only) || (j->flags & job_changed)) job_print(out, j, mode);
    j = next;
  }
  fflush(out);
}

void jobs_report_changed() { jobs_print_all(stderr, show_changed_only); }

// fg and bg: continue a job, in front with the terminal or behind.
int fg_builtin(int argc, char** argv) {
  (void)argc;
  bool front = argv[0][0] == 'f';
  char** job_id = argv + 1;
  int status = 0;
  do {
    job* j = job_lookup_controlled(*job_id);
    if (!front) {
      interrupts_off();
      list_insert_running(j);
      interrupts_on();
      printf("[%d] ", job_number(j));
    }
    print_commands(stdout, j);
    putchar('\n');
    fflush(stdout);
    if (j->state != job_done) {
      interrupts_off();
      pid_t group = j->procs[0].pid;
      j->state = job_running;
      if (front && job_control_on) tcsetpgrp(tty_fd, group);
      killpg(group, SIGCONT);
      for (int k = 0; k < j->count; k++)
        if (j->procs[k].status != -1 && WIFSTOPPED(j->procs[k].status)) j->procs[k].status = -1;
      interrupts_on();
    }
    status = front ? job_wait_for(j) : 0;
  } while (*job_id && *++job_id);
  return status;
}

bool stopped_jobs_check() {
  if (stopped_warning || !current_job || current_job->state != job_stopped) return false;
  fflush(stdout);
  fputs("You have stopped jobs.\n", stderr);
  fflush(stderr);
  stopped_warning = 2;
  return true;
}

void stopped_warning_age() { stopped_warning >>= 1; }

// Takes the terminal for the shell's own process group, or gives it back.
void job_control_set(bool on) {
  if (nesting_level || on == job_control_on) return;
  if (!on) {
    tcsetpgrp(tty_fd, tty_initial_group);
    setpgid(0, tty_initial_group);
    job_control_on = false;
    signal_set_disposition(SIGTSTP);
    signal_set_disposition(SIGTTOU);
    signal_set_disposition(SIGTTIN);
    close(tty_fd);
    tty_fd = -1;
    return;
  }
  int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
  int moved = -1;
  if (fd < 0) {
    for (int f = 2; f >= 0 && fd < 0; f--)
      if (isatty(f)) moved = fcntl(f, F_DUPFD_CLOEXEC, 10);
  } else {
    moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
  }
  pid_t group = -1;
  if (moved >= 0) {
    // A shell started in the background waits until it is in front.
    // SIGTTIN must stop it meanwhile, whatever it inherited.
    signal(SIGTTIN, SIG_DFL);
    signal_mode[SIGTTIN] = 1;
    for (int tries = 0; tries < 1000; tries++) {
      group = tcgetpgrp(moved);
      if (group < 0 || group == getpgrp()) break;
      killpg(0, SIGTTIN);
    }
  }
  if (group < 0 || group != getpgrp()) {
    if (moved >= 0) close(moved);
    shell_warn("can't access tty; job control turned off");
    options[opt_monitor] = 0;
    return;
  }
  tty_fd = moved;
  tty_initial_group = group;
  job_control_on = true;
  signal_set_disposition(SIGTSTP);
  signal_set_disposition(SIGTTOU);
  signal_set_disposition(SIGTTIN);
  pid_t self = getpid();
  if ((getpgrp() != self && setpgid(0, self) < 0) || tcsetpgrp(tty_fd, self) < 0) {
    shell_warn("can't set tty process group (%m)");
    setpgid(0, tty_initial_group);
    job_control_on = false;
    options[opt_monitor] = 0;
    signal_set_disposition(SIGTSTP);
    signal_set_disposition(SIGTTOU);
    signal_set_disposition(SIGTTIN);
    close(tty_fd);
    tty_fd = -1;
  }
}

int wait_builtin(int argc, char** argv) {
  (void)argc;
  if (pending_signal) return 128 + pending_signal;
  if (!argv[1]) {
    for (;;) {
      bool running = false;
      for (job* j = current_job; j; j = j->previous) {
        if (j->state == job_running) running = true;
        else j->flags |= job_waited;
      }
      if (!running) break;
      if (job_wait_one(false) < 0) {
        if (errno == EINTR && pending_signal) return 128 + pending_signal;
        if (errno == ECHILD) break;
      }
      check_interrupt();
    }
    // A trapped signal that came while the last job ended still counts.
    return pending_signal ? 128 + pending_signal : 0;
  }
  int status = 127;
  for (char** a = argv + 1; *a; a++) {
    job* j = nullptr;
    if (**a == '%') {
      j = job_lookup(*a);
    } else {
      pid_t pid = builtin_number(*a);
      for (job* k = current_job; k && !j; k = k->previous)
        if (k->count && k->procs[k->count - 1].pid == pid) j = k;
      if (!j) {
        status = 127;
        continue;
      }
    }
    while (j->state == job_running) {
      if (job_wait_one(false) < 0) {
        if (errno == EINTR && pending_signal) return 128 + pending_signal;
        if (errno == ECHILD) break;
      }
      check_interrupt();
    }
    j->flags |= job_waited;
    status = j->count ? job_status(j) : 127;
  }
  return status;
}

// kill %N: without job control a job has no process group of its own,
// so its processes are signalled one by one.
int kill_builtin(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "-l") == 0) return kill_main(argc, argv);
  growable_array<char*> args;
  byte_string texts[64];
  int used = 0;
  bool operands = false;  // after "--"
  for (char** a = argv; *a; a++) {
    if (a == argv || **a != '%') {
      operands |= strcmp(*a, "--") == 0;
      args.push(*a);
      continue;
    }
    job* j = job_lookup(*a);
    if ((j->flags & job_controlled) && used < 64) {
      // A job of its own process group gets the signal as a group.
      static char dashes[] = "--";
      if (!operands) args.push(dashes);
      operands = true;
      byte_string& t = texts[used++];
      t.addf("-%d", (int)j->procs[0].pid);
      args.push((char*)t.c_str());
      continue;
    }
    for (int k = 0; k < j->count; k++) {
      if (j->procs[k].status != -1) continue;
      if (used == 64) break;
      byte_string& t = texts[used++];
      t.addf("%d", (int)j->procs[k].pid);
      args.push((char*)t.c_str());
    }
  }
  args.push(nullptr);
  int status = kill_main((int)args.size() - 1, args.items);
  for (int i = 0; i < used; i++) texts[i].release();
  args.release();
  return status;
}

