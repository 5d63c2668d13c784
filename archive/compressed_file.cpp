// The file rules of gzip, bunzip2 and xzcat.
#include "archive/compressed_file.h"
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "archive/codec.h"
#include "core/tessera.h"

// Runs a compressor or decompressor over a list of files and settles what becomes of each input
// and output. run_decoder turns options into file_opt, run_file_tool sets the current tool and
// passes each operand to process_file, which opens the input, checks its suffix and calls the
// tool's work function. That function reports success through job.ok, and process_file then
// finishes or removes the output. Directories come back to process_file entry by entry, and
// failures gather in file_status.
file_settings file_opt;
int file_status;

// Status 2 is set only over 0, so a warning after an error leaves the 1 in place. quiet drops the
// text but not the status.
void file_warn(const char* fmt, const char* name) {
  if (!file_opt.quiet) error_msg(fmt, name);
  if (!file_status) file_status = 2;
}

void file_error(const char* fmt, const char* name, const char* detail) {
  error_msg(fmt, name, detail);
  file_status = 1;
}

void file_read_error(const char* name, int error) {
  errno = error;
  perror_msg("%s", name);
  file_status = 1;
}

void file_write_error(const file_job& job) {
  perror_msg("%s", job.out_fd == 1 || !job.out_name ? "write error" : job.out_name);
  file_status = 1;
}

bool write_all(int fd, view data) { return full_write(fd, data.ptr, data.len) == (ssize_t)data.len; }

// 1000 bytes packed into 250 print as 75.0%, and data that grew gives a negative figure. Empty
// input prints 0.0 instead of dividing by zero.
void print_ratio(void* stream, uint64_t plain, uint64_t packed) {
  fprintf((FILE*)stream, "%5.1f%%", plain ? 100.0 * ((double)plain - (double)packed) / (double)plain : 0.0);
}

bool file_output(file_job& job) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  job.out_fd = open(job.out_name, flags, 0600);
  // With -f the old name is removed and the exclusive open tried again, so the data goes into a
  // new file and not through an existing link. The mode stays 0600 until copy_attributes runs.
  if (job.out_fd < 0 && errno == EEXIST && file_opt.force) {
    unlink(job.out_name);
    job.out_fd = open(job.out_name, flags, 0600);
  }
  if (job.out_fd >= 0) return true;
  if (errno == EEXIST) {
    file_warn("%s already exists;\tnot overwritten", job.out_name);
  } else {
    perror_msg("%s", job.out_name);
    file_status = 1;
  }
  return false;
}

char* file_plain_name(const char* path, const suffix_rule* rule) {
  // For "a.tbz2" and the rule .tbz2 to .tar, 6 - 5 leaves one character, and the result is
  // "a.tar".
  size_t len = strlen(path) - (rule ? strlen(rule->suffix) : 0);
  return xasprintf("%.*s%s", (int)len, path, rule ? rule->replacement : "");
}

void decode_file(file_job& job, compression kind, const char* format_name) {
  unsigned char start[6];
  size_t got = 0;
  // A pipe may deliver fewer bytes than asked for, so reading goes on until six are there or the
  // input ends. decompressor_open gets these bytes back as its prefix.
  for (ssize_t n; got < sizeof start && (n = safe_read(job.in_fd, start + got, sizeof start - got)) > 0;)
    got += (size_t)n;
  view looked{(const char*)start, got};
  if (compression_of(looked) != kind) return file_error("%s: not in %s format", job.shown, format_name);
  if (job.to_file) {
    job.out_name = file_plain_name(job.path, job.rule);
    if (!file_output(job)) return;
  }
  decompressor* d = decompressor_open(kind, job.in_fd, looked);
  view piece;
  int status;
  bool wrote = true;
  // Each piece is written before the next call, which may reuse its memory. With -t out_fd is -1,
  // so the data is decoded and counted but not written.
  while ((status = decompressor_next(d, piece)) > 0) {
    job.plain += piece.len;
    if (job.out_fd >= 0 && !(wrote = write_all(job.out_fd, piece))) break;
  }
  bool garbage = status == 0 && decompressor_trailing_garbage(d);
  int read_errno = decompressor_read_errno(d);
  job.packed = decompressor_offset(d);
  decompressor_close(d);
  struct stat st;
  if (!job.packed && fstat(job.in_fd, &st) == 0) job.packed = (uint64_t)st.st_size;  // the bzip2 decoder reads alone
  // A failed write leaves the loop with status still positive, so it has to be tested apart from
  // the decoder's errors; otherwise the job would end as ok.
  if (!wrote) return file_write_error(job);
  if (status == codec_read_failed) return file_read_error(job.shown, read_errno);
  if (status < 0) return file_error("%s: %s", job.shown, codec_message(status));
  if (garbage) file_warn("%s: trailing garbage ignored", job.shown);
  job.ok = true;
}

