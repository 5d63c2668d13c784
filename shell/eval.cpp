// Evaluation: walking parse trees, simple commands and their built-ins,
// function calls, pipelines, subshells and loops, the command loop, and
// the control-flow built-ins (break, continue, return, exit, eval, exec,
// .).
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include "shell/builtins.h"
#include "shell/commands.h"
#include "shell/eval.h"
#include "shell/input.h"
#include "shell/jobs.h"
#include "shell/lexer.h"
#include "shell/parser.h"
#include "shell/redir.h"
#include "shell/traps.h"
#include "shell/vars.h"

// Runs parsed commands. command_loop and eval_string parse one command at a time and hand its tree
// to eval_node, which walks it and sends simple commands to eval_simple; that expands words,
// redirects, and picks a function, program or built-in through command_find. Results travel in the
// global exit_status. Control leaves early in two ways: skip_state is set and the evaluators
// return until a loop, call or file clears it, or shell_raise jumps to the innermost handler,
// where frames that hold state undo it and jump on. Scratch memory is bracketed by marks.
int exit_status;
int command_line;
// skip_state is a set of bits and zero means run normally; skip_count is how many loop levels a
// break or continue still has to pass. The depths tell break and return what encloses them: break
// does nothing at loop_depth 0, and return picks skip_function or skip_file by function_depth.
int skip_state, skip_count, loop_depth, function_depth;
const char* command_file_name;
// The NAME=value words in front of the command being run. It must be null again before the
// command's scratch mark is popped, because the list lives in that memory.
str_list* assignment_env;
static int call_depth;  // functions, eval and . in progress
enum { max_call_depth = 1000 };

// ---- running programs

// Starts argv's program, found at PATH entry index (or named with a
// slash), by vfork; false when the shell must fork instead.
static bool start_program(job* j, node* n, char** argv, int index, const char* path, int in_fd, int out_fd,
                          int close_fd) {
  byte_string file;
  const char* name = argv[0];
  if (!strchr(name, '/')) {
    view entry;
    const char* p = path;
    for (int i = 0; next_path_entry(p, entry) && i <= index; i++)
      if (i == index) candidate_path(file, entry, name);
    // Nothing was built when the index lies beyond the last entry of this path. The caller then
    // falls back to a fork, whose child makes its own search.
    if (!file.size()) return false;
  }
  pid_t pid = spawn_child(j, n, file.size() ? file.c_str() : name, argv, var_environment(), in_fd, out_fd, close_fd);
  file.release();
  return pid >= 0;
}

// A forked child runs body and ends; no jump ever returns into the
// frames it shares with its parent.
template <class Body>
[[noreturn]] static void child_runs(Body body) {
  if (int v = catch_jump(body))
    if (exception_of(v) == exc_error) exit_status = 2;
  shell_exit();
}

[[noreturn]] static void run_in_child(node* n, int flags) {
  child_runs([&] { eval_node(n, flags | eval_exit); });
}

// ---- built-ins

static int run_builtin(const builtin* b, int argc, char** argv, bool* raised) {
  const char* saved_file = command_file_name;
  const char* saved_applet = applet_name;
  int saved_die = die_exit_code;
  int saved_deferred = interrupts_deferred;
  command_file_name = argv[0];
  int status;
  int v = catch_jump([&] {
    builtin_argv = argv + 1;
    builtin_option_cursor = nullptr;
    status = b->run(argc, argv);
    // A failed write of its output fails the built-in, with a message
    // (errno is that of the write: nothing after it sets one).
    if ((__fpending(stdout) && fflush(stdout) != 0) || ferror(stdout)) {
      status |= 1;
      clearerr(stdout);
      if (errno) shell_warn("write error: %s", strerror(errno));
      else shell_warn("write error");
    }
    if (__fpending(stderr)) fflush(stderr);
  });
  command_file_name = saved_file;
  applet_name = saved_applet;
  die_exit_code = saved_die;
  *raised = v != 0;
  if (!v) return status;
  interrupts_deferred = saved_deferred;
  message_prefix_hook = nullptr;
  exception_kind kind = exception_of(v);
  fflush(stdout);
  clearerr(stdout);
  exception = kind;
  if (kind == exc_exit || kind == exc_exec) return exit_status;
  return kind == exc_interrupt ? 130 : v < 256 ? v : 2;
}

