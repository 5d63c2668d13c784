// Variables, positional parameters and options, with the built-ins that
// manage them: set, export, readonly, unset, local, shift, getopts.
#include <stdlib.h>
#include <string.h>
#include "core/applets.h"
#include "shell/builtins.h"
#include "shell/commands.h"
#include "shell/eval.h"
#include "shell/jobs.h"
#include "shell/lexer.h"
#include "shell/traps.h"
#include "shell/vars.h"

// Keeps shell variables in 64 hash chains, each record holding one "name=value" string whose flags
// say who owns the storage. var_set builds such a string and hands it to var_set_string, which
// swaps it in with interrupts off and first tells the variable's hook. local_builtin pushes the
// old text and flags on local_vars, and locals_restore pops them back. The options array and the
// positional parameters live here too; params also holds the getopts position, which assigning
// OPTIND, shift and new parameters all reset.
enum { var_chains = 64 };
static variable* var_table[var_chains];
positional_params params;
const char* arg0;
char options[option_count];
local_record* local_vars;

static void optind_hook(const char* value);
static void path_hook(const char*) { commands_path_changed(); }

static char ifs_text[] = "IFS= \t\n";
static char path_text[] = "PATH=/sbin:/usr/sbin:/bin:/usr/bin";
static char ps1_text[] = "PS1=$ ";
static char ps2_text[] = "PS2=> ";
static char ps4_text[] = "PS4=+ ";
static char optind_text[] = "OPTIND=1";
// The order matters: path_value reads element 1 directly. Records and first texts are static
// storage, so the two fixed flags keep them from being passed to free.
static variable special_vars[] = {
    {nullptr, var_fixed_record | var_fixed_text, ifs_text, nullptr},
    {nullptr, var_fixed_record | var_fixed_text, path_text, path_hook},
    {nullptr, var_fixed_record | var_fixed_text, ps1_text, nullptr},
    {nullptr, var_fixed_record | var_fixed_text, ps2_text, nullptr},
    {nullptr, var_fixed_record | var_fixed_text, ps4_text, nullptr},
    {nullptr, var_fixed_record | var_fixed_text, optind_text, optind_hook},
};

// The result points into text and is not terminated: "PATH=/bin" gives a view of length 4. It
// lasts only as long as text does.
view name_of(const char* text) {
  size_t n = 0;
  while (text[n] && text[n] != '=') n++;
  return {text, n};
}

// FNV-1a: short names such as i, j, x1, x2 spread over the chains.
static unsigned hash_name(view name) {
  uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ (unsigned char)c) * 16777619u;
  return h % var_chains;
}

// Whether the variable's text ("name=value" or "name") has this name.
// (Names are short: a loop beats a call of memcmp.)
static bool has_name(const char* text, view name) {
  for (size_t i = 0; i < name.len; i++)
    if (text[i] != name.ptr[i]) return false;
  // The name must end here as well, or "PATH" would match "PATHX=1".
  return text[name.len] == '=' || !text[name.len];
}

// Returns the address of the link leading to the record, or of the null link ending the chain.
// Callers can therefore insert or unlink through it without tracking the previous record.
static variable** var_slot(view name) {
  variable** slot = &var_table[hash_name(name)];
  while (*slot && !has_name((*slot)->text, name)) slot = &(*slot)->next;
  return slot;
}

variable* var_find(view name) { return *var_slot(name); }

const char* var_value(view name) {
  // The assignments of the command being run come first: `IFS= read`
  // reads with the IFS given to it.
  const char* assigned = nullptr;
  // The loop runs on after a match, so the last assignment of the name in the list wins.
  for (str_list* a = assignment_env; a; a = a->next)
    if (strncmp(a->text, name.ptr, name.len) == 0 && a->text[name.len] == '=') assigned = a->text + name.len + 1;
  if (assigned) return assigned;
  variable* v = var_find(name);
  // The pointer returned lies inside the variable's own text and goes stale once the variable is
  // set or unset.
  return v && !(v->flags & var_unset) ? v->text + name.len + 1 : nullptr;
}

const char* path_value() {
  // No lookup is needed because PATH's record is never freed, even by unset. The 5 skips "PATH=".
  const variable& v = special_vars[1];
  return v.flags & var_unset ? "" : v.text + 5;
}

