// strings [-a] [-n MIN] [-t d|o|x] [FILE]...
// Prints the runs of at least MIN (4) printable characters (tab
// included) of each file, one a line, with -t the offset of each in front.
// The whole file is always searched; -a is accepted for scripts.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "core/tessera.h"

namespace {

inline bool printable(unsigned char c) { return (c >= 0x20 && c < 0x7f) || c == '\t'; }

struct strings_job {
  uint32_t min;
  const char* offset_format;  // printf format of the offset, or null
  byte_string run;            // the printable bytes seen last
  uint64_t run_start = 0;

  void end_run() {
    if (run.size() >= min) {
      if (offset_format) printf(offset_format, (unsigned long long)run_start);
      run.add('\n');
      fwrite(run.c_str(), 1, run.size(), stdout);
    }
    run.len = 0;
  }

  bool scan(int fd, const char* name, char* buffer, size_t size) {
    uint64_t offset = 0;
    ssize_t n;
    while ((n = safe_read(fd, buffer, size)) > 0) {
      for (ssize_t i = 0; i < n;) {
        if (!printable((unsigned char)buffer[i])) {
          if (run.size()) end_run();
          i++;
          continue;
        }
        ssize_t j = i;
        while (j < n && printable((unsigned char)buffer[j])) j++;
        if (!run.size()) run_start = offset + (uint64_t)i;
        run.add(view(buffer + i, (size_t)(j - i)));
        i = j;
      }
      offset += (uint64_t)n;
    }
    if (run.size()) end_run();
    if (n < 0) perror_msg("%s", name);
    return n == 0;
  }
};

}  // namespace

int strings_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec strings_options{"an:t:"};
  char *min_text = nullptr, *radix = nullptr;
  parse_options<strings_options>(argv, &min_text, &radix);
  strings_job job{min_text ? number_u32_dec_range(min_text, 1, UINT32_MAX) : 4, nullptr, {}};
  if (radix) {
    if (!strcmp(radix, "d")) job.offset_format = "%7llu ";
    else if (!strcmp(radix, "o")) job.offset_format = "%7llo ";
    else if (!strcmp(radix, "x")) job.offset_format = "%7llx ";
    else error_msg_and_die("invalid radix '%s'", radix);
  }
  constexpr size_t buffer_size = 64 * 1024;
  char* buffer = (char*)xmalloc(buffer_size);
  int status = 0;
  for (char** name = operands_or_stdin(argv + optind); *name; name++) {
    int fd = open_input_or_stdin(*name);
    if (fd < 0 || !job.scan(fd, *name, buffer, buffer_size)) status = 1;
    if (fd > 0) close(fd);
  }
  free(buffer);
  job.run.release();
  return status;
}