// ---- command substitutions run by the shell itself

// Built-ins that change nothing but their output, which is never longer
// than their words and a newline.
static bool is_quiet_builtin(const char* name) {
  static constexpr char names[][6] = {"echo", "true", "false", ":"};
  for (const char* q : names)
    if (strcmp(name, q) == 0) return true;
  return false;
}

// A simple command with no assignments or redirections, whose words
// expand quietly: expanding them in the shell changes nothing.
static bool is_quiet_call(node* n) {
  if (n->kind != n_simple || options[opt_xtrace]) return false;
  simple_node* c = n->as<simple_node>();
  if (c->redirs || c->assigns || !c->args) return false;
  for (word_node* w = c->args; w; w = w->next)
    if (!expands_quietly(w)) return false;
  return true;
}

// The expanded words of a quiet call, as a vector; *argc their count.
static char** quiet_call_argv(node* n, int* argc) {
  arg_list args;
  for (word_node* w = n->as<simple_node>()->args; w; w = w->next) expand_arg(w, &args, exp_split_glob | exp_tilde);
  *argc = args.count;
  return args.vector();
}

const builtin* quiet_substitution(node* tree) {
  if (!is_quiet_call(tree)) return nullptr;
  const char* name = tree->as<simple_node>()->args->text;
  for (const unsigned char* p = (const unsigned char*)name; *p; p++)
    if (is_mark(*p)) return nullptr;
  command_found found;
  if (!is_quiet_builtin(name) || !command_find(name, found, 0, path_value()) || found.kind != cmd_builtin) return nullptr;
  return found.bi;
}

int substitute_in_shell(node* tree, const builtin* b, int fd, int* status) {
  int argc;
  char** argv = quiet_call_argv(tree, &argc);
  // A pipe holds at least 4096 bytes: the output fits without a reader.
  size_t bound = 1;
  for (int i = 0; i < argc; i++) bound += strlen(argv[i]) + 1;
  if (bound > 4096) return -1;
  fflush(stdout);
  int saved = fcntl(1, F_DUPFD_CLOEXEC, 10);
  if (saved < 0 && errno != EBADF) return -1;
  if (dup2(fd, 1) < 0) {
    if (saved >= 0) close(saved);
    return -1;
  }
  char** outer_argv = builtin_argv;
  const char* outer_cursor = builtin_option_cursor;
  int saved_line = command_line;
  command_line = tree->as<simple_node>()->line;
  bool raised;
  *status = run_builtin(b, argc, argv, &raised);
  command_line = saved_line;
  builtin_argv = outer_argv;
  builtin_option_cursor = outer_cursor;
  if (saved >= 0) {
    dup2(saved, 1);
    close(saved);
  } else {
    close(1);
  }
  return raised ? 1 : 0;
}

// ---- simple commands

// PS4, expanded as it is before the command's own assignments (hidden
// from the lookup). An expansion that fails has told why; the text is
// then used as it is. The commands of the expansion itself are not traced.
static bool expanding_ps4;

static const char* trace_prefix() {
  str_list* saved = assignment_env;
  assignment_env = nullptr;
  const char* ps4 = var_value("PS4");
  if (ps4 && strpbrk(ps4, "$`\\")) {
    const char* raw = ps4;
    int saved_deferred = interrupts_deferred;
    expanding_ps4 = true;
    int v = catch_jump([&] { ps4 = expand_heredoc(parse_expandable_text(raw), -1); });
    expanding_ps4 = false;
    if (v) {
      assignment_env = saved;
      if (exception_of(v) != exc_error) pass_on(v);
      interrupts_deferred = saved_deferred;
      return raw;
    }
  }
  assignment_env = saved;
  return ps4;
}

