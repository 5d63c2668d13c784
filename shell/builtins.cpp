// The built-in table, the built-ins' option parser, and the built-ins
// that report on or change the system: read, cd, pwd, ulimit, umask,
// times, help, true and false; echo, test, printf and kill run through
// their applets' entries.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/times.h>
#include "core/modes.h"
#include "shell/alias.h"
#include "shell/builtins.h"
#include "shell/commands.h"
#include "shell/eval.h"
#include "shell/jobs.h"
#include "shell/traps.h"
#include "shell/vars.h"

// Finds built-ins by name through a sorted table and gives those with options one shared parser. A
// built-in calls builtin_next_option until it returns 0; the calls move builtin_argv along, so
// that it then stands at the first operand. read pulls bytes through a read_input, splits them at
// the IFS separators and assigns each field once it ends. cd and pwd share two remembered paths:
// the logical one, which keeps the names of symbolic links, and the physical one, asked of the
// system when needed and forgotten after a change of directory.
char** builtin_argv;
char* builtin_optarg;
// The next letter in a word of clustered options such as "-rp". Null, or standing at the word's
// final nul, it makes the next call take a new word from builtin_argv.
const char* builtin_option_cursor;

int builtin_next_option(const char* optstring) {
  if (!builtin_option_cursor || !*builtin_option_cursor) {
    char* a = *builtin_argv;
    // A lone "-" is an operand and stays in builtin_argv; "--" below is consumed, and what follows
    // it is left as operands.
    if (!a || a[0] != '-' || !a[1]) return 0;
    builtin_argv++;
    if (a[1] == '-' && !a[2]) return 0;
    builtin_option_cursor = a + 1;
  }
  char c = *builtin_option_cursor++;
  const char* hit = strchr(optstring, c);
  if (!hit || c == ':') {
    // Cleared before the error, so that a later parse does not go on inside this word. The code
    // below counts on shell_error not returning, since hit may be null.
    builtin_option_cursor = nullptr;
    shell_error("illegal option -%c", c);
  }
  if (hit[1] == ':') {
    // The argument is the rest of the word ("-u3") or else the whole next word ("-u 3"). Either
    // way this word is used up, so the cursor is cleared.
    if (*builtin_option_cursor) {
      builtin_optarg = (char*)builtin_option_cursor;
    } else if (*builtin_argv) {
      builtin_optarg = *builtin_argv++;
    } else {
      builtin_option_cursor = nullptr;
      shell_error("no arg for -%c option", c);
    }
    builtin_option_cursor = nullptr;
  }
  return c;
}

int builtin_number(const char* s) {
  char* end;
  errno = 0;
  // strtoul would accept leading blanks and a sign, so the first character must be a digit before
  // it is called.
  unsigned long n = s && *s >= '0' && *s <= '9' ? strtoul(s, &end, 10) : 0;
  // The order matters: end is set only when strtoul ran, and the digit tests before *end make sure
  // of that. The upper bound keeps the result within an int.
  if (!s || !*s || *s < '0' || *s > '9' || *end || errno || n > 0x7fffffff) shell_error("Illegal number: %s", s ? s : "");
  return (int)n;
}

// ---- the applets' entries

// An applet's messages start as the shell's own do; its process-wide
// state is restored after it (by run_builtin too, when it fails).
static int run_applet_entry(int (*entry)(int, char**), int argc, char** argv) {
  // The hook is process-wide, so it is set just around the entry and cleared again on return.
  message_prefix_hook = message_prefix;
  int status = entry(argc, argv);
  message_prefix_hook = nullptr;
  return status;
}

// echo has no messages of its own: no prefix to compose.
static int echo_builtin(int argc, char** argv) { return echo_main(argc, argv); }
static int test_builtin(int argc, char** argv) { return run_applet_entry(test_main, argc, argv); }
static int printf_builtin(int argc, char** argv) { return run_applet_entry(printf_main, argc, argv); }
static int kill_shell_builtin(int argc, char** argv) { return run_applet_entry(kill_builtin, argc, argv); }

