// gzip, gunzip, zcat: compress and decompress files in the gzip format,
// with the file rules of archive/compressed_file.h. -l lists the sizes,
// -N takes the name and time stored in the header, -c -f copies data
// that is not gzip's as it is (zcat -f).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include "archive/compressed_file.h"
#include "archive/deflate.h"
#include "archive/inflate.h"
#include "core/tessera.h"

namespace {

constexpr suffix_rule suffixes[] = {{".gz", ""}, {".tgz", ".tar"}, {".taz", ".tar"}, {"-gz", ""},
                                    {".z", ""},  {"-z", ""},       {"_z", ""}};

int level;
bool restore_name, no_name, listing, list_verbose;
bool listed_header;
uint64_t total_packed, total_plain;
int listed_files;

// The header's part of a member's size: gzip's ratio counts the DEFLATE
// data alone.
uint64_t header_size(const gzip_header_info& h) { return 18 + (h.has_name ? strlen(h.name) + 1 : 0); }

void list_line(uint64_t packed, uint64_t plain, const gzip_header_info& header, uint32_t crc, const char* name) {
  if (!listed_header) {
    if (list_verbose) printf("method  crc     date  time  ");
    printf("         compressed        uncompressed  ratio uncompressed_name\n");
    listed_header = true;
  }
  if (list_verbose) {
    char when[32] = "";
    time_t t = header.mtime;
    struct tm tm;
    if (localtime_r(&t, &tm)) strftime(when, sizeof when, "%b %e %H:%M", &tm);
    printf("defla %08x %s ", crc, when);
  }
  printf("%19llu %19llu ", (unsigned long long)packed, (unsigned long long)plain);
  uint64_t overhead = header_size(header);
  print_ratio(stdout, plain, packed > overhead ? packed - overhead : 0);
  printf(" %s\n", name);
  total_packed += packed;
  total_plain += plain;
  listed_files++;
}

// The output name: with -N the name in the header (its last component,
// beside the input), else the path without its suffix.
char* output_name(const file_job& job, const gzip_header_info& header) {
  const char* base = strrchr(header.name, '/');
  base = base ? base + 1 : header.name;
  if (restore_name && header.has_name && *base && strcmp(base, ".") != 0 && strcmp(base, "..") != 0) {
    const char* slash = strrchr(job.path, '/');
    return xasprintf("%.*s%s", slash ? (int)(slash - job.path + 1) : 0, job.path, base);
  }
  return file_plain_name(job.path, job.rule);
}

void gunzip_file(file_job& job) {
  codec_input in(job.in_fd);
  if (file_opt.force && file_opt.to_stdout && !file_opt.test) {
    // Not gzip data: copied as it is.
    if (in.available() < 2) in.refill();
    if (in.available() < 2 || in.buf[0] != 0x1f || in.buf[1] != 0x8b) {
      job.ok = write_all(1, view{(const char*)in.buf, in.len}) && copy_fd_all(job.in_fd, 1) >= 0;
      if (!job.ok) file_write_error(job);
      return;
    }
  }
  inflater* z = inflate_open(in, inflate_wrapper::gzip);
  view piece;
  // The first piece comes after the first header: the output is opened then.
  int got = inflate_next(z, piece);
  gzip_header_info header = inflate_header(z);
  if (job.to_file && got >= 0) {
    job.out_name = output_name(job, header);
    if (!file_output(job)) {
      inflate_close(z);
      return;
    }
  }
  bool wrote = true;
  for (; got > 0; got = inflate_next(z, piece)) {
    job.plain += piece.len;
    if (job.out_fd >= 0 && !(wrote = write_all(job.out_fd, piece))) break;
  }
  bool garbage = got == 0 && inflate_trailing_garbage(z);
  uint32_t crc = inflate_last_crc(z);
  inflate_close(z);
  uint64_t packed = in.offset();
  job.packed = packed > header_size(header) ? packed - header_size(header) : 0;
  if (restore_name && header.mtime) job.restored_mtime = header.mtime;
  if (!wrote) return file_write_error(job);
  if (got == codec_read_failed) return file_read_error(job.shown, in.read_errno);
  if (got < 0) return file_error("%s: %s", job.shown, codec_message(got));
  if (garbage) file_warn("%s: decompression OK, trailing garbage ignored", job.shown);
  job.ok = true;
  if (listing) {
    char* name = output_name(job, header);
    list_line(packed, job.plain, header, crc, name);
    free(name);
  }
}

void gzip_file(file_job& job) {
  const char* base = strrchr(job.path, '/');
  // The name and time go into the header, but not with -n or from standard input.
  const bool anonymous = no_name || strcmp(job.path, "-") == 0;
  struct stat st;
  uint32_t mtime = !anonymous && fstat(job.in_fd, &st) == 0 ? (uint32_t)st.st_mtime : 0;
  deflater* z = deflate_open(job.out_fd, level, anonymous ? nullptr : base ? base + 1 : job.path, mtime);
  enum : size_t { chunk = 128 * 1024 };
  char* buf = (char*)xmalloc(chunk);
  ssize_t n;
  while ((n = safe_read(job.in_fd, buf, chunk)) > 0) deflate_write(z, buf, (size_t)n);
  int read_errno = n < 0 ? errno : 0;
  free(buf);
  bool wrote = deflate_finish(z, &job.plain, &job.packed);
  if (read_errno) return file_read_error(job.shown, read_errno);
  if (!wrote) return file_write_error(job);
  job.ok = true;
}

void work(file_job& job) {
  if (file_opt.decompress) gunzip_file(job);
  else gzip_file(job);
}

constexpr file_tool gzip_tool = {suffixes, sizeof suffixes / sizeof *suffixes, ".gz", work};

int run(char** argv, bool decompress, bool to_stdout) {
  static constexpr option_spec gzip_options{"cdfklnNqrtv123456789", "n-N:N-n"};
  auto opts = parse_options<gzip_options>(argv);
  listing = opts.has<'l'>();
  list_verbose = listing && opts.has<'v'>();
  restore_name = opts.has<'N'>();
  no_name = opts.has<'n'>();
  file_opt = {};
  file_opt.to_stdout = to_stdout || opts.has<'c'>();
  file_opt.decompress = decompress || opts.has<'d'>() || opts.has<'t'>() || listing;
  file_opt.force = opts.has<'f'>();
  file_opt.keep = opts.has<'k'>();
  file_opt.quiet = opts.has<'q'>();
  file_opt.recursive = opts.has<'r'>();
  file_opt.test = opts.has<'t'>() || listing;
  file_opt.verbose = opts.has<'v'>() && !listing;
  // The last level given counts.
  level = 6;
  for (char** arg = argv + 1; *arg && arg < argv + optind; arg++)
    if (**arg == '-' && (*arg)[1] != '-')
      for (const char* p = *arg + 1; *p; p++)
        if (*p >= '1' && *p <= '9') level = *p - '0';
  int status = run_file_tool(gzip_tool, argv + optind);
  if (listing && listed_files > 1) {
    printf("%19llu %19llu ", (unsigned long long)total_packed, (unsigned long long)total_plain);
    print_ratio(stdout, total_plain, total_packed);
    printf(" (totals)\n");
  }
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