void vars_init(char** env) {
  // Index 4 is the '$' just after "PS1=", so root gets "# " as the default prompt.
  if (geteuid() == 0) ps1_text[4] = '#';
  // This must run once only: a second call would find each record already in its chain and link it
  // to itself. It comes before the import so that inherited values land in these records and reach
  // their hooks.
  for (variable& v : special_vars) {
    variable** slot = var_slot(name_of(v.text));
    v.next = *slot;
    *slot = &v;
  }
  // IFS is never taken from the environment: a script splits words as
  // it was written to, whatever its caller left there.
  for (char** e = env; *e; e++)
    if (strchr(*e, '=') && is_assignment_word(*e) && strncmp(*e, "IFS=", 4) != 0)
      var_set_string(*e, var_export | var_fixed_text);
}

// With var_take_text the block belongs to the table, and it is freed here if the variable turns
// out to be read-only. With var_check_only that refusal still happens, but nothing is changed.
void var_set_string(char* text, int flags) {
  if (options[opt_allexport]) flags |= var_export;
  view name = name_of(text);
  interrupts_off();
  variable** slot = var_slot(name);
  variable* v = *slot;
  if (v) {
    if (v->flags & var_readonly) {
      shell_warn("%.*s: is read only", (int)name.len, name.ptr);
      if (flags & var_take_text) free(text);
      interrupts_on();
      shell_raise(exc_error);
    }
    if (flags & var_check_only) {
      interrupts_on();
      return;
    }
    // The hook runs before the text is swapped, so it must use the value passed to it; a lookup
    // would still give the old one.
    if (v->hook && !(flags & var_no_hook)) {
      const char* eq = strchr(text, '=');
      v->hook(eq ? eq + 1 : nullptr);
    }
    if (!(v->flags & (var_fixed_text | var_arena_text))) free(v->text);
    // Export, read-only and fixed-record flags carry over, so assigning to an exported variable
    // keeps it exported. The flags masked out describe the old text and must not be applied to the
    // new one.
    flags |= v->flags & ~(var_fixed_text | var_arena_text | var_unset | var_take_text);
  } else {
    if (flags & var_check_only) {
      interrupts_on();
      return;
    }
    v = (variable*)shell_zalloc(sizeof(variable));
    v->next = *slot;
    *slot = v;
  }
  // Without a flag that settles ownership, the caller keeps its string and the table stores a
  // copy.
  if (!(flags & (var_fixed_text | var_arena_text | var_take_text))) text = shell_strdup(text);
  v->text = text;
  v->flags = flags & ~(var_take_text | var_no_hook | var_check_only);
  interrupts_on();
}

void var_set(view name, const char* value, int flags) {
  size_t n = name.len;
  if (!is_name(name)) shell_error("%.*s: bad variable name", (int)n, name.ptr);
  size_t vlen = value ? strlen(value) : 0;
  // The 2 extra bytes are for '=' and the terminator: "A" with "xy" takes 5 bytes, "A=xy" and the
  // null.
  char* text = (char*)shell_malloc(n + vlen + 2);
  memcpy(text, name.ptr, n);
  if (value) {
    text[n] = '=';
    memcpy(text + n + 1, value, vlen + 1);
  } else {
    text[n] = 0;
    // A null value still makes a record, holding the bare name, so flags such as export can wait
    // there for a later assignment.
    flags |= var_unset;
  }
  var_set_string(text, flags | var_take_text);
}

int unset_variable(view name) {
  variable** slot = var_slot(name);
  variable* v = *slot;
  if (!v) return 2;
  if (v->flags & var_readonly) return 1;
  if (v->flags & var_unset) return 0;
  // A local record may still refer to the record: it stays until the
  // function returns, unset.
  bool kept = v->flags & var_fixed_record;
  for (local_record* l = local_vars; l && !kept; l = l->next) kept = l->var == v;
  interrupts_off();
  // The hook sees null for an unset variable; for OPTIND that means going back to 1.
  if (v->hook) v->hook(nullptr);
  if (kept) {
    // The bare name is copied before the old text is freed, because name may itself point into
    // that text, as it does when locals_restore calls.
    size_t n = name.len;
    char* bare = (char*)shell_malloc(n + 1);
    memcpy(bare, v->text, n);
    bare[n] = 0;
    if (!(v->flags & (var_fixed_text | var_arena_text))) free(v->text);
    v->text = bare;
    v->flags = (v->flags & ~(var_export | var_fixed_text | var_arena_text)) | var_unset;
  } else {
    if (!(v->flags & (var_fixed_text | var_arena_text))) free(v->text);
    *slot = v->next;
    free(v);
  }
  interrupts_on();
  return 0;
}

