// tar: lists (-t) and extracts (-x, or -O to standard output) ustar and
// pax archives with the GNU long names, plain or compressed (gzip, bzip2,
// xz, known by their first bytes), and creates them (-c, in
// archive/tar_create.cpp). Extraction stays inside the target
// directory: names are made relative, ".." is refused, and every path is
// walked one component at a time from the target's descriptor without
// following a symbolic link, so a link from the archive never leads a
// later member outside.
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include "archive/decompress.h"
#include "archive/tar_create.h"
#include "archive/ustar.h"
#include "core/reader.h"
#include "core/tessera.h"
#include "core/modes.h"

namespace {

// ---- Reading the archive, through the core's reader.
[[noreturn]] void short_read() { error_msg_and_die("short read"); }

const unsigned char* next_block(reader& in) {
  const char* block = in.take(ustar_block);
  if (!block) short_read();
  return (const unsigned char*)block;
}

// Passes size bytes to descriptor to (none when negative), then drops
// the padding up to the next block.
void pass(reader& in, uint64_t size, int to) {
  uint64_t padded = (size + ustar_block - 1) / ustar_block * ustar_block;
  if (to >= 0) {
    for (uint64_t left = size; left;) {
      view v = in.buffered();
      if (v.empty()) short_read();
      size_t n = v.len < left ? v.len : (size_t)left;
      if (full_write(to, v.ptr, n) != (ssize_t)n) perror_msg_and_die("write error");
      in.skip(n);
      left -= n;
    }
    padded -= size;
  }
  if (!in.discard(padded)) short_read();
}

// ---- Names.
// Whether a component of the name is "..".
bool has_dot_dot(const char* name) {
  for (const char* p = name;; p++) {
    if ((p == name || p[-1] == '/') && p[0] == '.' && p[1] == '.' && (!p[2] || p[2] == '/')) return true;
    if (!*p) return false;
  }
}

bool warned_absolute;
// Makes an archive name relative to the target and refuses "..".
char* safe_name(char* name) {
  if (*name == '/') {
    if (!warned_absolute) error_msg("removing leading '/' from member names");
    warned_absolute = true;
    while (*name == '/') name++;
  }
  if (has_dot_dot(name)) error_msg_and_die("name with '..' encountered: '%s'", name);
  return name;
}

// Whether a name is selected by a pattern with n '/' characters: the name
// cut before its (n+1)-th '/' matches it.
bool name_matches(const char* pattern, const char* name) {
  int slashes = 0;
  for (const char* p = pattern; *p; p++) slashes += *p == '/';
  text_buffer<4096> cut;
  const char* p = name;
  for (; *p; p++)
    if (*p == '/' && slashes-- == 0) break;
  cut.add(view{name, (size_t)(p - name)});
  return fnmatch(pattern, cut.c_str(), 0) == 0;
}

// A path's directory part; *base is set to its last component.
view directory_part(const char* path, const char** base) {
  const char* slash = strrchr(path, '/');
  *base = slash ? slash + 1 : path;
  return {path, slash ? (size_t)(slash - path) : 0};
}

// ---- Extraction. Paths are walked from the target directory's
// descriptor; the directory that held the last member is kept open.
struct directory_fix {
  char* path;
  uint32_t mode, uid, gid;
  int64_t mtime;
  uint32_t nsec;
};

struct extractor {
  int root;
  bool exact_modes, remove_first;  // exact_modes: the archive's modes, not cut by the umask (root, or -p)
  mode_t umask_bits;
  text_buffer<4096> cached;  // the directory path that cached_fd is open on
  int cached_fd = -1;
  growable_array<directory_fix> directories;  // modes and times set last
  int failed = 0;

