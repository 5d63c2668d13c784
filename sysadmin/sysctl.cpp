// sysctl [-neq] [-w] KEY[=VALUE]..., sysctl [-neq] -p [FILE], sysctl [-n] -a:
// shows or sets the kernel's parameters, the files under /proc/sys
// (key "net.ipv4.ip_forward" is /proc/sys/net/ipv4/ip_forward). -p sets
// those that FILE (/etc/sysctl.conf) lists as "key = value" lines; -a
// shows them all; -n shows values without keys; -e keeps quiet about
// unknown keys, -q about the values set.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "core/reader.h"
#include "core/tessera.h"

namespace {

struct sysctl_state {
  bool values_only, quiet, silent_set;  // -n, -e, -q
  int status;
  byte_string path;
};
constinit sysctl_state sysctl{};

constexpr char proc_sys[] = "/proc/sys/";

// The file of a key, in sysctl.path; false (reported) for a key that could
// reach outside /proc/sys (".." where slashes separate the names; with
// dots it becomes slashes).
bool set_path(view key) {
  bool slashes = key.find('/') != nullptr;
  if (key.empty() || (slashes && memmem(key.ptr, key.len, "..", 2))) {
    error_msg("invalid key '%.*s'", (int)key.len, key.ptr);
    sysctl.status = 1;
    return false;
  }
  sysctl.path.clear();
  sysctl.path.add(proc_sys);
  for (char c : key) sysctl.path.add(c == '.' && !slashes ? '/' : c);
  return true;
}

// Prints "key = value" (or the value alone) for the key of the file open
// as fd; false when it cannot be read.
bool print_value(view key, int fd) {
  size_t size = 1 << 20;  // at most
  char* value = fd >= 0 ? read_fd_to_buffer(fd, &size) : nullptr;
  if (!value) return false;
  while (size && value[size - 1] == '\n') size--;
  // A value of several lines shows as as many "key = line" lines.
  for (view rest(value, size);;) {
    const char* nl = rest.find('\n');
    size_t len = nl ? (size_t)(nl - rest.ptr) : rest.len;
    if (!sysctl.values_only) printf("%.*s = ", (int)key.len, key.ptr);
    printf("%.*s\n", (int)len, rest.ptr);
    if (!nl) break;
    rest = rest.skip(len + 1);
  }
  free(value);
  return true;
}

void failed(view key, const char* what) {
  if (sysctl.quiet && errno == ENOENT) return;
  perror_msg("%s %.*s", what, (int)key.len, key.ptr);
  sysctl.status = 1;
}

void show(view key) {
  if (!set_path(key)) return;
  int fd = open(sysctl.path.c_str(), O_RDONLY);
  if (!print_value(key, fd)) failed(key, "can't read");
  if (fd >= 0) close(fd);
}

void set(view key, view value) {
  if (!set_path(key)) return;
  int fd = open(sysctl.path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0 || full_write(fd, value.ptr, value.len) != (ssize_t)value.len) {
    failed(key, "can't set");
  } else if (!sysctl.silent_set) {
    if (!sysctl.values_only) printf("%.*s = ", (int)key.len, key.ptr);
    printf("%.*s\n", (int)value.len, value.ptr);
  }
  if (fd >= 0) close(fd);
}

view trim(view v) {
  while (!v.empty() && (v[0] == ' ' || v[0] == '\t')) v = v.skip(1);
  while (!v.empty() && (v[v.len - 1] == ' ' || v[v.len - 1] == '\t' || v[v.len - 1] == '\r')) v.len--;
  return v;
}

// "key=value" sets, "key" shows.
void apply(view word, bool writing) {
  const char* equals = word.find('=');
  if (!equals) {
    if (writing) {
      error_msg("'%.*s' must be of the form name=value", (int)word.len, word.ptr);
      sysctl.status = 1;
    } else {
      show(trim(word));
    }
    return;
  }
  size_t at = (size_t)(equals - word.ptr);
  set(trim(word.first(at)), trim(word.skip(at + 1)));
}

// The lines of a settings file; "#" and ";" begin comments.
void load(const char* file) {
  int fd = open(file, O_RDONLY);
  if (fd < 0) {
    perror_msg("can't open '%s'", file);
    sysctl.status = 1;
    return;
  }
  reader in(fd);
  for (view line; in.next_line(line);) {
    line = trim(line);
    if (!line.empty() && line[0] != '#' && line[0] != ';') apply(line, true);
  }
  in.release();
  close(fd);
}

// -a: every readable file under /proc/sys.
int show_member(const walk_entry& e, void*) {
  if (!(e.st->st_mode & S_IRUSR)) return walk_done;
  byte_string key;
  for (const char* p = e.path + sizeof proc_sys - 1; *p; p++) key.add(*p == '/' ? '.' : *p);
  int fd = openat(e.dir_fd, e.name, O_RDONLY | O_NOFOLLOW);
  print_value(key.str(), fd);  // (some are readable only in some states)
  if (fd >= 0) close(fd);
  key.release();
  return walk_done;
}

}  // namespace

int sysctl_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec sysctl_options{"neawpq", "a--wp:w--ap:p--aw"};
  auto opts = parse_options<sysctl_options>(argv);
  sysctl.values_only = opts.has<'n'>();
  sysctl.quiet = opts.has<'e'>();
  sysctl.silent_set = opts.has<'q'>();
  argv += optind;
  if (opts.has<'a'>()) {
    walk_tree(proc_sys, walk_recurse | walk_quiet, show_member, nullptr, nullptr);
  } else if (opts.has<'p'>()) {
    if (!*argv) load("/etc/sysctl.conf");
    for (; *argv; argv++) load(*argv);
  } else {
    if (!*argv) print_usage_and_exit();
    for (; *argv; argv++) apply(*argv, opts.has<'w'>());
  }
  sysctl.path.release();
  return sysctl.status;
}
