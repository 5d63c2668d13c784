// The shell's shared declarations: memory and errors, input, the parse
// tree, expansion, redirections, jobs and traps, variables and options,
// evaluation. Each topic's code is in the file named in its heading.
#pragma once
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <sys/types.h>
#include "core/arena.h"
#include "core/growable.h"
#include "core/tessera.h"

// The build option TESSERA_SH_EXTRAS (default on): arithmetic expansion,
// `command`, aliases, pipefail and $LINENO. Off, the shell has none of them.
#ifndef TESSERA_SH_EXTRAS
#define TESSERA_SH_EXTRAS 1
#endif
inline constexpr bool sh_extras = TESSERA_SH_EXTRAS;

// ---- memory.cpp: the scratch arena, errors, interrupts

extern arena scratch;  // whatever lives until the current command ends

// Kinds of the non-local exits.
enum exception_kind : int {
  exc_interrupt = 0,
  exc_error = 1,
  exc_exec = 3,
  exc_exit = 4,
};

// The innermost handler; fatal_exit of the core jumps there too
// (die_jump), so a dying applet entry or wrapper becomes a shell error.
// setjmp gives 256 + kind for a raise, die_exit_code for fatal_exit.
extern jmp_buf* handler;
extern int exception;  // kind of the exception being handled
void set_handler(jmp_buf* h);
// The kind of a setjmp result of the handler.
int exception_of(int jump_value);

[[noreturn]] void shell_raise(int kind);
[[noreturn]] void shell_error(const char* fmt, ...) TESSERA_PRINTF(1, 2);
[[noreturn]] void shell_error_kind(int kind, const char* fmt, ...) TESSERA_PRINTF(2, 3);
void shell_warn(const char* fmt, ...) TESSERA_PRINTF(1, 2);
void shell_vwarn(const char* fmt, va_list ap);
// The "$0: [file: ][line N: ]" prefix of the shell's messages.
void message_prefix(text& out);
[[noreturn]] void syntax_error(const char* message);
// Flushes standard output and error, when they hold anything: most
// commands write nothing, and fflush takes the stream's lock.
inline void flush_standard() {
  if (__fpending(stdout)) fflush(stdout);
  if (__fpending(stderr)) fflush(stderr);
}

// Deferred interrupts. Signal handlers only set flags; the interrupt is
// raised here, in normal code.
extern int interrupts_deferred;
extern volatile sig_atomic_t interrupt_pending;
inline void interrupts_off() { interrupts_deferred++; }
void interrupts_on();
void interrupts_force_on();
// Raises a pending interrupt now, when interrupts are not deferred.
void check_interrupt();
[[noreturn]] void shell_raise_interrupt();

void* shell_malloc(size_t n);
void* shell_zalloc(size_t n);
void* shell_realloc(void* p, size_t n);
char* shell_strdup(const char* s);
void shell_free(void* p);

// ---- input.cpp: the stack of input sources

enum : int { end_of_input = -129 };
struct input_source;
extern input_source* input;
extern int input_line;  // line number of the current source
// The bytes of the current source that input_next_char hands out without
// a check: at most to the end of the current line, none while pushed-back
// characters wait.
struct input_window {
  const char* next;
  const char* stop;
};
extern input_window* input_bytes;
extern int input_last_char;  // for input_unget_char
[[gnu::noinline]] int input_next_slow();
[[gnu::always_inline]] inline int input_next_char() {
  input_window* w = input_bytes;
  if (w->next < w->stop) return input_last_char = (unsigned char)*w->next++;
  return input_next_slow();
}
// The bytes input_next_char would hand out next, all of one line; the
// caller takes n of them with input_take.
inline view input_peek() { return {input_bytes->next, (size_t)(input_bytes->stop - input_bytes->next)}; }
inline void input_take(size_t n) {
  input_bytes->next += n;
  input_last_char = (unsigned char)input_bytes->next[-1];
}
// The next byte with line continuations (a backslash and a newline) taken
// out, as the shell's grammar reads them everywhere but inside single
// quotes, comments and literal here-documents.
int input_next_joined();
// One level: the character just read comes again (also the end of input).
void input_unget_char();
// A string pushed back in front of the current input (a here-document
// delimiter that was not one).
void input_push_back(view text);
enum { input_missing_ok = 1, input_push_new = 2 };
int input_open_file(const char* name, int flags);
void input_set_fd(int fd, bool push_new);
void input_set_string(const char* s);
// An alias's text read in front of the current input; popped when read to
// its end (or with the source under it), calling on_pop(arg).
void input_push_alias(const char* text, void (*on_pop)(void*), void* arg);
void input_pop();
void input_pop_all();
void input_discard_line();
// A string source with nothing but blanks and newlines left.
bool input_only_blanks_left();
int input_fd();
bool input_uses_fd(int fd);
// The sources reading from descriptor from read from to instead.
void input_move_fd(int from, int to);
void input_set_bottom_fd(int fd);
extern bool prompt_enabled;
extern int prompt_select;  // 0 none, 1 PS1, 2 PS2

