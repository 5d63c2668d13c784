// crond [-f] [-l LEVEL] [-c DIR]: runs the jobs of the users' tables in DIR
// (/var/spool/cron/crontabs, each file named after its user) and of
// /etc/crontab (with a user field). It wakes at the start of each minute,
// reads the tables again and runs what is due through "sh -c" as its user;
// the jobs' output goes to the system log, a line a message, tagged
// "crond". A clock set back runs no fixed-time job twice; one set forward
// by up to three hours runs the fixed-time jobs of the minutes skipped,
// each once; a larger step is taken as the new time.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "core/reader.h"
#include "core/tessera.h"
#include "sysadmin/cron_table.h"
#include "sysadmin/syslog.h"

namespace {

constexpr int cron_facility = 9 * 8;
constexpr long max_catch_up = 3 * 60;  // minutes

struct cron_job {
  cron_schedule when;
  view user, command;
  uint32_t env_first, env_count;  // its table's environment lines before it
};
struct cron_env {
  view name, value;
};

struct cron_daemon {
  const char* dir = cron_spool_dir;
  const char* system_table = "/etc/crontab";
  const char* log_path = log_socket_path;
  int log_level = 6;  // info: the jobs started are logged
  bool to_stderr = false;
  int log_fd = -1;
  growable_array<cron_job> jobs;
  growable_array<cron_env> env;
  growable_array<char*> texts;  // the tables and names the views point into

  // A line to the system log (and standard error in the foreground).
  void log_line(int level, view message) {
    if (to_stderr) {
      (void)full_write(2, message.ptr, message.len);
      (void)full_write(2, "\n", 1);
    }
    byte_string datagram;
    datagram.addf("<%d>", cron_facility | (level & 7));
    text_buffer<32> stamp;
    add_log_time(stamp, time(nullptr));
    datagram.add(stamp.str()).addf(" crond[%d]: ", (int)getpid()).add(message);
    for (int tries = 0; tries < 2; tries++) {
      if (log_fd < 0) log_fd = log_socket_connect(log_path);
      if (log_fd >= 0 && send(log_fd, datagram.c_str(), datagram.size(), 0) >= 0) break;
      if (log_fd >= 0) close(log_fd);
      log_fd = -1;
    }
    datagram.release();
  }
  void log(int level, const char* fmt, ...) TESSERA_PRINTF(3, 4) {
    if (level > log_level) return;
    va_list ap;
    va_start(ap, fmt);
    char* s = nullptr;
    if (vasprintf(&s, fmt, ap) >= 0) log_line(level, s);
    va_end(ap);
    free(s);
  }

  uint64_t tables_stamp = 0;  // of the tables loaded

  void load_table(const char* path, const char* user, uid_t owner);
  uint64_t stamp() const;
  void release_tables() {
    for (char* t : texts) free(t);
    texts.release(), jobs.release(), env.release();
  }
  void load_all();
  void run(const cron_job& job);
};

// Reads a table, when it is a plain file of its owner (or root) that no one
// else may write: a table others could change would run their commands.
void cron_daemon::load_table(const char* path, const char* user, uid_t owner) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) log(3, "%s: %s", path, strerror(errno));
    return;
  }
  struct stat st;
  size_t size = 0;
  char* table = nullptr;
  if (fstat(fd, &st) || !S_ISREG(st.st_mode) || (st.st_uid != owner && st.st_uid != 0) || (st.st_mode & 022))
    log(3, "%s: not a plain file of its owner, skipped", path);
  else if (!(table = read_cron_table(fd, size)))
    log(3, "%s: %s", path, strerror(errno));
  close(fd);
  if (!table) return;
  texts.push(table);
  uint32_t env_first = env.size();
  for_each_cron_line({table, size}, !user, [&](unsigned number, const cron_line& line) {
    if (line.kind == cron_line::bad) log(3, "%s: line %u: %s, skipped", path, number, line.error);
    if (line.kind == cron_line::environment) env.push({line.name, line.value});
    if (line.kind == cron_line::job)
      jobs.push({line.when, user ? view(user) : line.user, line.command, env_first, env.size() - env_first});
  });
}

