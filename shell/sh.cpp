// sh and ash: start-up, the top-level error handler and the exit path.
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "shell/shell.h"

extern char** environ;
void dirs_init();

static int startup_stage;  // 0 options, 4 running commands
static arena_mark startup_mark;

void shell_exit() {
  int status = exit_status;
  static jmp_buf here;
  if (int v = setjmp(here)) {
    if (exception_of(v) == exc_exit) status = exit_status;
  } else {
    set_handler(&here);
    if (char* action = trap_table[0]) {
      trap_table[0] = nullptr;
      skip_state = 0;
      eval_string(action, 0);
      free(action);
    }
  }
  fflush(stdout);
  fflush(stderr);
  _exit(status);
}

int sh_main(int argc, char** argv) {
  (void)argc;
  static jmp_buf top;
  static char* command_string;
  static bool have_command_string;
  if (int v = setjmp(top)) {
    int kind = exception_of(v);
    skip_state = 0;
    loop_depth = 0;
    input_discard_line();
    input_pop_all();
    parser_reset();
    redir_clear_all(false);
    if (kind == exc_error) exit_status = 2;
    if (kind == exc_exit || startup_stage == 0 || options[opt_interactive] != 1 || nesting_level) shell_exit();
    // An interactive shell goes back to its prompt.
    if (kind == exc_interrupt) (void)full_write(2, "\n", 1);
    scratch.pop_mark(startup_mark);
    scratch.set_mark(startup_mark);
    interrupts_force_on();
    set_handler(&top);
    command_loop(true);
    shell_exit();
  }
  set_handler(&top);
  shell_pid = getpid();
  signals_init();
  vars_init(environ);
  {
    text_buffer<16> ppid;
    ppid.addf("%u", (unsigned)getppid());
    var_set("PPID", ppid.c_str(), 0);
  }
  dirs_init();
  scratch.set_mark(startup_mark);
  arg0 = argv[0];
  memset(options, 2, sizeof options);
  char** rest;
  bool login = argv[0][0] == '-';
  if (options_parse(argv + 1, true, &rest, &have_command_string, &login) > 0) {
    exit_status = 2;
    shell_exit();
  }
  if (!*rest) {
    if (have_command_string) shell_error("%s requires an argument", "-c");
    options[opt_stdin] = 1;
  }
  if (options[opt_interactive] == 2 && options[opt_stdin] == 1 && isatty(0) && isatty(1))
    options[opt_interactive] = 1;
  if (options[opt_monitor] == 2) options[opt_monitor] = options[opt_interactive];
  for (char& o : options)
    if (o == 2) o = 0;
  if (have_command_string) {
    command_string = *rest++;
    if (*rest) {
      arg0 = *rest++;
      command_file_name = arg0;
    }
  } else if (options[opt_stdin] != 1) {
    startup_stage = 4;
    input_open_file(*rest, 0);
    arg0 = *rest++;
    command_file_name = arg0;
  }
  params.count = 0;
  while (rest[params.count]) params.count++;
  params.values = rest;
  params.on_heap = false;
  params.opt_index = 1;
  params.opt_offset = -1;
  options_apply();
  signal_set_disposition(SIGINT);
  // Login shells read their profiles here; an interactive shell reads ENV
  // (the interactive issue).
  (void)login;
  startup_stage = 4;
  if (have_command_string) {
    if (options[opt_stdin] != 1) input_set_bottom_fd(-1);
    eval_string(command_string, 0);
  }
  if (options[opt_stdin] == 1 || !have_command_string) command_loop(true);
  shell_exit();
}
