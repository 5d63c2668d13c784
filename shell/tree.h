// The parse tree: the encoding of words, the node kinds and their
// records. The parser builds trees (parser.cpp); render.cpp turns one
// back into text.
#pragma once
#include <stdint.h>
#include "core/growable.h"
#include "shell/memory.h"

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
// copied into one heap block (commands.cpp).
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

// The text of a command for the jobs list (render.cpp).
void render_command(byte_string& out, node* n);