// Lists variables that are exported and also set. The entries are the variables' own texts, not
// copies, so the array is good only until one of them changes. Both passes must use the same test,
// since the first sizes the array for the second.
char** var_environment() {
  int count = 0;
  for (variable* chain : var_table)
    for (variable* v = chain; v; v = v->next)
      if ((v->flags & (var_export | var_unset)) == var_export) count++;
  char** env = scratch.make<char*>((size_t)count + 1);
  int i = 0;
  for (variable* chain : var_table)
    for (variable* v = chain; v; v = v->next)
      if ((v->flags & (var_export | var_unset)) == var_export) env[i++] = v->text;
  return env;
}

static int compare_names(const void* a, const void* b) {
  const char* x = *(const char* const*)a;
  const char* y = *(const char* const*)b;
  for (;; x++, y++) {
    // Treating '=' as the end of the name puts "A=1" before "A1=2"; comparing whole strings would
    // reverse them, as '1' sorts below '='.
    int cx = *x == '=' ? 0 : (unsigned char)*x, cy = *y == '=' ? 0 : (unsigned char)*y;
    if (cx != cy || !cx) return cx - cy;
  }
}

// Selects variables with all the on flags and none of the off flags. With off 0, as export and
// readonly call it, unset variables are listed too, as bare names.
void var_list_print(const char* prefix, int on, int off) {
  growable_array<char*> list;
  for (variable* chain : var_table)
    for (variable* v = chain; v; v = v->next)
      if ((v->flags & (on | off)) == on) list.push(v->text);
  qsort(list.items, list.size(), sizeof(char*), compare_names);
  for (char* t : list) {
    const char* eq = strchr(t, '=');
    fputs(prefix, stdout);
    if (*prefix) putchar(' ');
    if (!eq) {
      printf("%s\n", t);
      continue;
    }
    fwrite(t, 1, (size_t)(eq - t + 1), stdout);
    char* quoted = quote_shell_alloc(eq + 1);
    printf("%s\n", quoted);
    free(quoted);
  }
  list.release();
}

// ---- positional parameters

void params_free(positional_params& p) {
  if (p.on_heap) free(p.values);
}

// The array and the texts it points to are one heap block.
void params_set(char** args) {
  int n = 0;
  size_t bytes = 0;
  for (; args[n]; n++) bytes += strlen(args[n]) + 1;
  size_t table = sizeof(char*) * ((size_t)n + 1);
  // For "a" and "bc" with 8-byte pointers this is 3 * 8 bytes of table, null included, plus 2 + 3
  // bytes of text. The new block is filled before the old one is freed, so args may point into the
  // current parameters.
  char** values = (char**)shell_malloc(table + bytes);
  char* text = (char*)values + table;
  for (int i = 0; i < n; i++) {
    size_t len = strlen(args[i]) + 1;
    values[i] = (char*)memcpy(text, args[i], len);
    text += len;
  }
  values[n] = nullptr;
  interrupts_off();
  params_free(params);
  params.count = n;
  params.values = values;
  params.on_heap = true;
  params.opt_index = 1;
  params.opt_offset = -1;
  interrupts_on();
}

// An assignment to OPTIND restarts getopts at that argument and drops any position inside a
// cluster of letters.
static void optind_hook(const char* value) {
  params.opt_index = value ? builtin_number(value) : 1;
  params.opt_offset = -1;
}

// ---- options

static const char option_letters_table[] = "efIimnsxvCabu";
static constexpr char option_names[opt_pipefail + 1][12] = {
    "errexit", "noglob", "ignoreeof", "interactive", "monitor", "noexec", "stdin",
    "xtrace",  "verbose", "noclobber", "allexport",  "notify",  "nounset", "vi", "pipefail"};

// Goes from the last letter to the first, so errexit and xtrace together give "xe".
void option_letters(text& out) {
  for (int i = opt_vi - 1; i >= 0; i--)
    if (options[i] == 1) out.add(option_letters_table[i]);
}