  void forget() {
    if (cached_fd >= 0 && cached_fd != root) close(cached_fd);
    cached_fd = -1;
    cached.clear();
  }
  // Opens the directory dir (a relative path) component by component
  // without following links, making the missing ones when create is
  // set. Returns a descriptor the caller closes (unless it is root), or
  // -1 with errno set and walked cut after the failing component.
  text_buffer<4096> walked;
  int open_directory(view dir, bool create) {
    walked.clear();
    walked.add(dir);
    if (walked.truncated()) {
      errno = ENAMETOOLONG;
      return -1;
    }
    int fd = root;
    char* end = walked.buf + walked.len;
    for (char* p = walked.buf; p < end;) {
      char* slash = (char*)memchr(p, '/', (size_t)(end - p));
      if (!slash) slash = end;
      *slash = 0;
      if (*p && strcmp(p, ".") != 0) {
        int next = openat(fd, p, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create && (mkdirat(fd, p, 0777) == 0 || errno == EEXIST))
          next = openat(fd, p, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
          if (errno == ELOOP) errno = ENOTDIR;  // a symbolic link is not a directory here
          int err = errno;
          if (fd != root) close(fd);
          errno = err;
          return -1;
        }
        if (fd != root) close(fd);
        fd = next;
      }
      if (slash < end) *slash = '/';
      p = slash + 1;
    }
    return fd;
  }
  // The directory that holds name's last component, from the cache when
  // it is the same as the last one. Sets *base to the last component.
  int parent_of(const char* name, const char** base) {
    view dir = directory_part(name, base);
    if (cached_fd >= 0 && cached.str().size() == dir.size() && strncmp(cached.c_str(), dir.ptr, dir.len) == 0)
      return cached_fd;
    forget();
    int fd = open_directory(dir, true);
    if (fd < 0) {
      int err = errno;
      report("directory", walked.c_str());
      errno = err;
      return -1;
    }
    cached.add(dir);  // fits: open_directory refused what walked could not hold
    cached_fd = fd;
    return fd;
  }
  // Removes what is in the way of a new member (a file, or an empty
  // directory).
  void remove_old(int dir, const char* base, const char* name) {
    if (unlinkat(dir, base, 0) == 0 || errno == ENOENT) return;
    if (errno == EISDIR && unlinkat(dir, base, AT_REMOVEDIR) == 0) return;
    perror_msg_and_die("cannot remove old file %s", name);
  }
  void report(const char* what, const char* name) {
    perror_msg("cannot create %s '%s'", what, name);
    failed = 1;
  }
  // Owner and time of the entry base of dir, not of what a link there
  // points to; with a null base, of the open file dir itself (no second
  // walk of its name).
  static void set_owner_and_time(int dir, const char* base, uint32_t uid, uint32_t gid, int64_t mtime, uint32_t nsec) {
    fchownat(dir, base ? base : "", uid, gid, base ? AT_SYMLINK_NOFOLLOW : AT_EMPTY_PATH);
    struct timespec t[2] = {{(time_t)mtime, (long)nsec}, {(time_t)mtime, (long)nsec}};
    if (base)
      utimensat(dir, base, t, AT_SYMLINK_NOFOLLOW);
    else
      futimens(dir, t);  // the C library's utimensat refuses a null name
  }