static int true_builtin(int, char**) { return 0; }
static int false_builtin(int, char**) { return 1; }

// ---- read

uint64_t read_private_fds;

// Where read takes its bytes. A byte at a time leaves the rest of the
// input to whoever reads next. Blocks are read where that is safe: input
// nobody else reads (the command's own here-documents), and regular
// files, which get the bytes read past the line back: the offset is set
// to just after it, as POSIX allows for input that can seek.
struct read_input {
  enum { bytes, blocks, seekable };
  int fd;
  int mode;
  // The bytes from used up to have are in the block but not yet handed out.
  ssize_t have, used;
  unsigned char block[512];
  byte_string field;  // the field being read; freed after a jump too

  // 1 with the next byte in c, 0 at the end, -1 on an error (errno).
  ssize_t next(unsigned char& c) {
    if (mode == bytes) return read(fd, &c, 1);
    if (used == have) {
      ssize_t n = read(fd, block, sizeof block);
      // Emptied before the result is looked at, so after an end or an error give_back finds
      // nothing to return.
      have = used = 0;
      if (n <= 0) return n;
      have = n;
    }
    c = block[used++];
    return 1;
  }
  void give_back() {
    // With 100 bytes read and 30 used, the offset moves by 30 - 100 = -70, to just after the last
    // byte used. Both counts are then zeroed, so a second call does nothing.
    if (mode == seekable && used < have) (void)lseek(fd, (off_t)used - have, SEEK_CUR);
    have = used = 0;
  }
};

// The line and its fields, the bytes taken from in.
static int read_line(read_input* in, char** argv);

// A failing assignment or an interrupt may end read early: it gives back
// what it took too then.
int read_builtin(int argc, char** argv) {
  (void)argc;
  read_input* in = scratch.make<read_input>();
  int status;
  guarded([&] { status = read_line(in, argv); },
          [&] {
            in->give_back();
            in->field.release();
          });
  return status;
}