// With plus, prints commands that would set the same options again; otherwise a table of on and
// off.
static void list_options(bool plus) {
  for (int i = 0; i < option_count; i++) {
    if (plus) printf("set %co %s\n", options[i] == 1 ? '-' : '+', option_names[i]);
    else printf("%-16s%s\n", option_names[i], options[i] == 1 ? "on" : "off");
  }
}

// Parses option arguments; returns 1 after an unknown -o name. On the
// shell's command line, -c and -l/--login are noted and the rest left.
int options_parse(char** argv, bool command_line, char*** rest, bool* command_string, bool* login) {
  // Options are stored as they are met, so those ahead of a bad one stay changed. The caller has
  // to run options_apply afterwards for them to take full effect.
  char** arg = argv;
  int status = 0;
  for (; *arg; arg++) {
    char* a = *arg;
    if (a[0] != '-' && a[0] != '+') break;
    char on = a[0] == '-';
    if (on && a[1] == '-' && !a[2]) {
      arg++;
      if (!*arg && !command_line) {
        static char* none[] = {nullptr};
        *rest = none;
        return -1;  // "--" last: the parameters become empty
      }
      break;
    }
    // A lone "-" or "+" ends the options and, for set, also turns off verbose and xtrace.
    if (!a[1]) {
      if (!command_line) options[opt_verbose] = options[opt_xtrace] = 0;
      arg++;
      break;
    }
    if (command_line && strcmp(a, "--login") == 0) {
      *login = true;
      continue;
    }
    for (const char* p = a + 1; *p; p++) {
      char c = *p;
      if (command_line && c == 'c') {
        *command_string = true;
        continue;
      }
      if (command_line && c == 'l') {
        *login = true;
        continue;
      }
      if (c == 'o') {
        // The name is the next argument, while p stays in the current cluster: "-eo noglob" sets
        // errexit and then noglob. Advancing arg keeps the outer loop from reading the name as an
        // argument of its own.
        char* name = arg[1];
        if (!name) {
          list_options(!on);
          continue;
        }
        arg++;
        int i = 0;
        while (i < option_count && strcmp(option_names[i], name) != 0) i++;
        // An unknown name only warns and parsing goes on, whereas an unknown letter raises a shell
        // error.
        if (i == option_count) {
          shell_warn("illegal option %co %s", on ? '-' : '+', name);
          status = 1;
          continue;
        }
        options[i] = on;
        continue;
      }
      const char* hit = strchr(option_letters_table, c);
      if (!hit || !c) shell_error("illegal option %c%c", on ? '-' : '+', c);
      options[hit - option_letters_table] = on;
    }
  }
  *rest = arg;
  return status;
}

static bool was_interactive;
static bool banner_shown;

void options_apply() {
  // Dispositions are redone only when the interactive state changes, so this can be called after
  // every change of options.
  if (options[opt_interactive] != was_interactive) {
    was_interactive = options[opt_interactive];
    signal_set_disposition(SIGINT);
    signal_set_disposition(SIGQUIT);
    signal_set_disposition(SIGTERM);
    if (was_interactive && !banner_shown) {
      banner_shown = true;
      // One write of a constant: no formatting code for the idle shell.
      static constexpr char banner[] =
          "\n\n" TESSERA_VERSION " built-in shell (ash)\n"
          "Enter 'help' for a list of built-in commands.\n\n";
      // Buffered output goes first, since the banner bypasses stdio.
      fflush(stdout);
      (void)full_write(2, banner, sizeof banner - 1);
    }
  }
  job_control_set(options[opt_monitor] == 1);
  options[opt_vi] = 0;
}

// ---- built-ins

int set_builtin(int argc, char** argv) {
  if (argc == 1) {
    var_list_print("", 0, var_unset);
    return 0;
  }
  char** rest;
  // The null pointers are never written through, because -c and -l are recognised only on the
  // command line.
  int status = options_parse(argv + 1, false, &rest, nullptr, nullptr);
  // Applied before status is looked at, as some options may have changed even when a later name
  // was unknown.
  options_apply();
  if (status < 0) {
    static char* none[] = {nullptr};
    params_set(none);
    return 0;
  }
  if (status) return status;
  if (rest != argv + 1 || *rest) {
    // Parameters change only when arguments remain or "--" was given.
    bool dashdash = rest > argv + 1 && strcmp(rest[-1], "--") == 0;
    // "set -x" leaves the parameters alone, while "set -x a b" replaces them with a and b.
    if (*rest || dashdash) params_set(rest);
  }
  return 0;
}