  void extract(const ustar_header& h, char* name, const char* link, reader& in) {
    const char* base;
    int dir = parent_of(name, &base);
    uint32_t type = h.mode & S_IFMT;
    if (dir < 0) {
      if (type == S_IFREG && !(link && h.size == 0)) perror_msg_and_die("can't open '%s'", name);
      pass(in, h.size, -1);
      return;
    }
    if (type == S_IFDIR) {
      extract_directory(h, dir, base, name);
      return;
    }
    if (type == S_IFREG && !(link && h.size == 0)) {
      extract_file(h, dir, base, name, in);
      return;
    }
    pass(in, h.size, -1);
    if (remove_first) remove_old(dir, base, name);
    if (type == S_IFREG) {
      // A hard link: its target is held to the member names' rules, and
      // nothing is set on the file it reaches.
      const char* target_base;
      int target_dir = open_directory(directory_part(link, &target_base), false);
      if (target_dir < 0) return report("hard link", name);
      if (linkat(target_dir, target_base, dir, base, 0) != 0) report("hard link", name);
      if (target_dir != root) close(target_dir);
      return;
    }
    if (type == S_IFLNK) {
      if (symlinkat(link ? link : "", dir, base) != 0) return report("symbolic link", name);
      fchownat(dir, base, h.uid, h.gid, AT_SYMLINK_NOFOLLOW);
      return;
    }
    // The Linux encoding of a device number.
    uint64_t major = h.major, minor = h.minor;
    dev_t device = type == S_IFIFO ? 0
                                   : (dev_t)((major & 0xfffff000) << 32 | (major & 0xfff) << 8 |
                                             (minor & 0xffffff00) << 12 | (minor & 0xff));
    if (exact_modes) umask(0);
    int made = mknodat(dir, base, h.mode, device);
    umask(umask_bits);
    if (made != 0) return report("node", name);
    set_owner_and_time(dir, base, h.uid, h.gid, h.mtime, h.mtime_nsec);
  }

  void extract_file(const ustar_header& h, int dir, const char* base, const char* name, reader& in) {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(dir, base, flags, h.mode & 07777);
    if (fd < 0 && errno == EEXIST && remove_first) {
      remove_old(dir, base, name);
      fd = openat(dir, base, flags, h.mode & 07777);
    }
    if (fd < 0) perror_msg_and_die("can't open '%s'", name);
    pass(in, h.size, fd);
    set_owner_and_time(fd, nullptr, h.uid, h.gid, h.mtime, h.mtime_nsec);
    // After the owner, whose change drops set-user-id; not needed when
    // open gave the mode already.
    if (exact_modes && ((h.mode & 07000) || (h.mode & umask_bits))) fchmod(fd, h.mode & 07777);
    close(fd);
  }

