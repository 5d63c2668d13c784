// vars.cpp: variables, positional parameters, options; set, export,
// readonly, unset, local, shift, getopts.
#pragma once
#include <string.h>
#include "core/text.h"
#include "core/view.h"
#include "shell/extras.h"

enum var_flags : int {
  var_export = 0x1,
  var_readonly = 0x2,
  var_fixed_record = 0x4,
  var_fixed_text = 0x8,
  var_arena_text = 0x10,
  var_unset = 0x20,
  var_no_hook = 0x40,
  var_check_only = 0x80,
  var_take_text = 0x100,
};
struct variable {
  variable* next;
  int flags;
  char* text;  // "name=value", or "name" while unset
  void (*hook)(const char* value);
};
void vars_init(char** environ);
// Names are views of the name alone: name_of(text) is the name of a
// "name=value" text (or of a bare name).
view name_of(const char* text);
variable* var_find(view name);
// Sets NAME to VALUE (unset with null); a bad name or a read-only
// variable is the shell's error.
void var_set(view name, const char* value, int flags);
// Takes "name=value" (with var_take_text, the block itself).
void var_set_string(char* text, int flags);
// The value, or null when NAME is unset; the assignments of the command
// being run come first.
const char* var_value(view name);
// 0 unset, 1 read-only, 2 no such variable.
int unset_variable(view name);

char** var_environment();
void var_list_print(const char* prefix, int on, int off);
inline const char* var_text_value(const variable* v) {
  const char* eq = strchr(v->text, '=');
  return eq ? eq + 1 : nullptr;
}

struct local_record {
  local_record* next;
  variable* var;  // null for "local -"
  int flags;
  char* text;     // saved text, or the saved option flags for "local -"
};
extern local_record* local_vars;
void locals_restore(local_record* stop);

struct positional_params {
  int count;
  char** values;
  bool on_heap;  // values is one heap block, with the texts it points to
  int opt_index, opt_offset;  // getopts state
};
extern positional_params params;
extern const char* arg0;  // $0
void params_set(char** args);
void params_free(positional_params& p);

enum option_index {
  opt_errexit,
  opt_noglob,
  opt_ignoreeof,
  opt_interactive,
  opt_monitor,
  opt_noexec,
  opt_stdin,
  opt_xtrace,
  opt_verbose,
  opt_noclobber,
  opt_allexport,
  opt_notify,
  opt_nounset,
  opt_vi,
  opt_pipefail,  // no letter; only with sh_extras
  option_count = opt_pipefail + sh_extras,
};
extern char options[option_count];
int options_parse(char** argv, bool command_line, char*** rest, bool* command_string, bool* login);
void options_apply();
void option_letters(text& out);

const char* path_value();  // PATH, or the default path

int set_builtin(int argc, char** argv);
int export_builtin(int argc, char** argv);
int unset_builtin(int argc, char** argv);
int local_builtin(int argc, char** argv);
int shift_builtin(int argc, char** argv);
int getopts_builtin(int argc, char** argv);