static void trace_command(str_list* assigns, char** argv) {
  if (expanding_ps4) return;
  const char* ps4 = trace_prefix();
  byte_string line;
  line.add(ps4 ? ps4 : "");
  bool first = true;
  for (str_list* a = assigns; a; a = a->next, first = false) {
    if (!first) line.add(' ');
    line.add(a->text);
  }
  for (char** a = argv; *a; a++, first = false) {
    if (!first) line.add(' ');
    line.add(*a);
  }
  line.add('\n');
  fflush(stdout);
  (void)full_write(trace_fd, line.c_str(), line.size());
  line.release();
}

static void call_function(function_block* f, char** argv, int flags) {
  positional_params saved = params;
  local_record* saved_locals = local_vars;
  if (++call_depth > max_call_depth) {
    call_depth--;
    shell_error("%s: function nesting too deep", argv[0]);
  }
  interrupts_off();
  local_vars = nullptr;
  f->refs++;
  function_depth++;
  params.on_heap = false;
  params.count = 0;
  params_set(argv + 1);
  interrupts_on();
  guarded([&] { eval_node(f->body, flags & eval_tested); },
          [&] {
            interrupts_off();
            function_depth--;
            call_depth--;
            function_release(f);
            locals_restore(nullptr);
            local_vars = saved_locals;
            params_free(params);
            params = saved;
            skip_state &= ~skip_function;
            interrupts_on();
          });
}

static void make_permanent(str_list* assigns, int flags) {
  for (str_list* a = assigns; a; a = a->next) var_set_string(a->text, flags);
}

// Expands and applies a command's redirections; false after an error
// (reported), with a frame pushed either way, so one pop undoes it.
static bool redirect_catching(redir_node* redirs, int flags) {
  if (!redirs) {
    redir_apply(nullptr, flags);
    return true;
  }
  int saved_deferred = interrupts_deferred;
  bool applying = false;  // a frame is pushed from here on
  int v = catch_jump([&] {
    redir_expand_targets(redirs);
    applying = true;
    redir_apply(redirs, flags);
  });
  if (!v) return true;
  interrupts_deferred = saved_deferred;
  if (!applying) redir_apply(nullptr, flags);  // the frame to pop
  if (exception_of(v) != exc_error) {
    redir_pop(false, false);
    pass_on(v);
  }
  return false;
}

// A compound command with redirections: they are undone however it ends.
static void eval_redirected(redirected_node* n, int flags) {
  if (!redirect_catching(n->redirs, redir_push)) {
    exit_status = 1;
    redir_pop(false, false);
    return;
  }
  guarded([&] { eval_node(n->command, flags & eval_tested); }, [] { redir_pop(false, false); });
}


// The descriptors a command's own here-documents are left on.
static uint64_t heredoc_fds(redir_node* redirs) {
  uint64_t fds = 0;
  for (redir_node* r = redirs; r; r = r->next) {
    int fd = r->fd;
    if (fd >= 64) continue;
    if (is_heredoc(r->kind)) fds |= (uint64_t)1 << fd;
    else fds &= ~((uint64_t)1 << fd);
    if (r->kind == n_redir_output_both || is_dup_redir(r->kind)) fds &= ~((uint64_t)1 << 2);
  }
  return fds;
}

// The first assignment of a command whose variable is read-only, or null.
static const char* read_only_assignment(str_list* assigns) {
  for (str_list* a = assigns; a; a = a->next) {
    variable* v = var_find(name_of(a->text));
    if (v && (v->flags & var_readonly)) return a->text;
  }
  return nullptr;
}

// The words of a simple command, expanded: export, readonly and local
// take assignment words as arguments (tilde expansion, no splitting).
static void expand_words(simple_node* n, arg_list& args) {
  bool assign_args = false;
  if (n->args && strchr("erl", n->args->text[0])) {
    const builtin* b = builtin_find(n->args->text);
    assign_args = b && (b->flags & bi_assign);
  }
  for (word_node* w = n->args; w; w = w->next)
    expand_arg(w, &args, assign_args && is_assignment_word(w->text) ? exp_assign_tilde : exp_split_glob | exp_tilde);
}