  // A directory is made open to its owner, so that its members can be
  // written whatever its mode; its mode, owner and time are set at the end.
  void extract_directory(const ustar_header& h, int dir, const char* base, const char* name) {
    if (*base && strcmp(base, ".") != 0 && mkdirat(dir, base, 0700) != 0) {
      int err = errno;
      int existing = err == EEXIST ? openat(dir, base, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
      if (existing < 0) {
        errno = err;
        return report("directory", name);
      }
      close(existing);
    }
    directory_fix& fix = directories.push();
    fix.path = xstrdup(name);
    fix.mode = exact_modes ? h.mode & 07777 : h.mode & 0777 & ~umask_bits;
    fix.uid = h.uid;
    fix.gid = h.gid;
    fix.mtime = h.mtime;
    fix.nsec = h.mtime_nsec;
  }

  // In reverse order, so a directory is fixed after the directories in
  // it: its time stays as set, and a read-only one got its members first.
  void fix_directories() {
    forget();
    for (uint32_t i = directories.size(); i-- > 0;) {
      directory_fix& fix = directories[i];
      const char* base;
      int parent = open_directory(directory_part(fix.path, &base), false);
      int fd = parent < 0 || !*base ? parent : openat(parent, base, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        set_owner_and_time(fd, nullptr, fix.uid, fix.gid, fix.mtime, fix.nsec);
        fchmod(fd, fix.mode);  // after the owner, whose change drops set-group-id
        if (fd != parent) close(fd);
      }
      if (parent >= 0 && parent != root) close(parent);
      free(fix.path);
    }
    directories.release();
  }
};

// A name as GNU tar lists it: control bytes and the backslash escaped,
// so a listing cannot hold terminal escapes or a forged line.
void print_name(const char* name) {
  static constexpr char letters[] = "\a\b\f\n\r\t\v";
  static constexpr char shown[] = "abfnrtv";
  for (const unsigned char* p = (const unsigned char*)name; *p; p++) {
    const char* letter = strchr(letters, *p);
    if (*p == '\\') fputs("\\\\", stdout);
    else if (letter) printf("\\%c", shown[letter - letters]);
    else if (*p < 0x20 || *p == 0x7f) printf("\\%03o", *p);
    else putchar(*p);
  }
  putchar('\n');
}

void list_verbose(const ustar_header& h, const char* name, const char* link) {
  // localtime_r: localtime would look at the time zone file again for
  // every member.
  time_t t = (time_t)h.mtime;
  struct tm tm {};
  localtime_r(&t, &tm);  // left zero when the time cannot be converted
  printf("%s %u/%u %9llu %4u-%02u-%02u %02u:%02u:%02u ", mode_string(h.mode), h.uid, h.gid,
         (unsigned long long)h.size, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
         tm.tm_sec);
  if (!link) return print_name(name);
  text_buffer<8192> both;
  both.add(view(name)).add(" -> ").add(view(link));
  print_name(both.c_str());
}

// The longest name the reader takes, and the longest extended header;
// longer ones are an error for their member.
enum : uint64_t { max_name = 4095, max_extended = 1 << 20 };

// The data of an 'L', 'K', 'x' or 'g' header, with a NUL after it; null
// (the data passed over) when it is larger than max_extended.
char* read_extended(reader& in, uint64_t size) {
  if (size > max_extended) {
    pass(in, size, -1);
    return nullptr;
  }
  char* data = (char*)xmalloc((size_t)size + 1);
  const char* got = in.take((size_t)size);
  if (!got) short_read();
  memcpy(data, got, (size_t)size);
  data[size] = 0;
  if (!in.discard((ustar_block - size % ustar_block) % ustar_block)) short_read();
  return data;
}

// What the headers before a member said about it. The names of 'L' and
// 'K' and the pax records win over the ustar fields, the member's own
// records over the global ones.
struct pending_member {
  char* long_name = nullptr;
  char* long_link = nullptr;
  pax_fields local, global;
  const char* fault = nullptr;  // an error for the next member

