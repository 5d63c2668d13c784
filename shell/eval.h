// eval.cpp: evaluation of trees and strings, the command loop, and the
// control-flow built-ins.
#pragma once
#include "shell/expand.h"

enum { eval_exit = 1, eval_tested = 2 };
enum {
  skip_break = 1,
  skip_continue = 2,
  skip_function = 4,
  skip_file = 8,
  skip_all = 0x10,
};
extern int exit_status;
extern int command_line;  // line of the simple command being run ($LINENO)
extern int skip_state, skip_count, loop_depth, function_depth;
extern const char* command_file_name;
extern str_list* assignment_env;
void eval_node(node* n, int flags);
int eval_string(const char* s, int mask, bool exec_last = false);
int command_loop(bool top);
[[noreturn]] void shell_exit();

// A command substitution that is one call of echo, true, false or :
// with words that expand quietly runs in the shell itself, its output
// written to fd (a pipe): quiet_substitution gives that built-in, or null
// when it may not, and substitute_in_shell runs it with its words
// expanded (the caller sets the word being built aside). That returns -1
// when it did not run (the output would not fit), else 0, or 1 when the
// built-in raised the shell's exception; *status is its status.
struct builtin;
const builtin* quiet_substitution(node* tree);
int substitute_in_shell(node* tree, const builtin* b, int fd, int* status);

int break_builtin(int argc, char** argv);
int return_builtin(int argc, char** argv);
int exit_builtin(int argc, char** argv);
int eval_builtin(int argc, char** argv);
int exec_builtin(int argc, char** argv);
int dot_builtin(int argc, char** argv);