// A hash of the tables' directory, names, sizes and change times, which
// tells when they need reading again.
uint64_t cron_daemon::stamp() const {
  uint64_t hash = 14695981039346656037u;
  auto mix = [&](const char* path) {
    struct stat st = {};
    (void)stat(path, &st);
    for (uint64_t v : {uint64_t(st.st_ino), uint64_t(st.st_size), uint64_t(st.st_mtim.tv_sec),
                       uint64_t(st.st_mtim.tv_nsec)})
      hash = (hash ^ v) * 1099511628211u;
  };
  mix(system_table);
  mix(dir);
  directory d;
  if (d.open(dir)) {
    while (const dirent* e = d.next()) {
      char* path = join_path(dir, e->d_name);
      mix(path);
      free(path);
    }
  }
  d.close();
  return hash;
}

void cron_daemon::load_all() {
  uint64_t now = stamp();
  if (now == tables_stamp && tables_stamp) return;
  tables_stamp = now;
  release_tables();
  load_table(system_table, nullptr, 0);
  directory d;
  if (!d.open(dir)) return log(3, "%s: %s", dir, strerror(d.error));
  while (const dirent* e = d.next()) {
    if (e->d_name[0] == '.') continue;  // also crontab's temporary files
    user_lookup user;
    if (!user.find_name(view(e->d_name))) {
      log(3, "%s: no such user, table skipped", e->d_name);
      continue;
    }
    char* name = xstrdup(e->d_name);
    texts.push(name);
    char* path = join_path(dir, name);
    load_table(path, name, user.entry.uid);
    free(path);
    user.release();
  }
  if (d.error) log(3, "%s: %s", dir, strerror(d.error));
  d.close();
}

void add_group(gid_t gid, void* context) { ((growable_array<gid_t>*)context)->push(gid); }

// Takes the user's groups and ids: false after a message when it cannot.
bool become(const user_entry& user) {
  if (geteuid() == 0) {
    growable_array<gid_t> groups;
    groups.push(user.gid);
    for_each_group_of(user.name, add_group, &groups);
    if (setgroups(groups.size(), groups.items) || setgid(user.gid)) return false;
  }
  return setuid(user.uid) == 0;
}

// Runs a job in a child of its own, which becomes the user, starts the
// shell and logs each line of its output.
void cron_daemon::run(const cron_job& job) {
  user_lookup user;
  if (!user.find_name(job.user)) {
    log(3, "(%.*s) no such user, job skipped", (int)job.user.len, job.user.ptr);
    return;
  }
  log(6, "(%.*s) CMD (%.*s)", (int)job.user.len, job.user.ptr, (int)job.command.len, job.command.ptr);
  if (xfork() != 0) return user.release();
  sigprocmask_all(SIG_UNBLOCK);
  log_level = 7, to_stderr = false;
  const user_entry& u = user.entry;
  if (!become(u)) {
    log(3, "(%s) cannot take the user's ids: %s", u.name.ptr, strerror(errno));
    _exit(1);
  }
  clearenv();
  xsetenv("HOME", u.home.ptr);
  xsetenv("SHELL", "/bin/sh");
  xsetenv("PATH", "/usr/bin:/bin");
  for (uint32_t i = job.env_first; i < job.env_first + job.env_count; i++)
    xsetenv(xstrndup(env[i].name), xstrndup(env[i].value));
  xsetenv("USER", u.name.ptr);
  xsetenv("LOGNAME", u.name.ptr);
  if (chdir(u.home.ptr)) (void)chdir("/");
  // The command ends at the first "%" not escaped with "\"; what follows
  // is its standard input, each "%" a newline.
  byte_string command, input;
  byte_string* to = &command;
  for (size_t i = 0; i < job.command.len; i++) {
    char c = job.command[i];
    if (c == '\\' && i + 1 < job.command.len && job.command[i + 1] == '%') c = job.command[++i];
    else if (c == '%' && to == &command) to = &input, c = 0;
    else if (c == '%') c = '\n';
    if (c) to->add(c);
  }
  if (to == &input) input.add('\n');
  int out[2], in[2];
  if (pipe(out) || pipe(in)) _exit(1);
  pid_t pid = xfork();
  if (pid == 0) {
    xdup2(in[0], 0), xdup2(out[1], 1), xdup2(out[1], 2);
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    char* argv[] = {getenv("SHELL"), (char*)"-c", (char*)command.c_str(), nullptr};
    execv(argv[0], argv);
    perror_msg("can't execute '%s'", argv[0]);
    _exit(127);
  }
  close(in[0]), close(out[1]);
  // The input comes from a writer of its own, so a job that writes much
  // before it reads cannot block on a full pipe while this one does too.
  if (input.size() && xfork() == 0) {
    close(out[0]);
    (void)full_write(in[1], input.c_str(), input.size());
    _exit(0);
  }
  close(in[1]);
  // Each line a message, cut to a length the log takes.
  reader output(out[0]);
  text_buffer<1024> line;
  while (output.next_line(line)) log_line(5, line.str());
  int status = 0;
  waitpid_retry(pid, &status, 0);
  _exit(0);
}

