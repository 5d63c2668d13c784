// gzip, gunzip, zcat: compress and decompress files in the gzip format.
// A file is replaced by its compressed (or decompressed) form, which
// keeps its mode, owner and times; standard input goes to standard
// output. A failed or refused file leaves the original as it was and
// takes out what was half written.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include "archive/deflate.h"
#include "archive/inflate.h"
#include "core/tessera.h"

namespace {

struct settings {
  bool to_stdout, decompress, force, keep, list, restore_name, quiet, recursive, test, verbose;
  int level;
};
settings opt;
int status;  // 0, 1 (an error) or 2 (a warning)
bool listed_header;
uint64_t total_in, total_out;
int listed_files;

void warn(const char* fmt, const char* name) {
  if (!opt.quiet) error_msg(fmt, name);
  if (!status) status = 2;
}

// The suffixes that mark a compressed file, and what replaces them.
struct suffix_rule {
  const char* suffix;
  const char* replacement;
};
constexpr suffix_rule suffixes[] = {{".gz", ""}, {".tgz", ".tar"}, {".taz", ".tar"}, {"-gz", ""},
                                    {".z", ""},  {"-z", ""},       {"_z", ""}};

const suffix_rule* compressed_suffix(view name) {
  for (const suffix_rule& s : suffixes) {
    view suffix(s.suffix);
    if (name.len > suffix.len && memcmp(name.end() - suffix.len, suffix.ptr, suffix.len) == 0) return &s;
  }
  return nullptr;
}

// Mode, owner and times of the original go to the new file.
void copy_attributes(int fd, const struct stat& st, const struct timespec* mtime) {
  if (fchown(fd, st.st_uid, st.st_gid) != 0) fchown(fd, (uid_t)-1, st.st_gid);
  fchmod(fd, st.st_mode & 07777);  // after the owner, whose change drops set-user-id
  struct timespec times[2] = {st.st_atim, mtime ? *mtime : st.st_mtim};
  futimens(fd, times);
}

// Writes all of data; false with errno set when it cannot.
bool write_all(int fd, view data) { return full_write(fd, data.ptr, data.len) == (ssize_t)data.len; }

void print_ratio(FILE* to, uint64_t in, uint64_t out) {
  fprintf(to, "%5.1f%%", in ? 100.0 * ((double)in - (double)out) / (double)in : 0.0);
}

// The output file, made new; null with the failure reported.
int open_output(const char* out_path) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(out_path, flags, 0600);
  if (fd < 0 && errno == EEXIST && opt.force) {
    unlink(out_path);
    fd = open(out_path, flags, 0600);
  }
  if (fd < 0) {
    if (errno == EEXIST) {
      warn("%s already exists;\tnot overwritten", out_path);
    } else {
      perror_msg("%s", out_path);
      status = 1;
    }
  }
  return fd;
}

void report_read_error(const char* name, int error) {
  errno = error;
  perror_msg("%s", name);
  status = 1;
}

void report_write_error(int fd, const char* out_name) {
  perror_msg("%s", fd == 1 ? "write error" : out_name);
  status = 1;
}

// What one file gave: bytes in and out, and for decompression the header.
struct result {
  bool ok = false;
  uint64_t in = 0, out = 0;
  uint32_t crc = 0;
  gzip_header_info header;
};

// The output name for decompressing path: the name stored in the header
// with -N (its last component, beside the input), else path without its
// suffix.
char* decompressed_name(const char* path, const suffix_rule* rule, const gzip_header_info& header) {
  const char* slash = strrchr(path, '/');
  const char* base = strrchr(header.name, '/');
  base = base ? base + 1 : header.name;
  if (opt.restore_name && header.has_name && *base && strcmp(base, ".") != 0 && strcmp(base, "..") != 0)
    return xasprintf("%.*s%s", slash ? (int)(slash - path + 1) : 0, path, base);
  size_t len = strlen(path) - (rule ? strlen(rule->suffix) : 0);
  return xasprintf("%.*s%s", (int)len, path, rule ? rule->replacement : "");
}