// The assignments before the command, expanded; the command is searched
// along a PATH among them.
static void expand_assignments(simple_node* n, arg_list& assigns, const char*& path) {
  assignment_env = nullptr;
  for (word_node* w = n->assigns; w; w = w->next) {
    expand_arg(w, &assigns, exp_assign_tilde);
    assignment_env = assigns.head;
  }
  for (str_list* a = assigns.head; a; a = a->next)
    if (strncmp(a->text, "PATH=", 5) == 0) path = a->text + 5;
}

// `command [-p] NAME ARGS` (again for `command command ...`): the words
// of command and its options are skipped, with -p the standard path is
// searched; NAME is then found skipping functions, and a special
// built-in found so runs as a regular one. With -v, -V or a wrong letter
// the built-in runs itself. True when words were skipped.
static bool skip_command_words(char**& argv, int& argc, const char*& path) {
  bool via_command = false;
  command_found found;
  while (sh_extras && argv[0][0] == 'c' && strcmp(argv[0], "command") == 0 && command_find(argv[0], found, 0, path) &&
         found.kind == cmd_builtin && found.bi->run == command_builtin) {
    int k = 1;
    bool describe = false;
    for (; argv[k] && argv[k][0] == '-' && argv[k][1] && !describe; k++) {
      if (strcmp(argv[k], "--") == 0) {
        k++;
        break;
      }
      for (const char* o = argv[k] + 1; *o; o++) {
        if (*o == 'p') path = standard_path;
        else describe = true;
      }
    }
    if (describe || !argv[k]) break;
    argv += k;
    argc -= k;
    via_command = true;
  }
  return via_command;
}

// A program found at PATH entry index: started by vfork when it can be,
// else in a forked child, which exports the assignments first; in the
// shell's own process (no fork) when it is the last thing it does.
static void run_program(simple_node* n, char** argv, int index, const char* path, str_list* assigns, int flags) {
  job* j = nullptr;
  bool forked = !(flags & eval_exit) || trap_table[0];
  if (forked) {
    interrupts_off();
    j = job_new(1);
  }
  bool started = forked && !assigns && start_program(j, n, argv, index, path, -1, -1, -1);
  if (!started && (!forked || fork_child(j, n, fork_foreground) == 0)) {
    child_runs([&] {
      for (str_list* a = assigns; a; a = a->next) var_set_string(a->text, var_export | var_arena_text);
      exec_command_path(argv, path);
    });
  }
  exit_status = job_wait_for(j);
  interrupts_on();
}

// A built-in found for the command. The assignments stay for a special
// one (exported for exec with a command), are checked for others; the
// exceptions a command may not swallow (exit, exec, an interrupt, an
// error of a special built-in) go on after the command is undone. True
// when exec without a command keeps its redirections.
static bool run_found_builtin(simple_node* n, const builtin* b, int argc, char** argv, bool via_command,
                              str_list* assigns, arena_mark& mark) {
  bool special = (b->flags & bi_special) && !via_command;
  bool is_exec = b->run == exec_builtin;
  if (special) {
    make_permanent(assigns, is_exec && argc > 1 ? var_export : 0);
  } else {
    for (str_list* a = assigns; a; a = a->next) var_set_string(a->text, var_check_only);
  }
  assignment_env = assigns;
  jobs_reap_nohang();
  if (b->run == read_builtin) read_private_fds = heredoc_fds(n->redirs);
  bool raised;
  exit_status = run_builtin(b, argc, argv, &raised);
  read_private_fds = 0;
  assignment_env = nullptr;
  if (raised && (exception == exc_exit || exception == exc_exec || special || exception == exc_interrupt)) {
    redir_pop(false, false);
    scratch.pop_mark(mark);
    shell_raise(exception);
  }
  return is_exec && argc == 1;
}