static int read_line(read_input* in, char**) {
  uint64_t private_fds = read_private_fds;
  // Taken and cleared before the options are parsed, which may end in an error: the set holds for
  // this one call and must not reach the next read.
  read_private_fds = 0;
  bool raw = false;
  const char* prompt = nullptr;
  int fd = 0;
  while (int c = builtin_next_option("rp:u:")) {
    if (c == 'r') raw = true;
    else if (c == 'p') prompt = builtin_optarg;
    else {
      uint32_t n = strict_strtoul(builtin_optarg, nullptr, 10);
      if (errno || n > 0x7fffffff) shell_error("invalid file descriptor");
      fd = (int)n;
    }
  }
  char** names = builtin_argv;
  static char* reply[] = {(char*)"REPLY", nullptr};
  if (!*names) names = reply;
  if (prompt && isatty(fd)) {
    // The prompt goes straight to descriptor 2, past stdio, so output still buffered has to be
    // written first to appear before it.
    fflush(stdout);
    (void)full_write(2, prompt, strlen(prompt));
  }
  const char* ifs = var_value("IFS");
  // Only an unset IFS gets the default. An empty one stays empty, and the line is then not split.
  if (!ifs) ifs = " \t\n";
  // strchr also finds the string's final nul, so a zero byte is ruled out first.
  auto is_sep = [&](unsigned char c) { return c && strchr(ifs, c); };
  auto is_white = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n'; };
  byte_string& field = in->field;
  int status = 0;
  // absorbed_one: the separator before this field was one that is not
  // white space (or there was none), so another one ends an empty field.
  bool backslash = false, at_start = true, absorbed_one = true;
  size_t protected_len = 0;  // bytes that may not be trimmed as separators
  // The last variable takes the rest of the line. When that is one field
  // and the separators after it, it gets the field alone: delim_start is
  // where the separators after the text so far start (none: SIZE_MAX),
  // delim_solid whether they hold one that is not white space.
  size_t delim_start = SIZE_MAX;
  bool delim_solid = false, rest_is_fields = false;
  in->fd = fd;
  struct stat st;
  // The set has 64 bits; a larger descriptor would make the shift undefined. Descriptors that
  // match neither case, such as pipes and terminals, need mode to be 0, bytes, from the start.
  if (fd < 64 && (private_fds >> fd & 1)) in->mode = read_input::blocks;
  else if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) in->mode = read_input::seekable;
  for (;;) {
    unsigned char c;
    ssize_t n = in->next(c);
    if (n < 0 && errno == EINTR) {
      check_interrupt();
      // A signal to act on ends the read with its status, 143 for signal 15, and the text so far
      // is still assigned. Without one the read is tried again.
      if (pending_signal) {
        status = 128 + pending_signal;
        break;
      }
      continue;
    }
    // End of input and errors both give status 1, but a last line without a newline still reaches
    // the variables below.
    if (n <= 0) {
      status = 1;
      break;
    }
    // Values are C strings, so a zero byte could not be kept in one.
    if (c == 0) continue;
    bool escaped = backslash;
    if (backslash) {
      backslash = false;
      // A backslash before a newline joins the two lines: neither byte enters the field.
      if (c == '\n') continue;
    } else {
      if (c == '\\' && !raw) {
        backslash = true;
        continue;
      }
      if (c == '\n') break;
    }
    bool sep = !escaped && is_sep(c);
    bool white = sep && is_white(c);
    // With IFS " :" the line "a : b" gives two fields: the blank ends "a", and the colon after it
    // belongs to the same separator. In "a::b" the first colon has already been absorbed, so the
    // second one falls through and ends an empty field.
    if (at_start && sep) {
      if (white) continue;
      if (!absorbed_one) {
        absorbed_one = true;
        continue;
      }
    }
    // Reached only while another name follows; the last name collects the rest of the line,
    // separators included.
    if (sep && names[1]) {
      var_set(name_of(names[0]), field.c_str(), 0);
      field.clear();
      protected_len = 0;
      names++;
      at_start = true;
      absorbed_one = !white;
      continue;
    }
    // Text after separators means that the rest holds more than one field, so the separators
    // between them must stay.
    if (!sep) {
      rest_is_fields |= delim_start != SIZE_MAX;
      delim_start = SIZE_MAX;
    } else if (delim_start == SIZE_MAX) {
      delim_start = field.size();
      delim_solid = !white;
    } else if (!white) {
      rest_is_fields |= delim_solid;  // two such separators: an empty field between
      delim_solid = true;
    }
    at_start = false;
    field.add((char)c);
    // An escaped blank at the end of the line is text: the trimming below stops at this length.
    if (escaped) protected_len = field.size();
  }
  in->give_back();
  // For the last variable with IFS ":", "b:" becomes "b", while "b::" and "b:c:" stay whole. The
  // cut cannot reach an escaped byte, since such a byte counts as text and resets delim_start.
  if (!rest_is_fields && delim_start != SIZE_MAX) field.shorten(delim_start);
  // Trailing separator white space of the last field goes.
  size_t len = field.size();
  while (len > protected_len && is_sep((unsigned char)field.c_str()[len - 1]) && is_white((unsigned char)field.c_str()[len - 1])) len--;
  // Ends the string at the trimmed length; data is null when nothing was ever added.
  if (field.data) field.data[len] = 0;
  var_set(name_of(names[0]), field.c_str(), 0);
  // Names left without a field are set to empty, so they do not keep old values.
  for (names++; *names; names++) var_set(name_of(*names), "", 0);
  return status;
}

// ---- cd and pwd

static char* logical_dir;   // heap; null when unknown
static char* physical_dir;  // heap; null when unknown

static void set_dir(char*& slot, const char* value) {
  // Copied before the old string is freed, so value may point into the slot's own string.
  char* copy = value ? shell_strdup(value) : nullptr;
  free(slot);
  slot = copy;
}