int export_builtin(int argc, char** argv) {
  (void)argc;
  // Serves both export and readonly; the first letter of the command name picks the flag.
  int flag = argv[0][0] == 'r' ? var_readonly : var_export;
  builtin_argv = argv + 1;
  bool print = false;
  while (int c = builtin_next_option("p")) print |= c == 'p';
  char** arg = builtin_argv;
  if (print || !*arg) {
    var_list_print(argv[0], flag, 0);
    return 0;
  }
  for (; *arg; arg++) {
    char* eq = strchr(*arg, '=');
    if (eq) {
      var_set(view{*arg, (size_t)(eq - *arg)}, eq + 1, flag);
      continue;
    }
    variable* v = var_find(*arg);
    if (v && is_valid_name(*arg)) {
      // Only the flag is added: the text stays and no hook runs.
      v->flags |= flag;
    } else {
      // Creates an unset record that carries the flag, so a later plain assignment is exported. A
      // bad name ends in var_set's error.
      var_set(*arg, nullptr, flag);
    }
  }
  return 0;
}

// Removes the function of a name; true when there was one.
bool function_unset(const char* name);

int unset_builtin(int argc, char** argv) {
  (void)argc;
  builtin_argv = argv + 1;
  int which = 0;
  while (int c = builtin_next_option("fv")) which = c;
  int status = 0;
  for (char** arg = builtin_argv; *arg; arg++) {
    if (which == 'f') {
      function_unset(*arg);
      continue;
    }
    int r = unset_variable(name_of(*arg));
    if (r == 1) {
      shell_warn("%s: is read only", *arg);
      status = 1;
    }
    // With neither -f nor -v, a name that is no variable is tried as a function; finding neither
    // is not a failure.
    if (r == 2 && which != 'v') function_unset(*arg);
  }
  return status;
}

int local_builtin(int argc, char** argv) {
  (void)argc;
  for (char** arg = argv + 1; *arg; arg++) {
    local_record* l = (local_record*)shell_zalloc(sizeof(local_record));
    if (strcmp(*arg, "-") == 0) {
      l->text = (char*)shell_malloc(option_count);
      memcpy(l->text, options, option_count);
    } else {
      // The name is what comes before an '='.
      char* eq = strchr(*arg, '=');
      view name = name_of(*arg);
      if (!is_name(name)) {
        free(l);
        shell_error("%.*s: bad variable name", (int)name.len, name.ptr);
      }
      variable* v = var_find(name);
      if (!v) {
        var_set(name, eq ? eq + 1 : nullptr, 0);
        v = var_find(name);
        // var_unset in the saved flags tells locals_restore to unset the variable instead of
        // putting a text back.
        l->flags = var_unset;
      } else {
        // Flags are saved before var_fixed_text is added, so restoring them also gives back the
        // ownership of the old text. Without that added flag, the next assignment would free the
        // text saved here. A plain "local x" keeps showing the outer value.
        l->flags = v->flags;
        l->text = v->text;
        // The saved text is the record's now: the variable gets its own.
        v->flags |= var_fixed_text;
        if (eq) var_set(name, eq + 1, 0);
      }
      l->var = v;
    }
    interrupts_off();
    l->next = local_vars;
    local_vars = l;
    interrupts_on();
  }
  return 0;
}

// Undoes the local records made after stop, newest first.
void locals_restore(local_record* stop) {
  // stop must be null or a record still on the list, normally the head noted before the function
  // ran.
  while (local_vars != stop) {
    local_record* l = local_vars;
    interrupts_off();
    // The record leaves the list first; otherwise unset_variable would find it and keep the
    // variable's record for its sake.
    local_vars = l->next;
    if (!l->var) {
      memcpy(options, l->text, option_count);
      free(l->text);
      options_apply();
    } else if (l->flags & var_unset) {
      variable* v = l->var;
      // A variable made read-only inside the function would otherwise refuse to be unset.
      v->flags &= ~var_readonly;
      unset_variable(name_of(v->text));
    } else {
      variable* v = l->var;
      // If the function never assigned the variable, its text is still the saved one and
      // var_fixed_text prevents the free.
      if (!(v->flags & (var_fixed_text | var_arena_text))) free(v->text);
      v->text = l->text;
      v->flags = l->flags;
      if (v->hook) v->hook(var_text_value(v));
    }
    free(l);
    interrupts_on();
  }
}

