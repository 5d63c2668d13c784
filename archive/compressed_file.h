// What gzip, bunzip2 and xzcat share: the rules for files. A file is
// replaced by its compressed or decompressed form (kept with -k), which
// gets the original's mode, owner and times; standard input ("-", or no
// operand) goes to standard output; -c writes every result there, -t
// only decodes. An existing output is kept unless -f; a failed file
// leaves its original as it was and takes out what was half written.
// Warnings make the status 2, errors 1.
#pragma once
#include <stdint.h>
#include "archive/decompress.h"
#include "core/view.h"

struct suffix_rule {
  const char* suffix;
  const char* replacement;  // what the name ends in when decompressed
};

struct file_settings {
  bool to_stdout, decompress, force, keep, quiet, recursive, test, verbose;
};

// One file as the codec sees it. It opens the output with file_output()
// when it knows its name (gzip -N reads it first), then fills the rest.
struct file_job {
  int in_fd;
  const char* shown;        // the name in messages: the path, or "stdin"
  const char* path;         // the path, or "-"
  const suffix_rule* rule;  // the suffix the path ends in, or null
  bool to_file;             // the output is a new file beside the input
  char* out_name = nullptr; // that file's name (malloc'd)
  int out_fd;               // its descriptor, standard output, or -1 (-t)
  bool ok = false;          // set by the codec when all went well
  uint64_t plain = 0, packed = 0;  // sizes for the ratio of -v
  int64_t restored_mtime = -1;     // gzip -N: the time from the header
};

struct file_tool {
  const suffix_rule* suffixes;
  unsigned suffix_count;
  const char* added_suffix;  // when compressing
  void (*work)(file_job& job);
};

extern file_settings file_opt;
extern int file_status;

void file_warn(const char* fmt, const char* name);
void file_error(const char* fmt, const char* name, const char* detail);
void file_read_error(const char* name, int error);
void file_write_error(const file_job& job);
// Opens job.out_name as a new file (replacing one with -f); false with
// the refusal reported.
bool file_output(file_job& job);
// path without its suffix, plus the suffix's replacement (malloc'd).
char* file_plain_name(const char* path, const suffix_rule* rule);
bool write_all(int fd, view data);
// The ratio as gzip prints it ("%5.1f%%").
void print_ratio(void* stream, uint64_t plain, uint64_t packed);

// Decodes job with the in-process decoder of kind (bunzip2, xzcat):
// its name, output and failures.
void decode_file(file_job& job, compression kind, const char* format_name);

// Runs the tool over the files (null-terminated; none: standard input).
int run_file_tool(const file_tool& tool, char** files);
// The entry of a decompressor (bunzip2, xzcat): options -cdfkqtv, then
// the files; to_stdout for its cat form.
int run_decoder(const file_tool& tool, char** argv, bool to_stdout);
