// xargs [-0rtx] [-n N] [-L N] [-s N] [-I STR] [-E STR] [-P N] [COMMAND
// [ARG]...]: runs COMMAND (echo) with the arguments read from standard
// input added, as many to each command line as the limits allow.
//
// The input is split as argument_reader (files/batch.h) says; with -I
// each line is one argument, put in place of STR in the command's words.
// The commands read /dev/null as standard input.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include "core/tessera.h"
#include "files/batch.h"

namespace {

struct xargs_state {
  int running, max_running;
  int status;
  bool stop;  // a command ended with 255 or by a signal
};
constinit xargs_state xargs{};

// Takes the status of a finished command.
void finished(const char* command, int status) {
  xargs.running--;
  if (WIFSIGNALED(status)) {
    error_msg("%s: terminated by signal %d", command, WTERMSIG(status));
    xargs.status = 125;
    xargs.stop = true;
  } else if (WEXITSTATUS(status) == 255) {
    error_msg("%s: exited with status 255; aborting", command);
    xargs.status = 124;
    xargs.stop = true;
  } else if (WEXITSTATUS(status) && !xargs.status) {
    xargs.status = 123;
  }
}

void wait_for(const char* command, int keep_running) {
  int status;
  while (xargs.running > keep_running && waitpid_retry(-1, &status, 0) > 0) finished(command, status);
}

// Starts the batch's command once fewer than -P are running.
void launch(command_batch& b, const char* command) {
  wait_for(command, xargs.max_running - 1);
  if (b.launch(true) < 0) {
    int error = errno;
    wait_for(command, 0);
    flush_and_exit(exec_failure_status(error));
  }
  xargs.running++;
}

}  // namespace

int xargs_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec xargs_options{"+0n:s:I:L:P:rtxE:", "n+:s+:L+:P+"};
  int max_args = 0, size = 0, max_lines = 0, parallel = 1;
  char *replace = nullptr, *eof = nullptr;
  auto opts = parse_options<xargs_options>(argv, &max_args, &size, &replace, &max_lines, &parallel, &eof);
  argv += optind;
  static char echo[] = "echo";
  static char* default_command[] = {echo, nullptr};
  if (!*argv) argv = default_command;
  int words = 0;
  while (argv[words]) words++;

  size_t limit = opts.has<'s'>() ? (size_t)size : SIZE_MAX;
  bool exact = opts.has<'x'>() || replace;
  xargs.max_running = parallel > 0 ? parallel : 1 << 20;
  argument_reader in(0);
  in.nul_ends = opts.has<'0'>();
  in.whole_lines = replace != nullptr;
  command_batch b;
  b.init(replace ? nullptr : argv, replace ? 0 : words, limit);
  b.trace = opts.has<'t'>();
  bool bad = false, ran = false;
  int lines = 0;
  while (!xargs.stop && in.next(bad)) {
    view arg = in.arg.str();
    if (eof && arg.equals(eof)) break;
    if (replace) {
      for (int i = 0; i < words; i++) b.add_replaced(argv[i], replace, arg);
      if (!b.within(0, 0)) error_msg_and_die("argument line too long");
      launch(b, argv[0]);
      ran = true;
      continue;
    }
    if (!b.fits_alone(arg.len)) error_msg_and_die("argument line too long");
    if (!b.fits(arg.len)) {
      if (exact && max_args) error_msg_and_die("argument line too long");
      launch(b, argv[0]);
      ran = true;
      lines = 0;
    }
    b.add(arg);
    if (max_lines) lines += in.ended_line;
    if ((max_args && b.count == (uint32_t)max_args) || (max_lines && lines == max_lines)) {
      launch(b, argv[0]);
      ran = true;
      lines = 0;
    }
  }
  // Without input the command runs once, unless -r.
  if (!xargs.stop && (b.count || (!bad && !ran && !opts.has<'r'>() && !replace))) launch(b, argv[0]);
  wait_for(argv[0], 0);
  b.release();
  in.release();
  return bad && !xargs.status ? 1 : xargs.status;
}