namespace {

const file_tool* tool;

const suffix_rule* find_suffix(view name) {
  for (unsigned i = 0; i < tool->suffix_count; i++) {
    view suffix(tool->suffixes[i].suffix);
    // The name must be longer than the suffix: a file called just ".bz2" does not match, as
    // nothing would be left of its name.
    if (name.len > suffix.len && memcmp(name.end() - suffix.len, suffix.ptr, suffix.len) == 0) return &tool->suffixes[i];
  }
  return nullptr;
}

// Mode, owner and times of the original go to the new file.
void copy_attributes(int fd, const struct stat& st, int64_t mtime) {
  // Where changing the owner is refused, the group alone is tried; an owner of -1 means leave it
  // as it is.
  if (fchown(fd, st.st_uid, st.st_gid) != 0) fchown(fd, (uid_t)-1, st.st_gid);
  fchmod(fd, st.st_mode & 07777);  // after the owner, whose change drops set-user-id
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  // A negative mtime means that no header time is to be restored, so the input's own time stays.
  if (mtime >= 0) times[1] = {(time_t)mtime, 0};
  futimens(fd, times);
}

// Declared ahead because process_directory and process_file call each other.
void process_file(const char* path);

void process_directory(const char* path) {
  directory dir;
  if (dir.open(path)) {
    while (const dirent* e = dir.next()) {
      char* child = xasprintf("%s/%s", path, e->d_name);
      process_file(child);
      free(child);
    }
  }
  if (dir.error) {
    errno = dir.error;
    perror_msg("%s", path);
    file_status = 1;
  }
  dir.close();
}

void process_file(const char* path) {
  const bool from_stdin = strcmp(path, "-") == 0;
  file_job job{};
  job.path = path;
  job.shown = from_stdin ? "stdin" : path;
  job.to_file = !from_stdin && !file_opt.to_stdout && !file_opt.test;
  job.out_fd = file_opt.test ? -1 : 1;
  struct stat st;
  job.in_fd = 0;
  if (from_stdin) {
    fstat(0, &st);
  } else {
    // A symbolic link is followed only with -f or -c, as gzip does.
    job.in_fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | (job.to_file && !file_opt.force ? O_NOFOLLOW : 0));
    if (job.in_fd < 0 || fstat(job.in_fd, &st) != 0) {
      perror_msg("%s", path);
      file_status = 1;
      if (job.in_fd >= 0) close(job.in_fd);
      return;
    }
    bool directory = S_ISDIR(st.st_mode);
    // Devices and pipes are refused only when a new file would replace them; with -c or -t they
    // are read like other input.
    if (directory || (!S_ISREG(st.st_mode) && job.to_file)) {
      close(job.in_fd);
      if (!directory) return file_warn("%s is not a directory or a regular file - ignored", path);
      if (!file_opt.recursive) return file_warn("%s is a directory -- ignored", path);
      return process_directory(path);
    }
  }
  job.rule = find_suffix(view(path));
  if (job.to_file && !file_opt.decompress && job.rule) {
    close(job.in_fd);
    return file_warn(tool->added_suffix[1] == 'g' ? "%s already has .gz suffix -- unchanged"
                                                  : "%s already has a compressed suffix -- unchanged",
                     path);
  }
  if (job.to_file && file_opt.decompress && !job.rule) {
    close(job.in_fd);
    return file_warn("%s: unknown suffix -- ignored", path);
  }
  if (job.to_file && !file_opt.decompress) {
    job.out_name = xasprintf("%s%s", path, tool->added_suffix);
    if (!file_output(job)) {
      free(job.out_name);
      close(job.in_fd);
      return;
    }
  }
  tool->work(job);
  if (!from_stdin) close(job.in_fd);

  if (job.to_file && job.out_fd >= 0) {
    if (job.ok) copy_attributes(job.out_fd, st, job.restored_mtime);
    // Some file systems report a failed write only at close. The result is checked before the
    // original is removed, so such a failure deletes the output and leaves the input.
    if (close(job.out_fd) != 0 && job.ok) {
      file_write_error(job);
      job.ok = false;
    }
    if (!job.ok) {
      unlink(job.out_name);
    } else {
      if (!file_opt.keep && unlink(path) != 0) perror_msg("%s", path);
      if (file_opt.verbose) {
        fprintf(stderr, "%s:\t", path);
        print_ratio(stderr, job.plain, job.packed);
        fprintf(stderr, " -- %s %s\n", file_opt.keep ? "created" : "replaced with", job.out_name);
      }
    }
  } else if (job.ok && file_opt.verbose) {
    fprintf(stderr, "%s:\t", job.shown);
    if (file_opt.test) fputs("OK", stderr);
    else print_ratio(stderr, job.plain, job.packed);
    fputc('\n', stderr);
  }
  free(job.out_name);
}

}  // namespace

int run_file_tool(const file_tool& t, char** files) {
  tool = &t;
  file_status = 0;
  char* dash[] = {(char*)"-", nullptr};
  if (!*files) files = dash;
  for (char** f = files; *f; f++) {
    bool from_stdin = strcmp(*f, "-") == 0;
    // Compressing looks at the terminal on standard output, decompressing at the one on standard
    // input. Either refusal ends the whole run, leaving later operands untouched.
    if ((from_stdin || file_opt.to_stdout) && !file_opt.force) {
      if (!file_opt.decompress && isatty(1)) {
        error_msg("compressed data not written to a terminal. Use -f to force compression.");
        return 1;
      }
      if (file_opt.decompress && from_stdin && isatty(0)) {
        error_msg("compressed data not read from a terminal. Use -f to force decompression.");
        return 1;
      }
    }
    process_file(*f);
  }
  if (fflush(stdout) != 0) file_status = 1;
  return file_status;
}

int run_decoder(const file_tool& t, char** argv, bool to_stdout) {
  static constexpr option_spec decoder_options{"cdfkqtv", ""};
  auto opts = parse_options<decoder_options>(argv);
  // Clearing everything first leaves recursive false, so the decoders started here ignore
  // directories with a warning.
  file_opt = {};
  file_opt.to_stdout = to_stdout || opts.has<'c'>();
  file_opt.decompress = true;
  file_opt.force = opts.has<'f'>();
  file_opt.keep = opts.has<'k'>();
  file_opt.quiet = opts.has<'q'>();
  file_opt.test = opts.has<'t'>();
  file_opt.verbose = opts.has<'v'>();
  return run_file_tool(t, argv + optind);
}