// ---- parse tree (lexer.cpp, parser.cpp)

// Bytes of the word encoding.
enum : unsigned char {
  mark_escape = 0x81,
  mark_var = 0x82,
  mark_var_end = 0x83,
  mark_cmdsubst = 0x84,
  mark_cmdsubst_dq = 0x85,
  mark_arith = 0x86,      // $((: then 'q' inside double quotes or 'u', the expression
  mark_arith_end = 0x87,  // the )) of $((
  mark_quote = 0x88,
};
inline bool is_mark(unsigned char c) { return c >= 0x81 && c <= 0x88; }

// Parameter forms (low four bits of the subtype byte).
enum : unsigned char {
  var_plain = 1,
  var_minus = 2,
  var_plus = 3,
  var_question = 4,
  var_assign = 5,
  var_trim_right = 6,
  var_trim_right_max = 7,
  var_trim_left = 8,
  var_trim_left_max = 9,
  var_length = 10,
  var_substring = 12,
  var_replace = 13,
  var_replace_all = 14,
  var_form_mask = 0x0f,
  var_colon = 0x10,
  var_in_quotes = 0x80,
};

enum node_kind : uint8_t {
  n_simple,
  n_pipeline,
  n_redirected,
  n_background,
  n_subshell,
  n_and,
  n_or,
  n_sequence,
  n_if,
  n_while,
  n_until,
  n_for,
  n_case,
  n_case_item,
  n_function,
  n_word,
  n_redir_output,
  n_redir_output_both,
  n_redir_clobber,
  n_redir_input,
  n_redir_read_write,
  n_redir_append,
  n_redir_dup_output,
  n_redir_dup_input,
  n_heredoc_literal,
  n_heredoc_expanded,
  n_negation,
};
inline bool is_file_redir(int k) { return k >= n_redir_output && k <= n_redir_append; }
inline bool is_dup_redir(int k) { return k == n_redir_dup_output || k == n_redir_dup_input; }
inline bool is_heredoc(int k) { return k == n_heredoc_literal || k == n_heredoc_expanded; }

// The parse tree. Every node starts with its kind; each kind has a record
// of its own size (the struct after its kind below), reached from a node*
// with as<T>(). Trees live in the scratch arena; a function's body is
// copied into one heap block (eval.cpp).
struct node {
  node_kind kind;
  template <class T>
  T* as() {
    return static_cast<T*>(this);
  }
  template <class T>
  const T* as() const {
    return static_cast<const T*>(this);
  }
};
// A zero-filled node of kind k in the scratch arena.
template <class T>
T* make_node(node_kind k) {
  T* n = scratch.make<T>();
  n->kind = k;
  return n;
}
struct subst_list {
  subst_list* next;
  node* tree;
};

// A word. Most words have no command substitution and no room for
// one: a word with them is a subst_word_node, as has_substs tells.
struct word_node : node {  // n_word
  bool has_substs;
  word_node* next;
  char* text;  // the encoded text
  subst_list* substs() const;  // its command substitutions, in order
};
struct subst_word_node : word_node {
  subst_list* subst_trees;
};
inline subst_list* word_node::substs() const {
  return has_substs ? static_cast<const subst_word_node*>(this)->subst_trees : nullptr;
}
// A word node of text and its substitutions, in the scratch arena.
word_node* make_word(char* text, subst_list* substs);