// Decompresses in_fd. The output (a new file when *out_name is to be
// set, standard output, or none for -t and -l) is opened once the first
// header is read, so -N can name it.
result decompress(int in_fd, const char* shown, const char* path, const suffix_rule* rule, bool to_file,
                  char** out_name, int* out_fd) {
  result r;
  codec_input in(in_fd);
  if (opt.force && opt.to_stdout && !opt.test && !opt.list) {
    // Not gzip data: copied as it is.
    if (in.available() < 2) in.refill();
    if (in.available() < 2 || in.buf[0] != 0x1f || in.buf[1] != 0x8b) {
      r.ok = write_all(1, view{(const char*)in.buf, in.len}) && copy_fd_all(in_fd, 1) >= 0;
      if (!r.ok) report_write_error(1, "");
      return r;
    }
  }
  inflater* z = inflate_open(in, inflate_wrapper::gzip);
  view piece;
  int got = inflate_next(z, piece);
  r.header = inflate_header(z);
  bool wrote = true;
  if (to_file && got >= 0) {
    *out_name = decompressed_name(path, rule, r.header);
    *out_fd = open_output(*out_name);
    if (*out_fd < 0) {
      inflate_close(z);
      return r;
    }
  }
  for (; got > 0; got = inflate_next(z, piece)) {
    r.out += piece.len;
    if (*out_fd >= 0 && !(wrote = write_all(*out_fd, piece))) break;
  }
  bool garbage = got == 0 && inflate_trailing_garbage(z);
  r.crc = inflate_last_crc(z);
  r.in = in.offset();
  inflate_close(z);
  if (!wrote) {
    report_write_error(*out_fd, *out_name);
  } else if (got == codec_read_failed) {
    report_read_error(shown, in.read_errno);
  } else if (got < 0) {
    error_msg("%s: %s", shown, codec_message(got));
    status = 1;
  } else {
    if (garbage) warn("%s: decompression OK, trailing garbage ignored", shown);
    r.ok = true;
  }
  return r;
}

result compress(int in_fd, int out_fd, const char* shown, const char* stored_name, uint32_t mtime,
                const char* out_name) {
  result r;
  deflater* z = deflate_open(out_fd, opt.level, stored_name, mtime);
  enum : size_t { chunk = 128 * 1024 };
  char* buf = (char*)xmalloc(chunk);
  ssize_t n;
  while ((n = safe_read(in_fd, buf, chunk)) > 0) deflate_write(z, buf, (size_t)n);
  int read_errno = n < 0 ? errno : 0;
  free(buf);
  bool wrote = deflate_finish(z, &r.in, &r.out);
  if (read_errno) report_read_error(shown, read_errno);
  else if (!wrote) report_write_error(out_fd, out_name);
  r.ok = !read_errno && wrote;
  return r;
}

void list_line(const result& r, const char* name) {
  if (!listed_header) {
    if (opt.verbose) printf("method  crc     date  time  ");
    printf("         compressed        uncompressed  ratio uncompressed_name\n");
    listed_header = true;
  }
  if (opt.verbose) {
    char when[32] = "";
    time_t t = r.header.mtime;
    struct tm tm;
    if (localtime_r(&t, &tm)) strftime(when, sizeof when, "%b %e %H:%M", &tm);
    printf("defla %08x %s ", r.crc, when);
  }
  printf("%19llu %19llu ", (unsigned long long)r.in, (unsigned long long)r.out);
  // The ratio counts the DEFLATE data, without header and trailer.
  uint64_t overhead = 18 + (r.header.has_name ? strlen(r.header.name) + 1 : 0);
  print_ratio(stdout, r.out, r.in > overhead ? r.in - overhead : 0);
  printf(" %s\n", name);
  total_in += r.in;
  total_out += r.out;
  listed_files++;
}

void process_file(const char* path);

void process_directory(const char* path) {
  DIR* dir = opendir(path);
  if (!dir) {
    perror_msg("%s", path);
    status = 1;
    return;
  }
  for (struct dirent* e; (e = readdir(dir));) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    char* child = xasprintf("%s/%s", path, e->d_name);
    process_file(child);
    free(child);
  }
  closedir(dir);
}

