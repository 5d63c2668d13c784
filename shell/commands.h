// commands.cpp: the command table (functions, built-ins and programs
// found, by name), the command search and exec along PATH; hash, type,
// command -v/-V.
#pragma once
#include <stdint.h>
#include "core/text.h"
#include "core/view.h"
#include "shell/tree.h"

// A function's body, copied into one heap block with everything it
// points to.
struct function_block {
  int refs;  // calls in progress; the table's own reference is 0
  node* body;
};
void function_define(const char* name, node* body);
bool function_unset(const char* name);  // false when NAME is no function
// Drops a reference of a call; frees an unset function's last one.
void function_release(function_block* f);

enum command_kind : uint8_t { cmd_program, cmd_function, cmd_builtin };
struct builtin;
struct command_found {
  uint8_t kind;
  int index;  // a program's PATH entry; -1 for a name with a slash
  function_block* func;
  const builtin* bi;
};
enum { report_missing = 1, skip_functions = 2 };
// Looks NAME up: functions (unless skip_functions), built-ins, programs
// along PATH (remembered when PATH is the variable's); false when it is
// none, reported with report_missing.
bool command_find(const char* name, command_found& found, int actions, const char* path);
void commands_path_changed();
void commands_cd_changed();

// The next PATH entry from path: its text and length; false at the end.
bool next_path_entry(const char*& path, view& entry);
// The file name of NAME in a PATH entry.
void candidate_path(byte_string& b, view entry, const char* name);
// The search path of `command -p`: where the system's utilities are.
inline constexpr char standard_path[] = "/sbin:/usr/sbin:/bin:/usr/bin";
[[noreturn]] void exec_command_path(char** argv, const char* path);

int hash_builtin(int argc, char** argv);
int type_builtin(int argc, char** argv);
int command_builtin(int argc, char** argv);