static void eval_simple(simple_node* n, int flags) {
  command_line = n->line;
  arena_mark mark;
  scratch.set_mark(mark);
  subst_status = 0;
  arg_list args;
  expand_words(n, args);
  char** argv = args.vector();
  int argc = args.count;

  trace_fd = 2;
  bool redir_failed = !redirect_catching(n->redirs, redir_push | redir_save_stderr);

  arg_list assigns;
  const char* path = path_value();
  expand_assignments(n, assigns, path);
  if (options[opt_xtrace]) trace_command(assigns.head, argv);

  bool exec_kept = false;
  if (argc == 0) {
    if (redir_failed) {
      exit_status = 1;
    } else {
      make_permanent(assigns.head, 0);
      exit_status = subst_status;
    }
  } else {
    bool via_command = skip_command_words(argv, argc, path);
    int search = via_command ? skip_functions : 0;
    command_found found;
    const char* refused = read_only_assignment(assigns.head);
    if (refused && !(command_find(argv[0], found, search, path) && found.kind == cmd_builtin &&
                     (found.bi->flags & bi_special) && !via_command)) {
      // Only a special built-in ends the script for it (when made
      // permanent below); any other command just fails.
      shell_warn("%.*s: is read only", (int)(strchr(refused, '=') - refused), refused);
      exit_status = 1;
    } else if (!command_find(argv[0], found, report_missing | search, path)) {
      fflush(stderr);
      exit_status = 127;
    } else if (redir_failed) {
      if (found.kind == cmd_builtin && (found.bi->flags & bi_special) && !via_command) {
        redir_pop(false, false);
        scratch.pop_mark(mark);
        shell_raise(exc_error);
      }
      exit_status = 1;
    } else if (found.kind == cmd_function) {
      make_permanent(assigns.head, 0);
      assignment_env = nullptr;
      jobs_reap_nohang();
      call_function(found.func, argv, flags);
    } else if (found.kind == cmd_program) {
      run_program(n, argv, found.index, path, assigns.head, flags);
    } else {
      exec_kept = run_found_builtin(n, found.bi, argc, argv, via_command, assigns.head, mark);
    }
  }
  assignment_env = nullptr;
  redir_pop(exec_kept, true);
  scratch.pop_mark(mark);
}

// ---- pipelines, subshells, loops

// A member of a pipeline that only calls a program, with words that
// expand quietly, is started by vfork: its words are expanded here.
static bool start_member(job* j, node* c, int in_fd, int out_fd, int close_fd) {
  if (!is_quiet_call(c)) return false;
  arena_mark mark;
  scratch.set_mark(mark);
  int argc;
  char** argv = quiet_call_argv(c, &argc);
  command_found found;
  const char* path = path_value();
  bool started = argc && command_find(argv[0], found, 0, path) && found.kind == cmd_program &&
                 start_program(j, c, argv, found.index, path, in_fd, out_fd, close_fd);
  // The child has its own program image, or has ended, by the time a vfork returns, so the
  // argument words can go. When false is returned the member is forked instead, and expanding its
  // words again does no harm because they are quiet.
  scratch.pop_mark(mark);
  return started;
}

static void eval_pipeline(pipeline_node* n, int flags) {
  int count = 0;
  for (command_list* m = n->members; m; m = m->next) count++;
  interrupts_off();
  job* j = job_new(count);
  int prev = -1;
  for (command_list* m = n->members; m; m = m->next) {
    node* c = m->command;
    int pipes[2] = {-1, -1};
    if (m->next && pipe(pipes) < 0) {
      if (prev >= 0) close(prev);
      shell_error("pipe call failed");
    }
    if (n->background || !start_member(j, c, prev, pipes[1], pipes[0])) {
      if (fork_child(j, c, n->background ? fork_background : fork_foreground) == 0) {
        move_member_fds(prev, pipes[1], pipes[0]);
        run_in_child(c, 0);
      }
    }
    if (prev >= 0) close(prev);
    if (pipes[1] >= 0) close(pipes[1]);
    prev = pipes[0];
  }
  if (n->background) job_announce(j);
  exit_status = n->background ? 0 : job_wait_for(j);
  interrupts_on();
  (void)flags;
}