// Asks the system only when no path is remembered. The string stays owned here and is valid until
// the next set_dir on it; null means getcwd failed, and the next call tries again.
const char* current_physical_dir() {
  if (!physical_dir) {
    char* d = getcwd(nullptr, 0);
    if (d) {
      set_dir(physical_dir, d);
      free(d);
    }
  }
  return physical_dir;
}

void dirs_init() {
  const char* pwd = var_value("PWD");
  struct stat a, b;
  // An inherited PWD is accepted only if it is absolute and names the same device and inode as
  // ".". That keeps a path through symbolic links but drops a stale one.
  if (pwd && pwd[0] == '/' && stat(pwd, &a) == 0 && stat(".", &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
    set_dir(logical_dir, pwd);
  } else {
    set_dir(logical_dir, current_physical_dir());
  }
  if (logical_dir) var_set("PWD", logical_dir, var_export);
}

// The logical path of target from the current logical directory.
static void logical_path(byte_string& out, const char* target) {
  // Works on the text alone: ".." removes the last name even when that name is a symbolic link, so
  // the result can differ from where the system's own ".." leads.
  out.clear();
  if (target[0] != '/') out.add(logical_dir ? logical_dir : "");
  // Exactly two leading slashes are kept, since POSIX lets a system give them a meaning of their
  // own; three or more count as one.
  bool keep_double = target[0] == '/' && target[1] == '/' && target[2] != '/';
  const char* p = target;
  for (;;) {
    while (*p == '/') p++;
    if (!*p) break;
    const char* end = strchrnul(p, '/');
    view part{p, (size_t)(end - p)};
    if (part.equals(".")) {
    } else if (part.equals("..")) {
      // Cuts back to the last slash and then drops it: "/usr/lib" becomes "/usr", and "/usr"
      // becomes empty. At the root nothing is left to cut, and the empty result is turned into "/"
      // after the loop.
      size_t n = out.size();
      while (n > 0 && out.c_str()[n - 1] != '/') n--;
      if (n > 0) n--;
      out.len = n;
      if (out.data) out.data[n] = 0;
    } else {
      // No slash is added after one already there, as when the current directory is "/".
      if (!out.size() || out.c_str()[out.size() - 1] != '/') out.add('/');
      out.add(part);
    }
    p = end;
  }
  if (out.size() == 0) out.add('/');
  if (keep_double && out.c_str()[1] != '/') {
    byte_string with;
    with.add('/').add(out.str());
    out.release();
    out = with;
  }
}

static int change_dir(const char* target, bool physical, bool print) {
  byte_string path;
  const char* where = target;
  if (!physical && logical_dir && logical_dir[0] == '/') {
    logical_path(path, target);
    where = path.c_str();
  } else if (!physical && target[0] == '/') {
    logical_path(path, target);
    where = path.c_str();
  }
  // From chdir on, the remembered paths, PWD and OLDPWD must change together; an interrupt in
  // between would leave them in disagreement.
  interrupts_off();
  if (chdir(where) < 0) {
    // Tidied up before shell_error, because control does not come back here after it.
    path.release();
    interrupts_on();
    shell_error("can't cd to %s", target);
  }
  const char* old = logical_dir ? logical_dir : current_physical_dir();
  // Must come before the set_dir calls, which free the string old may point to.
  if (old) var_set("OLDPWD", old, var_export);
  // Forgotten, so that the next current_physical_dir asks for the new directory.
  set_dir(physical_dir, nullptr);
  // where still equals target when no logical path was composed; the system's path then serves as
  // the logical one too.
  if (physical || where == target) {
    set_dir(logical_dir, current_physical_dir());
  } else {
    set_dir(logical_dir, where);
  }
  path.release();
  if (logical_dir) var_set("PWD", logical_dir, var_export);
  commands_cd_changed();
  interrupts_on();
  if (print) printf("%s\n", logical_dir ? logical_dir : "");
  return 0;
}

int cd_builtin(int argc, char**) {
  (void)argc;
  bool physical = false;
  while (int c = builtin_next_option("LP")) physical = c == 'P';
  const char* target = *builtin_argv;
  bool print = false;
  if (!target) target = var_value("HOME");
  if (!target) target = "";
  if (strcmp(target, "-") == 0) {
    target = var_value("OLDPWD");
    if (!target) target = "";
    print = true;
  }
  // An empty operand, or an unset HOME or OLDPWD, means staying in the current directory.
  if (!*target) target = ".";
  // Paths that are absolute or start with "." or ".." as a component do not go through CDPATH.
  bool direct = target[0] == '/' || !strcmp(target, ".") || !strcmp(target, "..") || !strncmp(target, "./", 2) ||
                !strncmp(target, "../", 3);
  const char* cdpath = var_value("CDPATH");
  if (direct || !cdpath) return change_dir(target, physical, print);
  view entry;
  byte_string candidate;
  for (const char* p = cdpath; p;) {
    const char* colon = strchr(p, ':');
    entry = view{p, colon ? (size_t)(colon - p) : strlen(p)};
    // A colon at the end of CDPATH leaves p at an empty string, not null, so the empty entry after
    // it is tried too.
    p = colon ? colon + 1 : nullptr;
    candidate.clear();
    // An empty entry stands for the current directory: the candidate is the bare target, and the
    // new path is not printed on its account.
    if (entry.len) candidate.add(entry);
    if (entry.len && entry.ptr[entry.len - 1] != '/') candidate.add('/');
    candidate.add(target);
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      // Moved to scratch memory so that the heap string can be released first: change_dir may end
      // in an error and not return.
      char* c = scratch.strdup(candidate.str());
      candidate.release();
      return change_dir(c, physical, print || entry.len);
    }
  }
  candidate.release();
  // No CDPATH entry has it: the directory is looked for where we are.
  return change_dir(target, physical, print);
}