struct redir_node : node {  // n_redir_output ... n_heredoc_expanded
  int fd;                   // the descriptor redirected
  int dup_fd;               // duplication: target descriptor, -1 close, -2 a word
  int dup_now;              // duplication: the target after expansion
  redir_node* next;
  word_node* target;        // the target word; a here-document's body
  char* expanded;           // file redirection: the expanded target; a
                            // duplication of 1 to a file name: that name
};

struct simple_node : node {  // n_simple
  int line;                  // the line it starts on ($LINENO)
  word_node* assigns;
  word_node* args;
  redir_node* redirs;
};

struct command_list {
  command_list* next;
  node* command;
};
struct pipeline_node : node {  // n_pipeline
  bool background;
  command_list* members;
};

// n_redirected, n_background, n_subshell: a command and its redirections.
struct redirected_node : node {
  node* command;
  redir_node* redirs;
};

// n_and, n_or, n_sequence; n_while and n_until (left the test, right the body).
struct binary_node : node {
  node* left;
  node* right;
};

struct if_node : node {  // n_if
  node* test;
  node* then_part;
  node* else_part;  // null, a list, or an if_node for elif
};

struct for_node : node {  // n_for
  char* var;
  word_node* words;
  node* body;
};

struct case_item_node : node {  // n_case_item
  case_item_node* next;
  word_node* patterns;
  node* body;
};
struct case_node : node {  // n_case
  word_node* subject;
  case_item_node* items;
};

struct function_node : node {  // n_function
  char* name;
  node* body;
};

struct negation_node : node {  // n_negation
  node* command;
};

// End-of-input sentinel returned by parse_top_command.
extern node end_of_file_node;
node* parse_top_command(bool interactive);
// Names of variables and functions: a letter or '_', then letters,
// digits and '_'.
[[gnu::always_inline]] inline bool is_name_start(int c) { return c == '_' || (unsigned)((c | 0x20) - 'a') < 26; }
[[gnu::always_inline]] inline bool is_name_char(int c) { return is_name_start(c) || (unsigned)(c - '0') < 10; }
bool is_name(view s);
bool is_valid_name(const char* s);
bool is_assignment_word(const char* s);
void parser_reset();
extern int token_line;  // line of the last token read

// ---- expand.cpp

enum expand_flags : int {
  exp_split_glob = 0x1,
  exp_tilde = 0x2,
  exp_assign_tilde = 0x4,
  exp_redirect = 0x8,
  exp_pattern = 0x10,
  exp_record = 0x20,
  exp_after_equals = 0x40,
  exp_operand = 0x80,
  exp_operand_dq = 0x100,
  exp_keep_quotes = exp_split_glob | exp_redirect | exp_pattern,
};

struct str_list {
  str_list* next;
  char* text;
};
struct arg_list {
  str_list* head = nullptr;
  str_list** tail = &head;
  int count = 0;
  void add(char* s);
  // The texts as a null-ended vector in the arena.
  char** vector() const;
};
void expand_arg(word_node* word, arg_list* list, int flags);
// The expanded here-document body, as a NUL-terminated arena string;
// with flush_fd >= 0 the body is written there in pieces instead.
char* expand_heredoc(word_node* word, int flush_fd);
// A text read as an expanded here-document body (the value of PS4).
word_node* parse_expandable_text(const char* text);
char* expand_pattern(word_node* word);  // a case pattern ready for fnmatch
char* expand_single(word_node* word, int flags);  // one field, quotes removed
bool shell_match(const char* pattern, const char* s);
extern int subst_status;
// s in single quotes, as the shell reads it back (heap).
char* quote_shell_alloc(const char* s);

// ---- redir.cpp

