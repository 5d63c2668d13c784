// paste [-s] [-d LIST] [FILE]...: joins the lines of the files side by
// side, separated by the delimiters of LIST in turn (a tab by default;
// \n \t \\ and \0, no delimiter, are understood). -s joins the lines of
// each file into one line instead. "-" may name standard input more than
// once: each takes the next line of it.
#include <stdio.h>
#include <unistd.h>
#include "core/reader.h"
#include "core/tessera.h"

namespace {

// The delimiter list with its escapes decoded; 0 stands for none.
byte_string delimiters(const char* list) {
  byte_string d;
  for (const char* p = list; *p; p++) {
    char c = *p;
    if (c == '\\' && p[1]) {
      c = *++p;
      c = c == 'n' ? '\n' : c == 't' ? '\t' : c == '0' ? 0 : c;
    }
    d.add(c);
  }
  return d;
}

void put_delimiter(const byte_string& d, size_t i) {
  char c = d.data[i % d.len];
  if (c) putc_unlocked(c, stdout);
}

}  // namespace

int paste_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec paste_options{"d:s"};
  char* list = nullptr;
  auto opts = parse_options<paste_options>(argv, &list);
  byte_string delims = delimiters(list ? list : "\t");
  if (!delims.len) delims.add('\0');  // -d '': nothing between
  char** names = operands_or_stdin(argv + optind);
  int status = 0;
  // One reader per open file, standard input's shared; each operand
  // names its reader, or -1 when it could not be opened.
  growable_array<reader> readers;
  growable_array<int> inputs;
  int standard_input = -1;
  for (char** name = names; *name; name++) {
    int fd = open_input_or_stdin(*name);
    if (fd < 0) status = 1;
    if (fd == 0 && standard_input < 0) standard_input = (int)readers.size();
    if (fd > 0 || (fd == 0 && standard_input == (int)readers.size())) readers.push(reader(fd));
    inputs.push(fd < 0 ? -1 : fd == 0 ? standard_input : (int)readers.size() - 1);
  }
  view line;
  if (opts.has<'s'>()) {
    for (int i : inputs) {
      if (i < 0) continue;
      for (size_t n = 0; readers[i].next_line(line); n++) {
        if (n) put_delimiter(delims, n - 1);
        fwrite_unlocked(line.ptr, 1, line.len, stdout);
      }
      putc_unlocked('\n', stdout);
    }
  } else {
    byte_string row;
    for (bool any = true; any;) {
      any = false;
      row.clear();
      for (uint32_t i = 0; i < inputs.size(); i++) {
        if (inputs[i] >= 0 && readers[inputs[i]].next_line(line)) {
          any = true;
          row.add(line);
        }
        if (i + 1 < inputs.size() && delims.data[i % delims.len]) row.add(delims.data[i % delims.len]);
      }
      if (any) fwrite_unlocked(row.data, 1, row.len, stdout), putc_unlocked('\n', stdout);
    }
    row.release();
  }
  for (reader& r : readers) {
    if (r.failed) {
      perror_msg("read error");
      status = 1;
    }
    if (r.fd > 0) close(r.fd);
    r.release();
  }
  readers.release();
  inputs.release();
  delims.release();
  return status;
}