// One file (or "-", standard input).
void process_file(const char* path) {
  const bool from_stdin = strcmp(path, "-") == 0;
  const char* shown = from_stdin ? "stdin" : path;
  const bool to_file = !from_stdin && !opt.to_stdout && !opt.test && !opt.list;
  struct stat st;
  int in_fd = 0;
  if (from_stdin) {
    fstat(0, &st);
  } else {
    // A symbolic link is followed only with -f or -c, as gzip does.
    in_fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | (to_file && !opt.force ? O_NOFOLLOW : 0));
    if (in_fd < 0 || fstat(in_fd, &st) != 0) {
      perror_msg("%s", path);
      status = 1;
      if (in_fd >= 0) close(in_fd);
      return;
    }
    bool directory = S_ISDIR(st.st_mode);
    if (directory || (!S_ISREG(st.st_mode) && to_file)) {
      close(in_fd);
      if (!directory) return warn("%s is not a directory or a regular file - ignored", path);
      if (!opt.recursive) return warn("%s is a directory -- ignored", path);
      return process_directory(path);
    }
  }
  const suffix_rule* rule = compressed_suffix(view(path));
  if (to_file && !opt.decompress && rule) {
    close(in_fd);
    return warn("%s already has .gz suffix -- unchanged", path);
  }
  if (to_file && opt.decompress && !rule) {
    close(in_fd);
    return warn("%s: unknown suffix -- ignored", path);
  }

  char* out_name = nullptr;
  int out_fd = opt.test || opt.list ? -1 : 1;
  result r;
  if (opt.decompress) {
    r = decompress(in_fd, shown, path, rule, to_file, &out_name, &out_fd);
    if (r.ok && opt.list) {
      char* listed = decompressed_name(path, rule, r.header);
      list_line(r, listed);
      free(listed);
    }
  } else {
    if (to_file) {
      out_name = xasprintf("%s.gz", path);
      out_fd = open_output(out_name);
    }
    const char* base = strrchr(path, '/');
    if (out_fd >= 0)
      r = compress(in_fd, out_fd, shown, from_stdin ? nullptr : base ? base + 1 : path,
                   from_stdin ? 0 : (uint32_t)st.st_mtime, out_name);
  }
  if (!from_stdin) close(in_fd);

  if (to_file && out_fd >= 0) {
    if (r.ok) {
      struct timespec stored = {(time_t)r.header.mtime, 0};
      copy_attributes(out_fd, st, opt.decompress && opt.restore_name && r.header.mtime ? &stored : nullptr);
    }
    if (close(out_fd) != 0 && r.ok) {
      report_write_error(out_fd, out_name);
      r.ok = false;
    }
    if (!r.ok) {
      unlink(out_name);
    } else {
      if (!opt.keep && unlink(path) != 0) perror_msg("%s", path);
      if (opt.verbose) {
        fprintf(stderr, "%s:\t", path);
        if (opt.decompress) print_ratio(stderr, r.out, r.in > 18 ? r.in - 18 : 0);
        else print_ratio(stderr, r.in, r.out);
        fprintf(stderr, " -- %s %s\n", opt.keep ? "created" : "replaced with", out_name);
      }
    }
  } else if (r.ok && opt.verbose && !opt.list) {
    fprintf(stderr, "%s:\t", shown);
    if (opt.test) fputs("OK", stderr);
    else if (opt.decompress) print_ratio(stderr, r.out, r.in);
    else print_ratio(stderr, r.in, r.out);
    fputc('\n', stderr);
  }
  free(out_name);
}

int run(char** argv, bool decompress_default, bool stdout_default) {
  static constexpr option_spec gzip_options{"cdfklnNqrtv123456789", "n-N:N-n"};
  auto opts = parse_options<gzip_options>(argv);
  opt = {};
  opt.to_stdout = stdout_default || opts.has<'c'>();
  opt.decompress = decompress_default || opts.has<'d'>() || opts.has<'t'>() || opts.has<'l'>();
  opt.force = opts.has<'f'>();
  opt.keep = opts.has<'k'>();
  opt.list = opts.has<'l'>();
  opt.restore_name = opts.has<'N'>();
  opt.quiet = opts.has<'q'>();
  opt.recursive = opts.has<'r'>();
  opt.test = opts.has<'t'>();
  opt.verbose = opts.has<'v'>();
  opt.level = 6;
  // The last level given counts.
  for (char** arg = argv + 1; *arg && arg < argv + optind; arg++)
    if (**arg == '-' && (*arg)[1] != '-')
      for (const char* p = *arg + 1; *p; p++)
        if (*p >= '1' && *p <= '9') opt.level = *p - '0';
  status = 0;

  char* dash[] = {(char*)"-", nullptr};
  char** files = argv[optind] ? argv + optind : dash;
  for (char** f = files; *f; f++) {
    bool from_stdin = strcmp(*f, "-") == 0;
    if (from_stdin || opt.to_stdout) {
      if (!opt.decompress && !opt.force && isatty(1)) {
        error_msg("compressed data not written to a terminal. Use -f to force compression.");
        return 1;
      }
      if (opt.decompress && from_stdin && !opt.force && isatty(0)) {
        error_msg("compressed data not read from a terminal. Use -f to force decompression.");
        return 1;
      }
    }
    process_file(*f);
  }
  if (opt.list && listed_files > 1) {
    printf("%19llu %19llu ", (unsigned long long)total_in, (unsigned long long)total_out);
    print_ratio(stdout, total_out, total_in);
    printf(" (totals)\n");
  }
  if (fflush(stdout) != 0) status = 1;
  return status;
}

}  // namespace

int gzip_main(int argc, char** argv) {
  (void)argc;
  return run(argv, false, false);
}

int gunzip_main(int argc, char** argv) {
  (void)argc;
  return run(argv, true, false);
}

int zcat_main(int argc, char** argv) {
  (void)argc;
  return run(argv, true, true);
}