int shift_builtin(int argc, char** argv) {
  int n = argc > 1 ? builtin_number(argv[1]) : 1;
  // Too many is the command's failure, not the script's end.
  if (n > params.count) {
    shell_warn("can't shift that many");
    return 1;
  }
  interrupts_off();
  // The + 1 moves the closing null too: shifting 3 parameters by 1 moves 3 pointers. The texts
  // stay put, and values still points to the start of the block, as free requires.
  memmove(params.values, params.values + n, sizeof(char*) * (size_t)(params.count - n + 1));
  params.count -= n;
  params.opt_index = 1;
  params.opt_offset = -1;
  interrupts_on();
  return 0;
}

int getopts_builtin(int argc, char** argv) {
  if (argc < 3) shell_error("usage: getopts optstring var [arg]");
  const char* optstring = argv[1];
  const char* name = argv[2];
  char** args = argc > 3 ? argv + 3 : params.values;
  int count = argc > 3 ? argc - 3 : params.count;
  // The index may be stale because the arguments can differ between calls; count + 1 is valid and
  // means all were used.
  if (params.opt_index > count + 1 || params.opt_index < 1) {
    params.opt_index = 1;
    params.opt_offset = -1;
  }
  int index = params.opt_index;
  const char* p = nullptr;
  char result = '?';
  text_buffer<2> optarg_text;
  bool optarg_set = false;
  bool done = false;
  // Resumes inside a cluster. The index is already past that word, hence index - 2: after 'a' of
  // "-ab" the index is 2 and the offset 2, which points at 'b' in the first argument. The length
  // check covers a word that has changed since.
  if (params.opt_offset > 0 && index - 2 >= 0 && index - 2 < count &&
      (size_t)params.opt_offset < strlen(args[index - 2]))
    p = args[index - 2] + params.opt_offset;
  if (!p) {
    const char* a = index <= count ? args[index - 1] : nullptr;
    if (!a || a[0] != '-' || !a[1]) {
      done = true;
    } else if (strcmp(a, "--") == 0) {
      index++;
      done = true;
    } else {
      p = a + 1;
      index++;
    }
  }
  int status = 0;
  const char* value = nullptr;
  if (done) {
    status = 1;
    params.opt_offset = -1;
  } else {
    char c = *p++;
    const char* letter_at = strchr(optstring[0] == ':' ? optstring + 1 : optstring, c);
    bool quiet = optstring[0] == ':';
    // A ':' in optstring marks an argument and is not a letter, so "-:" is refused although strchr
    // finds it.
    if (!letter_at || c == ':') {
      if (quiet) {
        optarg_text.add(c);
        value = optarg_text.c_str();
        optarg_set = true;
      } else {
        fflush(stdout);
        fprintf(stderr, "Illegal option -%c\n", c);
        optarg_set = true;
      }
      result = '?';
    } else if (letter_at[1] == ':') {
      // The argument is the rest of the word, as in "-ofile", or else the next word. Setting p to
      // "" marks the word as used up, so no offset is kept.
      if (*p) {
        value = p;
        p = "";
      } else if (index <= count) {
        value = args[index - 1];
        index++;
      } else if (quiet) {
        optarg_text.add(c);
        value = optarg_text.c_str();
        result = ':';
        c = 0;
      } else {
        fflush(stdout);
        fprintf(stderr, "No arg for -%c option\n", c);
        c = 0;
      }
      if (c) result = c;
      optarg_set = true;
    } else {
      result = c;
      value = "";
      optarg_set = true;
    }
    // p is subtracted only while letters remain, when it surely points into args[index - 2].
    params.opt_offset = *p ? (int)(p - args[index - 2]) : -1;
  }
  params.opt_index = index;
  char letter[2] = {result, 0};
  // A failed assignment starts the next call over.
  if (catch_jump([&] {
        if (optarg_set) {
          if (value) var_set("OPTARG", value, 0);
          else unset_variable("OPTARG");
        }
        text_buffer<16> number;
        number.addf("%d", index);
        // The hook would reset opt_offset and lose the place inside a cluster.
        var_set("OPTIND", number.c_str(), var_no_hook);
        var_set(name_of(name), letter, 0);
      })) {
    params.opt_index = 1;
    params.opt_offset = -1;
    shell_raise(exc_error);
  }
  return status;
}
