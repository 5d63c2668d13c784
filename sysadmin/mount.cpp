// mount: lists the mounted file systems, mounts one given on the command
// line or found in /etc/fstab (/proc/mounts for a remount), or all the
// automatic entries of /etc/fstab (-a). Probes the type when none is
// given, puts a regular file on a loop device and mounts a write-protected
// medium read-only.
#include <errno.h>
#include <fcntl.h>
#include <mntent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/reader.h"
#include "core/tessera.h"
#include "sysadmin/mounts.h"

namespace {

struct mount_entry {
  const char* device;
  const char* dir;
  const char* type;  // null: probe
  const char* options;
};

// The path made absolute (against the working directory) and normalized
// by its text: "//" and "." dropped, ".." taking away the part before it,
// no '/' at the end.
char* normalized_path(const char* path) {
  byte_string whole;
  if (*path != '/') {
    char* cwd = xgetcwd(nullptr);
    if (cwd) whole.add(cwd);
    free(cwd);
  }
  whole.add('/').add(path);
  char* s = whole.take();
  size_t out = 0;  // s[0..out) is the result so far
  for (char* p = s; *p;) {
    while (*p == '/') p++;
    char* end = p;
    while (*end && *end != '/') end++;
    size_t len = (size_t)(end - p);
    if (len == 0 || (len == 1 && p[0] == '.')) {
    } else if (len == 2 && p[0] == '.' && p[1] == '.') {
      while (out > 0 && s[--out] != '/') {
      }
    } else {
      s[out++] = '/';
      memmove(s + out, p, len);
      out += len;
    }
    p = end;
  }
  if (out == 0) s[out++] = '/';
  s[out] = 0;
  return s;
}

// Types to try when none is given, from /etc/filesystems and then
// /proc/filesystems; file systems without a device ("nodev") are left out.
string_list* probe_types;

void read_probe_types() {
  for (const char* file : {"/etc/filesystems", "/proc/filesystems"}) {
    int fd = open(file, O_RDONLY);
    if (fd < 0) continue;
    reader in(fd);
    view line;
    while (in.next_line(line)) {
      if (line.starts_with("nodev") && line.len > 5 && (line[5] == ' ' || line[5] == '\t')) continue;
      while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line = line.skip(1);
      while (!line.empty() && (line[line.len - 1] == ' ' || line[line.len - 1] == '\t')) line.len--;
      if (line.empty() || line[0] == '#' || line[0] == '*') continue;
      string_list_append(&probe_types, xstrndup(line));
    }
    in.release();
    close(fd);
  }
}

// One mount(2), falling back to read-only for a write-protected medium.
int mount_now(const mount_entry& e, unsigned long flags, const char* data) {
  while (true) {
    errno = 0;
    int r = mount(e.device, e.dir, e.type, flags, data);
    if (r == 0) return 0;
    if (!(flags & MS_RDONLY) && (errno == EACCES || errno == EROFS)) {
      if (!(flags & MS_SILENT)) error_msg("%s is write-protected, mounting read-only", e.device);
      flags |= MS_RDONLY;
      continue;
    }
    if (errno == EPERM) error_msg_and_die("permission denied. (are you root?)");
    return r;
  }
}

// 0 on success (or when already mounted, with ignore_busy), else the
// negative mount result, or the errno of a loop set-up that failed.
int mount_one(mount_entry e, bool ignore_busy) {
  byte_string data;
  unsigned long flags = parse_mount_options(e.options ? e.options : "", mount_flags_start, data);
  if (e.type && strcmp(e.type, "auto") == 0) e.type = nullptr;

  loop_name loop{};
  bool attached = false;  // a loop device set up here, to release on failure
  struct stat st;
  if (!(flags & (MS_BIND | MS_MOVE | MS_REMOUNT)) && stat(e.device, &st) == 0) {
    if (S_ISREG(st.st_mode)) {
      char* file = normalized_path(e.device);
      int r = loop_attach(loop, file, 0);
      free(file);
      if (r < 0) {
        int saved = errno ? errno : ENXIO;
        if (saved == EPERM || saved == EACCES) error_msg("permission denied. (are you root?)");
        else perror_msg("cannot setup loop device");
        data.release();
        return saved;
      }
      e.device = loop.path;
      attached = !loop.reused;
    } else if (S_ISDIR(st.st_mode) && !e.type) {
      flags |= MS_BIND;
    }
  }

  int result;
  if (e.type || (flags & (MS_BIND | MS_MOVE | MS_REMOUNT))) {
    result = mount_now(e, flags, data.c_str());
  } else {
    if (!probe_types) read_probe_types();
    result = -1;
    errno = ENODEV;
    for (string_list* t = probe_types; t && result != 0; t = t->next) {
      e.type = t->data;
      result = mount_now(e, flags, data.c_str());
    }
  }
  int saved = errno;
  if (result < 0 && attached) loop_detach(loop.path);
  if (result < 0 && saved == EBUSY && ignore_busy) result = 0;
  if (result < 0) {
    errno = saved;
    perror_msg("mounting %s on %s failed", e.device, e.dir);
  }
  data.release();
  return result;
}

// -O: entries whose options have WORD, or lack it for "noWORD".
bool options_select(const char* options, const char* word) {
  if (!word) return true;
  bool negated = strncmp(word, "no", 2) == 0;
  return has_mount_option(options, negated ? word + 2 : word) != negated;
}

// The listing, or the mounts that the command line asks for.
int mount_command(bool all, const byte_string& options, const char* type, const char* select, char** operands) {
  if (!operands[0] && !all) {
    FILE* table = setmntent("/proc/mounts", "r");
    if (!table) error_msg_and_die("no %s", "/proc/mounts");
    char line[4096];
    struct mntent m;
    while (getmntent_r(table, &m, line, sizeof line)) {
      if (!type || strcmp(m.mnt_type, type) == 0)
        printf("%s on %s type %s (%s)\n", m.mnt_fsname, m.mnt_dir, m.mnt_type, m.mnt_opts);
    }
    endmntent(table);
    return 0;
  }

  if (operands[0] && operands[1] && !all) return mount_one({operands[0], operands[1], type, options.c_str()}, false);

  byte_string unused;
  unsigned long flags = parse_mount_options(options.str(), mount_flags_start, unused);
  unused.release();
  // A propagation change needs only the mount point. With -a the command
  // line's options do not apply to the entries, these neither.
  if ((flags & mount_propagation) && !all) {
    if (mount("", operands[0], "", flags, "") != 0) perror_msg_and_die("%s", operands[0]);
    return 0;
  }

  const char* table_name = flags & MS_REMOUNT ? "/proc/mounts" : "/etc/fstab";
  FILE* table = setmntent(table_name, "r");
  if (!table) error_msg_and_die("cannot read %s", table_name);
  char line[4096];
  struct mntent m;

  if (all) {
    int failures = 0;
    while (getmntent_r(table, &m, line, sizeof line)) {
      if (!match_fs_type(m.mnt_type, type)) continue;
      byte_string ignored;
      unsigned long entry_flags = parse_mount_options(m.mnt_opts, 0, ignored);
      ignored.release();
      if ((entry_flags & (mount_noauto_marker | mount_swap_marker)) || strcasecmp(m.mnt_type, "swap") == 0)
        continue;
      if (!options_select(m.mnt_opts, select)) continue;
      if (mount_one({m.mnt_fsname, m.mnt_dir, m.mnt_type, m.mnt_opts}, true) != 0) failures++;
    }
    endmntent(table);
    return failures;
  }

  // One operand: the last entry that names it as device or mount point.
  const char* operand = operands[0];
  char* normalized = normalized_path(operand);
  char* found[4] = {};  // device, mount point, type, options
  while (getmntent_r(table, &m, line, sizeof line)) {
    const char* fields[4] = {m.mnt_fsname, m.mnt_dir, m.mnt_type, m.mnt_opts};
    bool match = false;
    for (int i = 0; i < 2; i++) match = match || strcmp(fields[i], operand) == 0 || strcmp(fields[i], normalized) == 0;
    if (!match) continue;
    for (int i = 0; i < 4; i++) {
      free(found[i]);
      found[i] = xstrdup(fields[i]);
    }
  }
  endmntent(table);
  free(normalized);
  if (!found[0]) error_msg_and_die("can't find %s in %s", operand, table_name);
  byte_string entry_options;
  entry_options.add(found[3]);
  append_mount_option(entry_options, options.str());
  int status = mount_one({found[0], found[1], found[2], entry_options.c_str()}, false);
  entry_options.release();
  for (char* f : found) free(f);
  return status;
}

}  // namespace

int mount_main(int argc, char** argv) {
  (void)argc;
  byte_string options;
  sanitize_env_for_setuid();

  // "--NAME" is the option word NAME (--bind, --move).
  int kept = 1;
  for (int i = 1; argv[i]; i++) {
    if (argv[i][0] == '-' && argv[i][1] == '-') {
      if (argv[i][2]) append_mount_option(options, argv[i] + 2);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argv[kept] = nullptr;

  static constexpr option_spec mount_options{"o:t:rwanfvsiO:", "?2o::"};
  string_list* option_args = nullptr;
  char *type = nullptr, *select = nullptr;
  auto opts = parse_options<mount_options>(argv, &option_args, &type, &select);
  for (string_list* o = option_args; o; o = o->next) append_mount_option(options, o->data);
  if (opts.has<'r'>()) append_mount_option(options, "ro");
  if (opts.has<'w'>()) append_mount_option(options, "rw");
  int status = mount_command(opts.has<'a'>(), options, type, select, argv + optind);
  options.release();
  while (option_args) string_list_pop(&option_args);
  return status;
}
