// sh and ash: start-up, the top-level error handler and the exit path.
#include <stdlib.h>
#include <string.h>
#include "shell/eval.h"
#include "shell/input.h"
#include "shell/jobs.h"
#include "shell/parser.h"
#include "shell/redir.h"
#include "shell/traps.h"
#include "shell/vars.h"

extern char** environ;
void dirs_init();

// Where start-up is: 0 options, 1 /etc/profile, 2 .profile, 3 ENV, 4
// commands. After an error an interactive shell goes on with the next stage.
static int startup_stage;
static constinit arena_mark startup_mark{};
static bool login_shell;
static bool options_done;
static const char* script_name;  // the command file name of the main input  // errors before that end the shell
static char* command_string;
static bool have_command_string;

void shell_exit() {
  volatile int status = exit_status;  // changed after the setjmp below
  static jmp_buf here;
  if (int v = setjmp(here)) {
    // `exit` in the EXIT trap sets the status; an error in it is fatal.
    exception_kind kind = exception_of(v);
    if (kind == exc_exit) status = exit_status;
    else if (kind == exc_error) status = 2;
  } else {
    set_handler(&here);
    if (char* action = trap_table[0]) {
      trap_table[0] = nullptr;
      skip_state = 0;
      int skip = run_trap_action(action, status);
      free(action);
      if (skip) status = exit_status;  // errexit fired in it
    }
  }
  fflush(stdout);
  fflush(stderr);
  job_control_set(false);
  _exit(status);
}

// Runs a start-up file if it can be opened; a stop in it ends the shell.
static void read_profile(const char* name) {
  if (input_open_file(name, input_missing_ok | input_push_new) < 0) return;
  const char* saved = command_file_name;
  command_file_name = name;  // for the messages of its errors
  int stop = command_loop(false);
  command_file_name = saved;
  input_pop();
  if (stop) shell_exit();
}

// The start-up stages after the one that is done, then the commands.
[[noreturn]] static void run_stages() {
  if (startup_stage < 1 && login_shell) {
    startup_stage = 1;
    read_profile("/etc/profile");
  }
  if (startup_stage < 2 && login_shell) {
    startup_stage = 2;
    read_profile(".profile");
  }
  if (startup_stage < 3 && options[opt_interactive] == 1) {
    startup_stage = 3;
    const char* env = var_value("ENV");
    if (env && *env) read_profile(env);
  }
  if (startup_stage < 4) {
    startup_stage = 4;
    if (have_command_string) {
      if (options[opt_stdin] != 1) input_set_bottom_fd(-1);
      eval_string(command_string, 0, options[opt_stdin] != 1);
    }
  }
  if (options[opt_stdin] == 1 || !have_command_string) command_loop(true);
  shell_exit();
}

int sh_main(int argc, char** argv) {
  (void)argc;
  static jmp_buf top;
  if (int v = setjmp(top)) {
    exception_kind kind = exception_of(v);
    skip_state = 0;
    loop_depth = 0;
    input_discard_line();
    input_pop_all();
    parser_reset();
    redir_clear_all(false);
    command_file_name = startup_stage == 4 ? script_name : nullptr;
    if (kind == exc_error) exit_status = 2;
    trap_exit_status = -1;
    if (kind == exc_exit || !options_done || options[opt_interactive] != 1 || nesting_level) shell_exit();
    // An interactive shell goes back to its prompt.
    if (kind == exc_interrupt) (void)full_write(2, "\n", 1);
    scratch.pop_mark(startup_mark);
    scratch.set_mark(startup_mark);
    interrupts_force_on();
    set_handler(&top);
    run_stages();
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
  login_shell = argv[0][0] == '-';
  if (options_parse(argv + 1, true, &rest, &have_command_string, &login_shell) > 0) {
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
    input_open_file(*rest, 0);
    arg0 = *rest++;
    command_file_name = arg0;
  }
  script_name = command_file_name;
  params.count = 0;
  while (rest[params.count]) params.count++;
  params.values = rest;
  params.on_heap = false;
  params.opt_index = 1;
  params.opt_offset = -1;
  options_apply();
  signal_set_disposition(SIGINT);
  options_done = true;
  run_stages();
}
