// tail [-f | -F] [-s SECONDS] [--pid=PID] [-n [+]N | -c [+]N] [-qv]
// [FILE]...: the last N lines (or bytes) of each file, 10 lines by
// default; "+N" starts at line (byte) N instead. A regular file is read
// from its end, so tail of a large file costs what the lines cost. -f
// then follows the open files as they grow, -F follows each name through
// truncation, removal and replacement: woken by inotify as the files and
// their folders change, and looking every -s SECONDS (1 by default)
// besides, for file systems that tell inotify nothing. With --pid,
// following ends once process PID has ended.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/tessera.h"
#include "files/last_part.h"

namespace {

enum : size_t { chunk = 64 * 1024 };

struct tail_job {
  uint64_t count = 10;
  bool bytes = false;       // -c
  bool from_start = false;  // +N
  bool headers = false;
};

// A file being followed.
struct followed {
  const char* name;
  int fd;  // -1 while the name cannot be opened (-F)
  dev_t dev;
  ino_t ino;
  off_t pos;      // how much of a regular file has been printed
  bool regular;
};

const followed* last_shown;  // whose data was printed last, for headers

// What wakes the follower: inotify, or the interval alone where it is missing.
struct change_watch {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  enum : uint32_t {
    file_changes = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF,
    folder_changes = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB,
  };

  // Watches the file f names and, following by name, its folder (where
  // it may be removed, created or renamed). A watch on an inode already
  // watched is the same watch, so calling it again costs nothing.
  void add(const followed& f, bool by_name) const {
    if (fd < 0 || names_stdin(f.name)) return;
    inotify_add_watch(fd, f.name, file_changes);
    if (!by_name) return;
    const char* slash = strrchr(f.name, '/');
    text_buffer<4096> folder;
    if (!slash) folder.add(".");
    else folder.add(view(f.name, slash == f.name ? 1 : (size_t)(slash - f.name)));
    if (!folder.truncated()) inotify_add_watch(fd, folder.c_str(), folder_changes);
  }
  // Waits for a change or for the interval to pass, then drops the events:
  // every file is looked at after any of them.
  void wait(int interval_ms) const {
    if (fd < 0) {
      poll(nullptr, 0, interval_ms);
      return;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, interval_ms) <= 0) return;
    alignas(inotify_event) char events[4096];
    while (read(fd, events, sizeof events) > 0) {
    }
  }
  void release() const {
    if (fd >= 0) close(fd);
  }
};

const char* shown_name(const char* name) { return names_stdin(name) ? standard_input_name : name; }

// A header when the output turns to another file.
void header(const tail_job& job, const followed& f) {
  if (job.headers && last_shown != &f) print_header(f.name, !last_shown);
  last_shown = &f;
}

// Copies the rest of fd; false on a read error.
bool copy_rest(int fd, char* buf) {
  ssize_t n;
  while ((n = safe_read(fd, buf, chunk)) > 0)
    if (!write_out({buf, (size_t)n})) return true;
  return n == 0;
}

// Where the last count lines or bytes of the regular file begin, found
// from its end; from is where reading began, size its size. -1 when a
// read fails or comes short.
off_t start_from_end(int fd, const tail_job& job, off_t from, off_t size, char* buf) {
  if (job.bytes) return size - from > (off_t)job.count ? size - (off_t)job.count : from;
  uint64_t need = job.count;
  if (!need) return size;
  off_t pos = size;
  bool last_byte = true;  // a final newline ends the last line, it does not start one
  // A few lines fit in the first small block; the blocks grow to chunk.
  for (size_t block = 8192; pos > from; block = block < chunk ? 2 * block : chunk) {
    size_t len = pos - from < (off_t)block ? (size_t)(pos - from) : block;
    pos -= (off_t)len;
    if (pread(fd, buf, len, pos) != (ssize_t)len) return -1;
    size_t end = len;
    if (last_byte && buf[end - 1] == '\n') end--;
    last_byte = false;
    for (const char* nl; end && (nl = (const char*)memrchr(buf, '\n', end));) {
      end = (size_t)(nl - buf);
      if (--need == 0) return pos + (off_t)end + 1;
    }
  }
  return from;
}

// Prints what tail prints of an open file before any following.
bool print_tail(followed& f, const tail_job& job, char* buf) {
  int fd = f.fd;
  if (job.from_start) {
    // Up to line (byte) count: skipped.
    uint64_t skip = job.count ? job.count - 1 : 0;
    while (skip) {
      ssize_t n = safe_read(fd, buf, chunk);
      if (n <= 0) return n == 0;
      size_t used = first_part({buf, (size_t)n}, skip, job.bytes);
      if (!write_out({buf + used, (size_t)n - used})) return true;
    }
    return copy_rest(fd, buf);
  }
  off_t from = f.regular ? lseek(fd, 0, SEEK_CUR) : -1;
  struct stat st;
  // Files of /proc and /sys tell no size, or a wrong one: those are read
  // through, as a pipe is.
  if (from >= 0 && fstat(fd, &st) == 0 && st.st_size > from) {
    off_t start = start_from_end(fd, job, from, st.st_size, buf);
    if (start >= 0 && lseek(fd, start, SEEK_SET) >= 0) return copy_rest(fd, buf);
    if (lseek(fd, from, SEEK_SET) < 0) return false;
  }
  last_part last{job.count, job.bytes, {}};
  bool ok = last.read_all(fd, nullptr);
  if (ok) write_out(last.held.str().skip(last.start()));
  last.held.release();
  return ok;
}

