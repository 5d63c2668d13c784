// The awk interpreter: what its parser (awk_parse.cpp), its evaluator
// (awk_run.cpp) and its entry (awk.cpp) share.
//
// A program is parsed into a tree of `node`s in an arena; the evaluator
// walks it. Values are small tagged records holding a double and a
// reference-counted string; variables are `cell`s (a global table, and
// frames of function locals in an arena, popped on return).
#pragma once
#include <stdint.h>
#include <stdio.h>
#include "core/arena.h"
#include "core/growable.h"
#include "core/regexp.h"
#include "core/view.h"

namespace awk {

// For the few one-line helpers of the inner loops, which -Os would call.
#define AWK_INLINE inline __attribute__((always_inline))

// A string shared by reference count, with a NUL after its bytes (which
// may hold NULs themselves).
struct str {
  uint32_t refs;
  uint32_t len;
  // the bytes follow the record
  char* chars() { return (char*)(this + 1); }
  const char* chars() const { return (const char*)(this + 1); }
};
str* str_new(view v);
str* str_new_size(size_t n);  // len n, bytes unset
AWK_INLINE str* str_ref(str* s) {
  s->refs++;
  return s;
}
void str_free(str* s);
AWK_INLINE void str_unref(str* s) {
  if (s && --s->refs == 0) str_free(s);
}
AWK_INLINE view str_view(const str* s) { return {s->chars(), s->len}; }

// The kinds of value: numbers, strings, and strings from input that
// compare as numbers when they look like one (a "strnum"). An unset
// variable is both "" and 0.
enum vtype : uint8_t { t_uninit, t_num, t_str, t_strnum };
// Whether a string value's num has been worked out, and whether the
// string as a whole looked like a number.
enum : uint8_t { conv_none, conv_numeric, conv_not_numeric };

struct value {
  double num = 0;
  str* s = nullptr;  // the text of strings and strnums; null for numbers
  vtype type = t_uninit;
  uint8_t conv = conv_none;
};

AWK_INLINE void release(value& v) {
  str_unref(v.s);
  v.s = nullptr;
}
AWK_INLINE void set_num(value& v, double d) {
  release(v);
  v.type = t_num;
  v.num = d;
}
// v becomes a copy of from (which stays the owner of its own reference).
AWK_INLINE void assign(value& v, const value& from) {
  if (from.s) from.s->refs++;
  str_unref(v.s);
  v = from;
}

struct awk_array;
// A variable: unset until first used, then a scalar or an array for good;
// a function's parameter may refer to its caller's variable (an array, or
// an unset one that the callee may make an array).
enum : uint8_t { k_unset, k_scalar, k_array, k_ref };
struct cell {
  value v;
  awk_array* arr = nullptr;
  cell* ref = nullptr;
  uint8_t kind = k_unset;
};

// The variables with a meaning of their own come first in the global
// table, in this order.
enum special_var : int {
  v_NF, v_NR, v_FNR, v_FS, v_OFS, v_ORS, v_RS, v_FILENAME, v_SUBSEP,
  v_RSTART, v_RLENGTH, v_CONVFMT, v_OFMT, v_ENVIRON, v_ARGC, v_ARGV, special_count
};
inline constexpr const char special_names[] =
    "NF\0NR\0FNR\0FS\0OFS\0ORS\0RS\0FILENAME\0SUBSEP\0RSTART\0RLENGTH\0CONVFMT\0OFMT\0ENVIRON\0ARGC\0ARGV\0";

// A compiled regular expression, with what cheap searches can decide
// first: texts one of which every match holds.
struct regex {
  regexp re;
  str* source;        // the awk text it was made from
  byte_string texts;  // each followed by a NUL; empty when none is known
  bool exact;         // holding one of the texts is matching
  bool plain;         // exact, and one text: the pattern is that text
};
regex* regex_compile(view source);
// Whether re matches in s from offset `from` on (where '^' matches only
// at 0); the match's bounds go to *so and *eo when asked.
bool regex_search(regex* re, view s, size_t from, size_t* so, size_t* eo);

enum op_code : uint8_t {
  // expressions
  n_num, n_str, n_regex, n_var, n_local, n_field, n_index, n_in, n_assign, n_cond, n_and,
  n_or, n_not, n_neg, n_plus, n_arith, n_concat, n_compare, n_match, n_preinc, n_predec,
  n_postinc, n_postdec, n_call, n_builtin, n_getline, n_group,
  // statements
  s_expr, s_print, s_printf, s_if, s_while, s_do, s_for, s_forin, s_block, s_next,
  s_nextfile, s_exit, s_return, s_break, s_continue, s_delete
};

// The built-in functions.
enum builtin_id : uint8_t {
  b_length, b_substr, b_index, b_split, b_sub, b_gsub, b_match, b_sprintf, b_tolower,
  b_toupper, b_sin, b_cos, b_atan2, b_exp, b_log, b_sqrt, b_int, b_rand, b_srand, b_system,
  b_close, b_fflush, builtin_count
};
inline constexpr const char builtin_names[] =
    "length\0substr\0index\0split\0sub\0gsub\0match\0sprintf\0tolower\0toupper\0sin\0cos\0"
    "atan2\0exp\0log\0sqrt\0int\0rand\0srand\0system\0close\0fflush\0";

// Where print, printf and getline take their data: the normal streams,
// or a file, an appended file or a command.
enum redirect : uint8_t { r_none, r_file, r_append, r_pipe };

// A node of the tree. `sub` is the operator character of arithmetic,
// comparison and assignment nodes, the builtin_id, the redirect, or a
// flag (n_match: negated); `index` the variable's slot or the function.
struct node {
  op_code op;
  uint8_t sub;
  uint16_t depth;  // of the tree below, bounded so that walking it cannot overflow the stack
  int32_t line;
  int32_t index;
  node* a;
  node* b;
  node* c;
  node* d;
  node* next;  // the next argument, print item or statement
  double num;
  str* s;
  regex* re;
};

struct function {
  str* name;
  int params;
  int line;  // where it was first called or defined
  node* body;
  bool defined;
};

// The parsed program. Its names and string constants live in the tree's
// arena (their counts never reach zero); the rest is freed by
// release_program.
struct program {
  node* begin = nullptr;  // the BEGIN actions joined, then the END actions
  node* end = nullptr;
  // Rules: each an s_block-like record with a (pattern), b (second
  // pattern of a range), c (action, null: print), next.
  node* rules = nullptr;
  growable_array<function> functions;
  growable_array<str*> globals;  // names, by slot
  growable_array<regex*> regexes;  // the /literals/
  byte_string text;                // the parser's scratch
};
void release_program(program& prog);
void regex_free(regex* r);

// Parses the program text (its pieces joined by newlines, each named for
// messages); a syntax error ends the process with status 2.
void parse_program(program& prog, view source, arena& tree);

// Runs a parsed program over the operands; returns the exit status.
int run_program(program& prog, int argc, char** argv, char** assignments, int assignment_count);

// A message about the program, with its line when known, and status 2.
[[noreturn]] void fatal(int line, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Whether a command-line operand is a NAME=value assignment.
bool is_assignment(const char* arg);
// Processes the escapes of an awk string ("\n", "\052", "\\") into out.
void unescape(view s, byte_string& out);

}  // namespace awk