int pwd_builtin(int argc, char** argv) {
  (void)argc;
  (void)argv;
  bool physical = false;
  while (int c = builtin_next_option("LP")) physical = c == 'P';
  const char* d = physical ? current_physical_dir() : (logical_dir ? logical_dir : current_physical_dir());
  printf("%s\n", d ? d : "");
  return 0;
}

// ---- ulimit, umask, times, help

struct limit_row {
  char letter;
  // The limit's unit as a power of two: 9 for blocks of 512 bytes, 10 for KiB, 0 for plain counts
  // and seconds.
  uint8_t shift;
  int resource;
  // Just fits the longest name, "locked memory(kb)": 17 characters and the nul.
  char name[18];
};
static constexpr limit_row limits[] = {
    {'t', 0, RLIMIT_CPU, "time(seconds)"},      {'f', 9, RLIMIT_FSIZE, "file(blocks)"},
    {'d', 10, RLIMIT_DATA, "data(kb)"},         {'s', 10, RLIMIT_STACK, "stack(kb)"},
    {'c', 9, RLIMIT_CORE, "coredump(blocks)"},  {'m', 10, RLIMIT_RSS, "memory(kb)"},
    {'l', 10, RLIMIT_MEMLOCK, "locked memory(kb)"}, {'p', 0, RLIMIT_NPROC, "process"},
    {'n', 0, RLIMIT_NOFILE, "nofiles"},         {'v', 10, RLIMIT_AS, "vmemory(kb)"},
    {'w', 0, RLIMIT_LOCKS, "locks"},
};

static void print_limit(const limit_row& r, bool hard) {
  struct rlimit l;
  getrlimit(r.resource, &l);
  rlim_t v = hard ? l.rlim_max : l.rlim_cur;
  if (v == RLIM_INFINITY) printf("unlimited\n");
  else printf("%lld\n", (long long)(v >> r.shift));
}