static void eval_subshell(redirected_node* n, int flags) {
  bool background = n->kind == n_background;
  redir_expand_targets(n->redirs);
  if (!background && (flags & eval_exit) && !trap_table[0]) {
    redir_apply(n->redirs, 0);
    eval_node(n->command, flags | eval_exit);
    return;
  }
  interrupts_off();
  job* j = job_new(1);
  if (fork_child(j, n, background ? fork_background : fork_foreground) == 0) {
    redir_apply(n->redirs, 0);
    run_in_child(n->command, background ? flags & ~eval_tested : flags);
  }
  if (background) job_announce(j);
  exit_status = background ? 0 : job_wait_for(j);
  interrupts_on();
}

// After a loop body or test: true when the loop must end.
static bool loop_ends() {
  if (!skip_state) return false;
  // Takes one level off the count. With `continue 2` the inner loop goes from 2 to 1 and ends with
  // the state still set; the outer one goes from 1 to 0, clears it and carries on. `break 2` runs
  // the same way, except that the outer loop ends too. A return or errexit ends the loop and stays
  // set.
  if (skip_state == skip_continue && --skip_count <= 0) {
    skip_state = 0;
    return false;
  }
  if (skip_state == skip_break && --skip_count <= 0) skip_state = 0;
  return true;
}

static void eval_loop(binary_node* n, int flags) {
  loop_depth++;
  int status = 0;
  bool until = n->kind == n_until;
  for (;;) {
    eval_node(n->left, (flags & ~eval_exit) | eval_tested);
    if (skip_state) {
      if (loop_ends()) break;
      continue;
    }
    if ((exit_status == 0) == until) break;
    eval_node(n->right, flags & ~eval_exit);
    status = exit_status;
    if (loop_ends()) break;
  }
  loop_depth--;
  exit_status = status;
}

static void eval_for(for_node* n, int flags) {
  arena_mark mark;
  scratch.set_mark(mark);
  arg_list words;
  for (word_node* w = n->words; w; w = w->next) expand_arg(w, &words, exp_split_glob | exp_tilde | exp_record);
  exit_status = 0;
  loop_depth++;
  for (str_list* s = words.head; s; s = s->next) {
    var_set(n->var, s->text, 0);
    eval_node(n->body, flags & ~eval_exit);
    if (loop_ends()) break;
  }
  loop_depth--;
  scratch.pop_mark(mark);
}

// The body to run for a case, or null.
static case_item_node* case_choice(case_node* n) {
  arena_mark mark;
  scratch.set_mark(mark);
  char* subject = expand_single(n->subject, exp_tilde);
  case_item_node* chosen = nullptr;
  for (case_item_node* item = n->items; item && !chosen; item = item->next)
    for (word_node* p = item->patterns; p; p = p->next) {
      if (shell_match(expand_pattern(p), subject)) {
        chosen = item;
        break;
      }
    }
  scratch.pop_mark(mark);
  return chosen;
}