// Opens f's name again, for -F: true when it names a file other than the one held.
bool reopen_if_replaced(followed& f, const change_watch& watch) {
  struct stat st;
  if (stat(f.name, &st) != 0) {
    if (f.fd >= 0) {
      perror_msg("'%s' has become inaccessible", f.name);
      close(f.fd);
      f.fd = -1;
    }
    return false;
  }
  if (f.fd >= 0 && st.st_dev == f.dev && st.st_ino == f.ino) return false;
  int fd = open(f.name, O_RDONLY);
  if (fd < 0) return false;
  error_msg("'%s' has %s;  following new file", f.name, f.fd >= 0 ? "been replaced" : "appeared");
  if (f.fd >= 0) close(f.fd);
  f.fd = fd;
  f.dev = st.st_dev, f.ino = st.st_ino;
  f.regular = S_ISREG(st.st_mode);
  f.pos = 0;
  watch.add(f, true);
  return true;
}

// Prints what was added to f since the last look; false when the output failed.
bool print_new(followed& f, const tail_job& job, char* buf) {
  struct stat st;
  if (f.regular && fstat(f.fd, &st) == 0 && st.st_size < f.pos) {
    error_msg("%s: file truncated", shown_name(f.name));
    lseek(f.fd, 0, SEEK_SET);
    f.pos = 0;
  }
  ssize_t n;
  while ((n = safe_read(f.fd, buf, chunk)) > 0) {
    header(job, f);
    if (!write_out({buf, (size_t)n})) return false;
    f.pos += n;
  }
  if (n < 0) perror_msg("read error: %s", shown_name(f.name));
  return true;
}

// Follows the files until the output fails, nothing is left to follow, or
// the process watched (pid, when not 0) has ended: then once more.
int follow(growable_array<followed>& files, const tail_job& job, bool by_name, int interval_ms, pid_t pid,
           char* buf, int status) {
  change_watch watch;
  for (const followed& f : files)
    if (f.fd >= 0 || by_name) watch.add(f, by_name);
  for (;;) {
    // Whether the process still runs is asked before the look, so what it
    // wrote before it ended is shown.
    bool last = pid && kill(pid, 0) != 0 && errno == ESRCH;
    bool alive = false;
    for (followed& f : files) {
      // What was written to a file before it was renamed away still comes out.
      bool written = f.fd < 0 || print_new(f, job, buf);
      if (written && by_name && !names_stdin(f.name) && reopen_if_replaced(f, watch)) written = print_new(f, job, buf);
      if (!written) {
        status = 1, last = true;
        break;
      }
      alive |= f.fd >= 0 || by_name;
    }
    if (fflush(stdout) != 0) status = 1, last = true;
    if (!alive || last) break;
    watch.wait(interval_ms);
  }
  watch.release();
  return status;
}

}  // namespace

int tail_main(int argc, char** argv) {
  (void)argc;
  // The last of -n and -c counts, as the last of -q and -v.
  static constexpr option_spec tail_options{"n:c:qvfFs:P:", "n-c:c-n:q-v:v-q:Ff"};
  char* count = old_count_form(argv, true);
  if (count) argv++;
  long_to_short(argv, "Ppid\0");
  char *seconds = nullptr, *pid_text = nullptr;
  auto opts = parse_options<tail_options>(argv, &count, &count, &seconds, &pid_text);
  tail_job job;
  if (count) {
    job.bytes = opts.has<'c'>();
    job.from_start = *count == '+';
    job.count = count_of(count);
  }
  double interval = 1;
  if (seconds) {
    char* end;
    interval = strtod(seconds, &end);
    if (end == seconds || *end || !(interval >= 0 && interval < 1e6)) error_msg_and_die("invalid number '%s'", seconds);
  }
  pid_t pid = 0;
  if (pid_text) {
    long long n = strict_strtoll(pid_text, nullptr, 10);
    if (errno || n <= 0 || n != (pid_t)n) error_msg_and_die("invalid PID '%s'", pid_text);
    pid = (pid_t)n;
  }
  bool following = opts.has<'f'>(), by_name = opts.has<'F'>();
  argv += optind;
  argv = operands_or_stdin(argv);
  job.headers = opts.has<'v'>() || (!opts.has<'q'>() && argv[1]);

  int status = 0;
  char* buf = (char*)xmalloc(chunk);
  growable_array<followed> files;
  for (char** name = argv; *name; name++) files.push().name = *name;
  for (followed& f : files) {
    f.fd = open_input_or_stdin(f.name);
    if (f.fd < 0) {
      status = 1;
      continue;
    }
    struct stat st;
    if (fstat(f.fd, &st) == 0) f.dev = st.st_dev, f.ino = st.st_ino, f.regular = S_ISREG(st.st_mode);
    header(job, f);
    if (!print_tail(f, job, buf)) {
      perror_msg("read error: %s", shown_name(f.name));
      status = 1;
    }
    if (ferror(stdout)) break;
    f.pos = f.regular ? lseek(f.fd, 0, SEEK_CUR) : 0;
    // A pipe has no more to give once it ended: it is not followed.
    if (!following || S_ISFIFO(st.st_mode) || !f.regular) {
      if (f.fd > 0) close(f.fd);
      f.fd = -1;
    }
  }
  if (following && !ferror(stdout)) status = follow(files, job, by_name, (int)(interval * 1000), pid, buf, status);
  for (followed& f : files)
    if (f.fd > 0) close(f.fd);
  files.release();
  free(buf);
  return status;
}