  void read(reader& in, ustar_kind kind, uint64_t size) {
    char* data = read_extended(in, size);
    if (!data) {
      fault = "extended header too long";
      return;
    }
    if (kind == ustar_long_name || kind == ustar_long_link) {
      char*& slot = kind == ustar_long_name ? long_name : long_link;
      free(slot);
      slot = data;  // up to its first NUL
      return;
    }
    if (!(kind == ustar_pax ? local : global).parse(view{data, (size_t)size})) fault = "malformed extended header";
    free(data);
  }
  // Puts what was read into h; the name and link come out malloc'd.
  void apply(ustar_header& h, char** name, char** link) {
    pax_fields f;
    f.take_over(global);
    f.take_over(local);
    const bool has_data = (h.mode & S_IFMT) == S_IFREG;
    if (f.has_size && has_data) h.size = f.size;
    if (f.has_uid) h.uid = f.uid;
    if (f.has_gid) h.gid = f.gid;
    if (f.has_mtime) h.mtime = f.mtime, h.mtime_nsec = f.mtime_nsec;
    *name = f.path ? xstrdup(f.path) : long_name ? xstrdup(long_name) : xstrdup(h.name.c_str());
    *link = f.linkpath ? xstrdup(f.linkpath) : long_link ? xstrdup(long_link) : h.link.size() ? xstrdup(h.link.c_str()) : nullptr;
    f.clear();
  }
  void next() {
    free(long_name);
    free(long_link);
    long_name = long_link = nullptr;
    local.clear();
    fault = nullptr;
  }
  void release() {
    next();
    global.clear();
  }
};

// Opens the archive: descriptor 0 for "-". Compressed data, known by its
// first bytes, is decoded in the process behind the reader.
decompressor* open_archive(const char* file, reader& in) {
  int fd = strcmp(file, "-") != 0 ? xopen(file, O_RDONLY) : 0;
  in.fd = fd;
  unsigned char start[6];
  size_t got = 0;
  for (ssize_t n; got < sizeof start && (n = safe_read(fd, start + got, sizeof start - got)) > 0;) got += (size_t)n;
  view looked{(const char*)start, got};
  compression kind = compression_of(looked);
  if (kind == compression::none && lseek(fd, -(off_t)got, SEEK_CUR) >= 0) return nullptr;  // a file: read directly
  decompressor* d = decompressor_open(kind, fd, looked);
  in.source = decompressor_read;
  in.source_context = d;
  return d;
}

// Takes the long options out of argv: --exclude=PATTERN (or --exclude
// PATTERN) onto excludes, --numeric-owner.
bool take_long_options(char** argv, string_list** excludes) {
  bool numeric = false;
  char** to = argv + 1;
  for (char** arg = argv + 1; *arg; arg++) {
    if (strcmp(*arg, "--") == 0) {
      while (*arg) *to++ = *arg++;
      break;
    }
    if (strncmp(*arg, "--exclude=", 10) == 0) {
      string_list_append(excludes, xstrdup(*arg + 10));
    } else if (strcmp(*arg, "--exclude") == 0 && arg[1]) {
      string_list_append(excludes, xstrdup(*++arg));
    } else if (strcmp(*arg, "--numeric-owner") == 0) {
      numeric = true;
    } else {
      *to++ = *arg;
    }
  }
  *to = nullptr;
  return numeric;
}

// Reads lines of a file (-T, -X) onto a list.
void read_list_file(const char* path, string_list** onto) {
  int fd = strcmp(path, "-") == 0 ? 0 : xopen(path, O_RDONLY);
  reader r(fd);
  r.read_error = "read error";
  view line;
  while (r.next_line(line))
    if (line.len) string_list_append(onto, xstrndup(line));
  r.release();
  if (fd) close(fd);
}

}  // namespace

int tar_main(int argc, char** argv) {
  (void)argc;
  string_list* excludes = nullptr;
  const bool numeric_owner = take_long_options(argv, &excludes);
  static constexpr option_spec tar_options{"ctxC:f:OpvkzjJhT:X:", "--:tt:vv:c:t:x:c--tx:t--cx:x--ct:T::X::"};
  char* directory = nullptr;
  char* file = (char*)"-";
  string_list* name_files = nullptr;
  string_list* exclude_files = nullptr;
  int verbosity = 0;
  auto opts = parse_options<tar_options>(argv, &directory, &file, &name_files, &exclude_files, &verbosity, &verbosity);
  for (string_list* f = exclude_files; f; f = f->next) read_list_file(f->data, &excludes);

  if (opts.has<'c'>()) {
    tar_create_settings set;
    set.file = file;
    set.directory = directory;
    set.verbose = verbosity > 0;
    set.follow_links = opts.has<'h'>();
    set.numeric_owner = numeric_owner;
    set.excludes = excludes;
    set.compress = opts.has<'z'>() ? compression::gzip : opts.has<'j'>() ? compression::bzip2
                   : opts.has<'J'>()   ? compression::xz
                                       : compression::none;
    for (char** arg = argv + optind; *arg; arg++) string_list_append(&set.names, xstrdup(*arg));
    for (string_list* f = name_files; f; f = f->next) read_list_file(f->data, &set.names);
    while (name_files) string_list_pop(&name_files);  // their texts belong to argv
    while (exclude_files) string_list_pop(&exclude_files);
    return tar_create(set);
  }

  string_list* accept = nullptr;
  for (char** arg = argv + optind; *arg; arg++) {
    char* slash = ends_with_char(*arg, '/');
    if (slash && slash != *arg) *slash = 0;
    string_list_append(&accept, xstrdup(*arg));
  }
  for (string_list* f = name_files; f; f = f->next) read_list_file(f->data, &accept);

  reader in(0);
  decompressor* decoder = open_archive(file, in);
  in.read_size = 64 * 1024;
  in.read_error = "read error";
  if (directory) xchdir(directory);

  const bool extracting = opts.has<'x'>() && !opts.has<'O'>();
  extractor out;
  if (extracting) {
    out.root = xopen(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    out.exact_modes = getuid() == 0 || opts.has<'p'>();
    out.remove_first = !opts.has<'k'>();
    out.umask_bits = umask(0);
    umask(out.umask_bits);
  }

  string_list* passed = nullptr;
  pending_member pending;
  bool end_seen = false;
  uint32_t major = 0, minor = 0;  // kept from the last header that had them
  ustar_header h;
  for (;;) {
    const unsigned char* block = next_block(in);
    ustar_kind kind = ustar_decode(block, h);
    if (kind == ustar_end_block) {
      if (end_seen) break;
      end_seen = true;
      continue;
    }
    end_seen = false;
    if (kind == ustar_long_name || kind == ustar_long_link || kind == ustar_pax || kind == ustar_pax_global) {
      pending.read(in, kind, h.size);
      continue;
    }
    if (kind == ustar_skipped) {
      error_msg("warning: skipping header '%c'", h.type);
      pass(in, h.size, -1);
      continue;
    }
    if (h.has_device) major = h.major, minor = h.minor;
    h.major = major, h.minor = minor;

    char *stored, *link_text;
    pending.apply(h, &stored, &link_text);
    const char* fault = pending.fault;
    pending.next();
    if (!fault && (strlen(stored) > max_name || (link_text && strlen(link_text) > max_name))) fault = "name too long";
    if (fault) {
      // This member is left out; the rest of the archive goes on.
      error_msg("%.*s: %s", 200, stored, fault);
      out.failed = 1;
      pass(in, h.size, -1);
      free(stored);
      free(link_text);
      continue;
    }
    char* name = safe_name(stored);
    const char* link = link_text;
    if (link && (h.mode & S_IFMT) == S_IFREG && h.size == 0) link = safe_name(link_text);

    bool selected = *name != 0;
    if (selected && accept) {
      selected = false;
      for (string_list* a = accept; a && !selected; a = a->next) selected = name_matches(a->data, name);
    }
    if (!selected) {
      pass(in, h.size, -1);
      free(stored);
      free(link_text);
      continue;
    }
    if (verbosity == 1) print_name(name);
    else if (verbosity > 1) list_verbose(h, name, link);
    size_t len = strlen(name);
    if (len > 1 && name[len - 1] == '/') name[len - 1] = 0;
    if (opts.has<'O'>()) {
      fflush(stdout);
      pass(in, h.size, 1);
    } else if (extracting) {
      out.extract(h, name, link, in);
    } else {
      pass(in, h.size, -1);
    }
    if (accept) string_list_prepend(&passed, xstrdup(name));
    free(stored);
    free(link_text);
  }
  // The rest of the input (record padding) is read and dropped; a
  // compressed one is decoded to its end, so its check is made.
  for (view rest; !(rest = in.buffered()).empty();) in.skip(rest.len);
  pending.release();

  if (extracting) out.fix_directories();
  for (string_list* a = accept; a; a = a->next) {
    bool found = false;
    for (string_list* p = passed; p && !found; p = p->next) found = fnmatch(p->data, a->data, 0) == 0;
    if (!found) error_msg_and_die("%s: not found in archive", a->data);
  }
  while (passed) free(string_list_pop(&passed));
  while (accept) free(string_list_pop(&accept));
  while (name_files) string_list_pop(&name_files);  // their texts belong to argv
  while (exclude_files) string_list_pop(&exclude_files);
  while (excludes) free(string_list_pop(&excludes));
  in.release();
  if (decoder) decompressor_close(decoder);
  return out.failed;
}