// The wall clock's minute: minutes since the epoch as if local time were
// UTC, so a change of the offset looks like a step of the clock.
long local_minute(time_t now) {
  tm t;
  localtime_r(&now, &t);
  return long(timegm(&t) / 60);
}

tm minute_fields(long minute) {
  time_t at = time_t(minute) * 60;
  tm t;
  gmtime_r(&at, &t);
  return t;
}

}  // namespace

int crond_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec crond_options{"fl:c:", ""};
  char *level = nullptr, *dir = nullptr;
  auto opts = parse_options<crond_options>(argv, &level, &dir);
  if (argv[optind]) print_usage_and_exit();
  cron_daemon cron;
  // The directory stays the same after the change to / of a daemon.
  char* own_dir = dir ? realpath(dir, nullptr) : nullptr;
  if (dir && !own_dir) perror_msg_and_die("%s", dir);
  if (own_dir) cron.dir = own_dir;
  // A level by its name or number.
  if (level) {
    bool digit = level[0] >= '0' && level[0] <= '7' && !level[1];
    cron.log_level = digit ? level[0] - '0' : log_level_by_name(view(level));
    if (cron.log_level < 0) error_msg_and_die("unknown level '%s'", level);
  }
  // The test build's clock: the times of TESSERA_CRON_TIMES in turn, and
  // the end after the last; its tables and log socket as the test chose.
#ifdef TESSERA_CRON_TEST_CLOCK
  char* test_times = getenv("TESSERA_CRON_TIMES");
  if (char* s = getenv("TESSERA_CRON_SYSTEM")) cron.system_table = s;
  if (char* s = getenv("TESSERA_CRON_LOG")) cron.log_path = s;
#endif
  if (opts.has<'f'>()) cron.to_stderr = true;
  else daemonize(daemon_chdir_root | daemon_close_stdio);
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGCHLD, SIGHUP}) sigaddset(&signals, s);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  cron.log(6, "started");
  cron.load_all();
  for (const cron_job& job : cron.jobs)
    if (job.when.at_reboot) cron.run(job);
  long last = 0, seen = 0;
  for (bool first = true;; first = false) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
#ifdef TESSERA_CRON_TEST_CLOCK
    if (test_times) {
      char* end;
      now = {time_t(strtoll(test_times, &end, 10)), 0};
      if (end == test_times) break;
      test_times = end;
    }
#endif
    if (first) last = seen = local_minute(now.tv_sec);
    long minute = local_minute(now.tv_sec), step = minute - last;
    if (minute != seen) {
      cron.load_all();
      // Steps back and forward within the bound: the fixed-time jobs run
      // for the minutes not yet covered, each once; the frequent ones
      // (a "*" in the minute or hour) as the clock now says.
      bool catch_up = step > -max_catch_up && step <= max_catch_up;
      tm fields = minute_fields(minute);
      for (const cron_job& job : cron.jobs) {
        bool due = !job.when.at_reboot && (job.when.frequent || !catch_up) && job.when.matches(fields);
        for (long m = last + 1; catch_up && !job.when.frequent && !due && m <= minute; m++)
          due = job.when.matches(minute_fields(m));
        if (due) cron.run(job);
      }
      if (!catch_up || step > 0) last = minute;
      seen = minute;
    }
    // Sleeps to the start of the next minute, ending jobs as they finish.
    timespec wait = {59 - now.tv_sec % 60, 999999999 - now.tv_nsec};
#ifdef TESSERA_CRON_TEST_CLOCK
    if (test_times) wait = {0, 0};
#endif
    int signal = sigtimedwait(&signals, nullptr, &wait);
    int status;
    while (wait_any_nohang(&status) > 0) {
    }
    if (signal == SIGTERM || signal == SIGINT) break;
  }
  cron.log(6, "ended");
  cron.release_tables();
  free(own_dir);
  // The test clock's end waits for the jobs; a SIGTERM leaves them running.
#ifdef TESSERA_CRON_TEST_CLOCK
  int status;
  if (test_times) while (wait(&status) > 0) {
    }
#endif
  return 0;
}