int ulimit_builtin(int argc, char**) {
  (void)argc;
  bool hard = false, soft = false, all = false;
  // The file size row is the default, found by its position: keep it second in the table.
  const limit_row* row = &limits[1];
  while (int c = builtin_next_option("HSatfdscmlpnvw")) {
    if (c == 'H') hard = true;
    else if (c == 'S') soft = true;
    else if (c == 'a') all = true;
    else
      for (const limit_row& r : limits)
        if (r.letter == c) row = &r;
  }
  char** a = builtin_argv;
  if (a[0] && (all || a[1])) shell_error("too many arguments");
  if (all) {
    for (const limit_row& r : limits) {
      printf("%-20s ", r.name);
      // The hard limit is shown only for -H without -S; otherwise it is the soft one.
      print_limit(r, hard && !soft);
    }
    return 0;
  }
  if (!a[0]) {
    print_limit(*row, hard && !soft);
    return 0;
  }
  rlim_t value;
  if (strncmp(a[0], "unlimited", 9) == 0) {
    value = RLIM_INFINITY;
  } else {
    const char* s = a[0];
    if (!*s) shell_error("bad number");
    unsigned long long v = 0;
    for (; *s; s++) {
      if (*s < '0' || *s > '9') shell_error("bad number");
      v = v * 10 + (unsigned)(*s - '0');
    }
    // From the row's unit to bytes: "10" for the file size is 10 << 9 = 5120.
    value = (rlim_t)(v << row->shift);
  }
  struct rlimit l;
  // Read first, because setrlimit sets both limits and the one not chosen must keep its value.
  getrlimit(row->resource, &l);
  // -H alone sets the hard limit and -S alone the soft one; with neither or both, the two are set
  // alike.
  if (!soft || hard) l.rlim_max = value;
  if (!hard || soft) l.rlim_cur = value;
  if (setrlimit(row->resource, &l) < 0) shell_error("error setting limit (%s)", strerror(errno));
  return 0;
}

int umask_builtin(int argc, char** argv) {
  (void)argc;
  (void)argv;
  bool symbolic = false;
  while (int c = builtin_next_option("S")) symbolic |= c == 'S';
  // umask returns the old mask only by setting a new one, so it is set to 0 for a moment and put
  // back at once.
  mode_t mask = umask(0);
  umask(mask);
  const char* arg = *builtin_argv;
  if (!arg) {
    if (!symbolic) {
      printf("%.4o\n", (unsigned)mask);
      return 0;
    }
    text_buffer<32> t;
    const char* who = "ugo";
    for (int i = 0; i < 3; i++) {
      if (i) t.add(',');
      t.add(who[i]).add('=');
      // The mask holds the bits denied, so it is inverted: 022 prints as "u=rwx,g=rx,o=rx". The
      // shifts are 6, 3 and 0.
      unsigned bits = (~mask >> (6 - 3 * i)) & 7;
      if (bits & 4) t.add('r');
      if (bits & 2) t.add('w');
      if (bits & 1) t.add('x');
    }
    printf("%s\n", t.c_str());
    return 0;
  }
  if (arg[0] >= '0' && arg[0] <= '9') {
    unsigned m = 0;
    for (const char* s = arg; *s; s++) {
      // The size is tested before each multiplication, so m stays below 8 * 4096 and cannot
      // overflow, however many digits follow.
      if (*s < '0' || *s > '7' || m > 07777) shell_error("Illegal number: %s", arg);
      m = m * 8 + (unsigned)(*s - '0');
    }
    umask((mode_t)(m & 0777));
    return 0;
  }
  // A symbolic mode changes the permissions allowed, not the mask. From mask 022 it starts at 755;
  // "g+w" makes that 775, and the mask becomes 002.
  mode_t mode = (mode_t)(~mask & 0777);
  if (!parse_mode(arg, &mode)) shell_error("illegal mode: %s", arg);
  umask((mode_t)(~mode & 0777));
  return 0;
}

int times_builtin(int, char**) {
  struct tms t;
  times(&t);
  long hz = sysconf(_SC_CLK_TCK);
  // The first line printed is the shell's own user and system time, the second that of the
  // children it has waited for.
  clock_t values[4] = {t.tms_utime, t.tms_stime, t.tms_cutime, t.tms_cstime};
  for (int i = 0; i < 4; i++) {
    long ticks = (long)values[i];
    // At 100 ticks a second, 12345 ticks are 123450 ms and print as 2m3.450s.
    long ms = ticks * 1000 / hz;
    printf("%ldm%ld.%.3lds%c", ms / 60000, ms / 1000 % 60, ms % 1000, i % 2 ? '\n' : ' ');
  }
  return 0;
}