enum { redir_push = 1, redir_save_stderr = 2 };
void redir_expand_targets(redir_node* list);
void redir_apply(redir_node* list, int flags);
int redir_apply_catching(redir_node* list, int flags);
void redir_pop(bool drop, bool restore_hidden);
void redir_clear_all(bool drop);
extern int trace_fd;

// ---- jobs.cpp

struct job;
enum { fork_foreground = 0, fork_background = 1, fork_no_job = 2 };
job* job_new(int process_count);
// True when expanding the word (or here-document body) changes nothing
// and cannot fail: no command substitution, arithmetic, ${x=...} or
// ${x?...}, and set -u off.
bool expands_quietly(const word_node* word);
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
pid_t fork_child(job* j, node* n, int mode);
// In a child: closes close_fd and moves in_fd to 0 and out_fd to 1 (each
// when >= 0), the descriptors of a pipeline's member. System calls only.
void move_member_fds(int in_fd, int out_fd, int close_fd);
// Starts program FILE in the foreground of job j with vfork when only
// descriptor moves (move_member_fds) and signal resets stand between
// fork and exec. Returns -1, with no child left, when that is not
// possible or the exec failed; the caller then forks, which also reports
// the failure.
pid_t spawn_child(job* j, node* n, const char* file, char** argv, char** env, int in_fd, int out_fd, int close_fd);
int job_wait_for(job* j);
// "[N] PID" on standard error for a job just started in the background,
// when the shell is interactive with job control.
void job_announce(job* j);
void jobs_reap_nohang();
extern bool job_control_on;
void job_control_set(bool on);
void jobs_report_changed();  // the jobs that changed state, on standard error
void jobs_print_all(FILE* out, int mode);
// True when "exit" must wait: a stopped job and no fresh warning yet.
bool stopped_jobs_check();
void stopped_warning_age();  // once per command
extern pid_t last_background_pid;
extern int nesting_level;  // 0 in the top-level shell
extern pid_t shell_pid;

extern char* trap_table[65];
extern volatile sig_atomic_t pending_signal;
extern volatile sig_atomic_t signal_received[65];
void signal_set_disposition(int signo);
void signals_init();
void run_pending_traps();
// Runs a trap's action (eval_string stopping at errexit); in it `exit`
// without a number exits with status_before. -1 outside any action.
int run_trap_action(const char* action, int status_before);
extern int trap_exit_status;
void traps_clear_for_child();

// ---- vars.cpp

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
variable* var_find(const char* name);  // name ends at '=' or NUL
void var_set(const char* name, const char* value, int flags);
void var_set_string(char* text, int flags);
const char* var_value(const char* name);
int unset_variable(const char* name);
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

// ---- alias.cpp

// Replaces WORD, the word just read, by its alias's text in the input;
// false when it is no alias or one being read already. ends_blank tells
// whether the text ends in a blank (the next word is checked too).
bool alias_substitute(const char* word, bool* ends_blank);
const char* alias_value(const char* name);  // null when NAME is no alias
// A token starts: the aliases whose texts ended before it may come again.
void alias_next_token();

// ---- builtins.cpp

enum builtin_flags : uint8_t { bi_special = 1, bi_regular = 2, bi_assign = 4 };
// The name is held in the record, not pointed to: a table of pointers
// costs a relocation for each in a position-independent binary.
struct builtin {
  char name[9];
  uint8_t flags;
  int (*run)(int argc, char** argv);
};
const builtin* builtin_find(const char* name);
// The built-ins' own option parser: next option letter, 0 at the end.
extern char** builtin_argv;
// Descriptors (a bit each, below 64) that only the read built-in about
// to run reads: here-documents of its own command. Read takes them in
// blocks.
extern uint64_t read_private_fds;
int read_builtin(int argc, char** argv);
extern char* builtin_optarg;
extern const char* builtin_option_cursor;  // inside a group of letters
int builtin_next_option(const char* optstring);
int builtin_number(const char* s);
const builtin* builtin_table_begin();
const builtin* builtin_table_end();

// ---- eval.cpp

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
void commands_path_changed();
void commands_cd_changed();
[[noreturn]] void shell_exit();
[[noreturn]] void exec_command_path(char** argv, const char* path);
const char* path_value();
