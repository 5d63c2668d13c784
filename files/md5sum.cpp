// md5sum | sha1sum | sha256sum | sha512sum [-bctw] [--status] [--quiet]
//   [--strict] [--ignore-missing] [FILE]...
// Prints the digest of each file as "HEX  NAME" ("HEX *NAME" with -b), or
// with -c reads such lines and checks the files they name. A name holding
// a backslash or a newline is written escaped, the line marked by a
// leading backslash, and read back the same way.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "core/reader.h"
#include "core/tessera.h"
#include "core/hash.h"

namespace {

constexpr const char* hash_names[] = {"md5sum", "sha1sum", "sha256sum", "sha512sum"};
constexpr const char* hash_titles[] = {"MD5", "SHA1", "SHA256", "SHA512"};

// The long options scripts use, for long_to_short.
constexpr char long_options[] = "ccheck\0bbinary\0ttext\0wwarn\0Sstatus\0Qquiet\0Xstrict\0Iignore-missing\0";

struct sum_job {
  hash_kind kind;
  size_t digest_size;
  char* buffer;
  enum : size_t { buffer_size = 128 * 1024 };

  // The digest of the file, or false after a message when it cannot be read.
  bool digest_of(const char* name, unsigned char* out) const {
    int fd = open_input_or_stdin(name);
    if (fd < 0) return false;
    hasher h(kind);
    ssize_t n;
    while ((n = safe_read(fd, buffer, buffer_size)) > 0) h.add(buffer, (size_t)n);
    if (n < 0) perror_msg("%s", name);
    if (fd) close(fd);
    if (n < 0) return false;
    h.finish(out);
    return true;
  }
};

// Undoes the escapes of a name written by print_sum; false on a bad one.
bool unescape(view in, byte_string& out) {
  for (size_t i = 0; i < in.len; i++) {
    char c = in[i];
    if (c == '\\') {
      if (++i == in.len) return false;
      c = in[i] == 'n' ? '\n' : in[i] == 'r' ? '\r' : in[i] == '\\' ? '\\' : 0;
      if (!c) return false;
    }
    out.add(c);
  }
  return true;
}

void print_sum(const unsigned char* digest, size_t size, const char* name, bool binary) {
  bool escaped = strpbrk(name, "\\\n\r") != nullptr;
  byte_string line;
  if (escaped) line.add('\\');
  for (size_t i = 0; i < size; i++) line.add("0123456789abcdef"[digest[i] >> 4]).add("0123456789abcdef"[digest[i] & 15]);
  line.add(' ').add(binary ? '*' : ' ');
  for (const char* p = name; *p; p++) {
    if (escaped && (*p == '\\' || *p == '\n' || *p == '\r'))
      line.add('\\').add(*p == '\\' ? '\\' : *p == '\n' ? 'n' : 'r');
    else
      line.add(*p);
  }
  line.add('\n');
  fwrite(line.c_str(), 1, line.size(), stdout);
  line.release();
}

struct check_flags {
  bool status, quiet, strict, warn, ignore_missing;
};

// Reads one line of a list: [\]HEX, a space, a space or '*', NAME. The
// digest goes to digest, the name (unescaped) to name.
bool parse_check_line(view line, size_t digest_size, unsigned char* digest, byte_string& name) {
  if (line.len && line[line.len - 1] == '\r') line.len--;
  while (line.len && (line[0] == ' ' || line[0] == '\t')) line = line.skip(1);
  bool escaped = line.len && line[0] == '\\';
  if (escaped) line = line.skip(1);
  if (line.len < 2 * digest_size + 2) return false;
  for (size_t i = 0; i < digest_size; i++) {
    int hi = hex_value(line[2 * i]), lo = hex_value(line[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    digest[i] = (unsigned char)(hi << 4 | lo);
  }
  line = line.skip(2 * digest_size);
  if (line[0] != ' ') return false;
  // "HEX  NAME" and "HEX *NAME"; a single space before the name is read too.
  line = line.skip(line.len >= 2 && (line[1] == ' ' || line[1] == '*') ? 2 : 1);
  if (!line.len) return false;
  if (escaped) return unescape(line, name);
  name.add(line);
  return true;
}

int check_list(const sum_job& job, const char* list, const check_flags& flags) {
  int fd = open_input_or_stdin(list);
  if (fd < 0) return 1;
  const char* shown = fd ? list : "standard input";
  reader in(fd);
  view line;
  unsigned long number = 0, malformed = 0, unreadable = 0, mismatched = 0, good_lines = 0, verified = 0;
  unsigned char want[hasher::max_digest], got[hasher::max_digest];
  while (in.next_line(line)) {
    number++;
    byte_string name;
    if (!parse_check_line(line, job.digest_size, want, name) || memchr(name.c_str(), 0, name.size())) {
      malformed++;
      if (flags.warn)
        error_msg("%s: %lu: improperly formatted %s checksum line", shown, number, hash_titles[(int)job.kind]);
      name.release();
      continue;
    }
    good_lines++;
    if (flags.ignore_missing && access(name.c_str(), F_OK) != 0 && errno == ENOENT) {
      name.release();
      continue;
    }
    bool readable = job.digest_of(name.c_str(), got);
    bool ok = readable && memcmp(want, got, job.digest_size) == 0;
    unreadable += !readable;
    mismatched += readable && !ok;
    verified += readable;
    if (!flags.status && (!ok || !flags.quiet))
      printf("%s: %s\n", name.c_str(), ok ? "OK" : readable ? "FAILED" : "FAILED open or read");
    name.release();
  }
  bool read_failed = in.failed;
  if (read_failed) perror_msg("%s", list);
  in.release();
  if (fd) close(fd);
  if (read_failed) return 1;
  if (!good_lines) {
    error_msg("%s: no properly formatted checksum lines found", shown);
    return 1;
  }
  if (!flags.status) {
    if (malformed)
      error_msg("WARNING: %lu line%s improperly formatted", malformed, malformed == 1 ? " is" : "s are");
    if (unreadable)
      error_msg("WARNING: %lu listed file%s could not be read", unreadable, unreadable == 1 ? "" : "s");
    if (mismatched)
      error_msg("WARNING: %lu computed checksum%s did NOT match", mismatched, mismatched == 1 ? "" : "s");
  }
  if (flags.ignore_missing && !verified) {
    error_msg("%s: no file was verified", shown);
    return 1;
  }
  return unreadable || mismatched || (flags.strict && malformed) ? 1 : 0;
}

}  // namespace

int md5sum_main(int argc, char** argv) {
  (void)argc;
  int kind = 0;
  while (kind < 3 && strcmp(applet_name, hash_names[kind]) != 0) kind++;
  long_to_short(argv, long_options);

  static constexpr option_spec sum_options{"cbtwSQXI", "b-t:t-b"};
  auto opts = parse_options<sum_options>(argv);
  sum_job job{(hash_kind)kind, hasher::digest_size((hash_kind)kind), (char*)xmalloc(sum_job::buffer_size)};
  check_flags flags{opts.has<'S'>(), opts.has<'Q'>(), opts.has<'X'>(), opts.has<'w'>(), opts.has<'I'>()};
  int status = 0;
  for (char** name = operands_or_stdin(argv + optind); *name; name++) {
    if (opts.has<'c'>()) {
      status |= check_list(job, *name, flags);
      continue;
    }
    unsigned char digest[hasher::max_digest];
    if (job.digest_of(*name, digest))
      print_sum(digest, job.digest_size, *name, opts.has<'b'>());
    else
      status = 1;
  }
  free(job.buffer);
  return status;
}