void eval_node(node* n, int flags) {
  for (;;) {
    if (!n) {
      exit_status = 0;
      break;
    }
    // -n: commands are read, not run (an interactive shell ignores it).
    if (options[opt_noexec] == 1 && options[opt_interactive] != 1) break;
    bool errexit = false;
    bool tail = false;
    switch (n->kind) {
      case n_simple:
        errexit = options[opt_errexit] == 1 && !(flags & eval_tested);
        eval_simple(n->as<simple_node>(), flags);
        break;
      case n_pipeline:
        errexit = options[opt_errexit] == 1 && !(flags & eval_tested);
        eval_pipeline(n->as<pipeline_node>(), flags);
        break;
      case n_redirected:
        eval_redirected(n->as<redirected_node>(), flags);
        break;
      case n_subshell:
        // A failing subshell stops the script as a failing command does.
        errexit = options[opt_errexit] == 1 && !(flags & eval_tested);
        eval_subshell(n->as<redirected_node>(), flags);
        break;
      case n_background:
        eval_subshell(n->as<redirected_node>(), flags);
        break;
      case n_and:
      case n_or: {
        binary_node* b = n->as<binary_node>();
        eval_node(b->left, (flags & ~eval_exit) | eval_tested);
        if (skip_state || (exit_status == 0) != (n->kind == n_and)) break;
        n = b->right;
        tail = true;
        break;
      }
      case n_sequence: {
        binary_node* b = n->as<binary_node>();
        eval_node(b->left, flags & ~eval_exit);
        if (skip_state) break;
        n = b->right;
        tail = true;
        break;
      }
      case n_if: {
        if_node* i = n->as<if_node>();
        eval_node(i->test, (flags & ~eval_exit) | eval_tested);
        if (skip_state) break;
        if (exit_status == 0) {
          n = i->then_part;
        } else if (i->else_part) {
          n = i->else_part;
        } else {
          exit_status = 0;
          break;
        }
        tail = true;
        break;
      }
      case n_while:
      case n_until:
        eval_loop(n->as<binary_node>(), flags);
        break;
      case n_for:
        eval_for(n->as<for_node>(), flags);
        break;
      case n_case: {
        // The chosen body sees $? of the command before the case.
        case_item_node* chosen = case_choice(n->as<case_node>());
        if (!chosen) {
          exit_status = 0;
          break;
        }
        n = chosen->body;
        tail = true;
        break;
      }
      case n_function: {
        function_node* f = n->as<function_node>();
        function_define(f->name, f->body);
        exit_status = 0;
        break;
      }
      case n_negation:
        eval_node(n->as<negation_node>()->command, (flags & ~eval_exit) | eval_tested);
        exit_status = !exit_status;
        break;
      default:
        exit_status = 0;
        break;
    }
    if (tail) {
      if (!n) {
        exit_status = 0;
        break;
      }
      continue;
    }
    if (errexit && exit_status != 0) {
      skip_state |= skip_all;
    } else if (pending_signal) {
      run_pending_traps();
    }
    break;
  }
  check_interrupt();
  if (flags & eval_exit) shell_raise(exc_exit);
}

// With exec_last (sh -c), the last command runs in the shell's own
// process when no EXIT trap waits: `sh -c 'cmd'` becomes cmd.
int eval_string(const char* s, int mask, bool exec_last) {
  if (++call_depth > max_call_depth) {
    call_depth--;
    shell_error("eval nesting too deep");
  }
  input_set_string(s);
  int saved_line = token_line;
  int v = catch_jump([&] {
    for (;;) {
      arena_mark mark;
      scratch.set_mark(mark);
      node* n = parse_top_command(false);
      if (n == &end_of_file_node) {
        scratch.pop_mark(mark);
        break;
      }
      int flags = exec_last && !trap_table[0] && input_only_blanks_left() ? eval_exit : 0;
      if (n && options[opt_noexec] != 1) eval_node(n, flags);
      scratch.pop_mark(mark);
      if (skip_state) break;
    }
  });
  input_pop();
  if (v) parser_reset();
  call_depth--;
  token_line = saved_line;
  if (v) pass_on(v);
  skip_state &= mask;
  return skip_state;
}

int command_loop(bool top) {
  static int eof_count;  // ends of input ignored in a row
  for (;;) {
    arena_mark mark;
    scratch.set_mark(mark);
    if (job_control_on) jobs_report_changed();
    node* n = parse_top_command(options[opt_interactive] == 1 && top);
    if (n == &end_of_file_node) {
      scratch.pop_mark(mark);
      // A nested loop ends at the first end of input. The top one may stay for stopped jobs or
      // ignoreeof, but at most 50 times in a row, so a terminal that has gone away cannot keep it
      // spinning. Running a command resets the count.
      if (!top || eof_count >= 50) return 0;
      bool stay = stopped_jobs_check();
      if (!stay && options[opt_ignoreeof] == 1 && options[opt_interactive] == 1) {
        fflush(stdout);
        (void)full_write(2, "\nUse \"exit\" to leave shell.\n", 28);
        stay = true;
      }
      if (!stay) return 0;
      eof_count++;
      continue;
    }
    if (n && options[opt_noexec] != 1) {
      eof_count = 0;
      stopped_warning_age();
      eval_node(n, 0);
    } else if (pending_signal) {
      run_pending_traps();  // a signal trapped at the prompt (Ctrl-C)
    }
    scratch.pop_mark(mark);
    if (skip_state) {
      int s = skip_state;
      skip_state = 0;
      return s & skip_all;
    }
  }
}