int help_builtin(int, char**) {
  printf("Built-in commands:\n------------------\n");
  int column = 0;
  for (const builtin* b = builtin_table_begin(); b != builtin_table_end(); b++) {
    // printf returns the number of characters written, which serves as the column; the tab counts
    // as one. A line ends after the name that takes it past 60.
    column += printf("%c%s", column == 0 ? '\t' : ' ', b->name);
    if (column > 60) {
      putchar('\n');
      column = 0;
    }
  }
  printf("\n\n");
  return 0;
}

// ---- the table, sorted by name

enum : uint8_t { S = bi_special, R = bi_regular, A = bi_assign };
// Rows must stand in strcmp order, which puts ".", ":" and "[" before the letters. The optional
// rows sit at their sorted places, so the order holds with and without them.
static constexpr builtin builtins[] = {
    {".", S | R, dot_builtin},        {":", S | R, true_builtin},         {"[", R, test_builtin},
    {"[[", R, test_builtin},
#if TESSERA_SH_EXTRAS
    {"alias", R, alias_builtin},
#endif
    {"bg", R, fg_builtin},              {"break", S | R, break_builtin},
    {"cd", R, cd_builtin},            {"chdir", 0, cd_builtin},
#if TESSERA_SH_EXTRAS
    {"command", R, command_builtin},
#endif
    {"continue", S | R, break_builtin},
    {"echo", R, echo_builtin},        {"eval", S | R, eval_builtin},      {"exec", S | R, exec_builtin},
    {"exit", S | R, exit_builtin},    {"export", S | R | A, export_builtin}, {"false", R, false_builtin},
    {"fg", R, fg_builtin},            {"getopts", R, getopts_builtin},    {"hash", 0, hash_builtin},
    {"help", 0, help_builtin},        {"jobs", R, jobs_builtin},          {"kill", R, kill_shell_builtin},
    {"local", A, local_builtin},      {"printf", R, printf_builtin},      {"pwd", 0, pwd_builtin},
    {"read", R, read_builtin},        {"readonly", S | R | A, export_builtin}, {"return", S | R, return_builtin},
    {"set", S | R, set_builtin},      {"shift", S | R, shift_builtin},    {"source", S | R, dot_builtin},
    {"test", R, test_builtin},        {"times", S | R, times_builtin},    {"trap", S | R, trap_builtin},
    {"true", R, true_builtin},        {"type", 0, type_builtin},          {"ulimit", 0, ulimit_builtin},
    {"umask", R, umask_builtin},
#if TESSERA_SH_EXTRAS
    {"unalias", R, unalias_builtin},
#endif
    {"unset", S | R, unset_builtin},    {"wait", R, wait_builtin},
};
static constexpr bool table_sorted() {
  // Equal neighbours fail as well, so no name can be listed twice.
  for (size_t i = 1; i < sizeof builtins / sizeof builtins[0]; i++)
    if (__builtin_strcmp(builtins[i - 1].name, builtins[i].name) >= 0) return false;
  return true;
}
static_assert(table_sorted(), "the built-in table is searched by bisection");

const builtin* builtin_table_begin() { return builtins; }
const builtin* builtin_table_end() { return builtins + sizeof builtins / sizeof builtins[0]; }

const builtin* builtin_find(const char* name) {
  // The name, if present, lies in the half-open range from lo up to hi. Each step drops mid along
  // with one side, so the range shrinks until it is empty and the result is null.
  size_t lo = 0, hi = sizeof builtins / sizeof builtins[0];
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c = strcmp(name, builtins[mid].name);
    if (c == 0) return &builtins[mid];
    if (c < 0) hi = mid;
    else lo = mid + 1;
  }
  return nullptr;
}
