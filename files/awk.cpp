// awk [-F fs] [-v var=value]... [-f progfile]... ['program'] [file | var=value]...
// The pattern scanning language. This file reads the command line and
// the program's text; awk_parse.cpp builds the tree and awk_run.cpp runs
// it (the shared types are in awk.h). Errors in the program or while it
// runs end with status 2.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>
#include "core/tessera.h"
#include "files/awk.h"

namespace {

// Appends a program file ("-": standard input) to the source.
void read_program_file(const char* path, byte_string& source) {
  int fd = strcmp(path, "-") == 0 ? 0 : open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    die_exit_code = 2;
    perror_msg_and_die("can't open %s", path);
  }
  for (;;) {
    char* room = source.reserve(65536);
    ssize_t n = safe_read(fd, room, 65536);
    if (n < 0) {
      die_exit_code = 2;
      perror_msg_and_die("%s", path);
    }
    if (n == 0) break;
    source.extend((size_t)n);
  }
  if (fd > 0) close(fd);
  source.add('\n');
}

}  // namespace

int awk_main(int argc, char** argv) {
  (void)argc;
  byte_string source;
  bool have_files = false;
  const char* fs = nullptr;
  growable_array<char*> assignments;
  int i = 1;
  // Options one by one: -F and -v may be repeated or joined to their value.
  for (; argv[i] && argv[i][0] == '-' && argv[i][1]; i++) {
    char* arg = argv[i];
    if (strcmp(arg, "--") == 0) {
      i++;
      break;
    }
    char letter = arg[1];
    if (letter != 'F' && letter != 'v' && letter != 'f') {
      error_msg("unknown option %s", arg);
      print_usage_and_exit();
    }
    char* value = arg[2] ? arg + 2 : argv[++i];
    if (!value) {
      error_msg("option -%c needs a value", letter);
      print_usage_and_exit();
    }
    if (letter == 'F') {
      fs = value;
    } else if (letter == 'f') {
      read_program_file(value, source);
      have_files = true;
    } else {
      if (!awk::is_assignment(value)) {
        die_exit_code = 2;
        error_msg_and_die("-v needs var=value, not '%s'", value);
      }
      assignments.push(value);
    }
  }
  if (!have_files) {
    if (!argv[i]) print_usage_and_exit();
    source.add(view{argv[i++]});
  }
  // The program lives until the process ends.
  static arena tree;
  static awk::program prog;
  awk::parse_program(prog, source.str(), tree);
  source.release();
  // -F's value: "t" is a tab, escapes processed as in a string
  byte_string fs_assignment;
  if (fs) {
    fs_assignment.add("FS=");
    fs_assignment.add(strcmp(fs, "t") == 0 ? "\\t" : fs);
    assignments.push(fs_assignment.data);
    // FS goes first, so that a -v FS=... after it wins
    for (uint32_t k = assignments.size() - 1; k > 0; k--) assignments[k] = assignments[k - 1];
    assignments[0] = fs_assignment.data;
  }
  // ARGV: "awk" and the operands after the program
  argv[i - 1] = const_cast<char*>("awk");
  int status = awk::run_program(prog, argc - (i - 1), argv + i - 1, assignments.items, (int)assignments.size());
  assignments.release();
  fs_assignment.release();
  return status;
}