// ---- control-flow built-ins

static int loop_count(char** argv) {
  int n = argv[1] ? builtin_number(argv[1]) : 1;
  if (n <= 0) shell_error("Illegal number: %s", argv[1]);
  return n;
}

int break_builtin(int argc, char** argv) {
  (void)argc;
  int n = loop_count(argv);
  // More levels than there are loops means all of them. Outside a loop this makes n zero, and the
  // built-in succeeds without doing anything. The same function serves continue, told apart by the
  // first letter of its name.
  if (n > loop_depth) n = loop_depth;
  if (n > 0) {
    skip_state = argv[0][0] == 'c' ? skip_continue : skip_break;
    skip_count = n;
  }
  return 0;
}

int return_builtin(int argc, char** argv) {
  (void)argc;
  // Without an argument the status of the previous command is passed on, as exit_status has not
  // been touched yet. Setting skip_state does not stop anything by itself; the evaluators notice
  // it once this built-in has returned.
  int status = argv[1] ? builtin_number(argv[1]) : exit_status;
  skip_state = function_depth ? skip_function : skip_file;
  return status;
}

int exit_builtin(int argc, char** argv) {
  (void)argc;
  if (stopped_jobs_check()) return exit_status;  // $? stays for the exit that follows
  if (argv[1]) exit_status = builtin_number(argv[1]) & 255;
  else if (trap_exit_status >= 0) exit_status = trap_exit_status;
  shell_raise(exc_exit);
}

int eval_builtin(int argc, char** argv) {
  if (argc < 2) return 0;
  byte_string joined;
  for (int i = 1; i < argc; i++) {
    if (i > 1) joined.add(' ');
    joined.add(argv[i]);
  }
  // The text lives in the arena: an error in it abandons nothing.
  char* text = scratch.strdup(joined.str());
  joined.release();
  exit_status = 0;
  // The mask takes errexit's skip_all away from what is left behind. The failure is still in
  // exit_status, so the evaluator of the eval command applies errexit in its own setting: `eval
  // false || x` goes on to run x.
  eval_string(text, ~skip_all);
  return exit_status;
}

int exec_builtin(int argc, char** argv) {
  if (argc < 2) return 0;
  options[opt_interactive] = 0;
  options[opt_monitor] = 0;
  options_apply();
  exec_command_path(argv + 1, path_value());
}

// A file that `.` cannot read ends a script; an interactive shell
// reports it and goes on with status 1.
static int dot_refused(const char* format, const char* name) {
  if (options[opt_interactive] != 1) shell_error(format, name);
  shell_warn(format, name);
  return 1;
}

int dot_builtin(int argc, char** argv) {
  if (argc < 2) return 0;
  const char* name = argv[1];
  byte_string found;
  const char* file = name;
  if (!strchr(name, '/')) {
    view entry;
    bool hit = false;
    for (const char* p = path_value(); next_path_entry(p, entry) && !hit;) {
      if (entry.len && entry.ptr[0] == '%') continue;
      candidate_path(found, entry, name);
      struct stat st;
      hit = stat(found.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    if (!hit) {
      found.release();
      return dot_refused("%s: not found", name);
    }
    file = scratch.strdup(found.str());
    found.release();
  }
  if (++call_depth > max_call_depth) {
    call_depth--;
    shell_error("%s: nesting too deep", name);
  }
  if (input_open_file(file, input_push_new | input_missing_ok) < 0) {
    call_depth--;
    return dot_refused("can't open '%s'", file);
  }
  positional_params saved = params;
  bool new_params = argc > 2;
  if (new_params) {
    params.on_heap = false;
    params_set(argv + 2);
  }
  const char* saved_file = command_file_name;
  command_file_name = file;
  int saved_line = token_line;
  guarded(
      [] {
        exit_status = 0;
        command_loop(false);
      },
      [&] {
        input_pop();
        call_depth--;
        command_file_name = saved_file;
        token_line = saved_line;
        if (new_params) {
          params_free(params);
          params = saved;
        }
      });
  skip_state &= ~skip_file;
  return exit_status;
}
