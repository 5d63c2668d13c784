// What the lexer and the parser share: tokens and the lexer's state.
#pragma once
#include "shell/tree.h"

enum token : int {
  t_none = -1,  // no token: what unexpected expects when nothing in particular
  t_eof,
  t_newline,
  t_redir,
  t_word,
  t_semi,
  t_amp,
  t_and,
  t_or,
  t_pipe,
  t_lparen,
  t_rparen,
  t_dsemi,
  t_backquote,
  t_bang,  // the keywords, in strcmp order of their texts
  t_case,
  t_do,
  t_done,
  t_elif,
  t_else,
  t_esac,
  t_fi,
  t_for,
  t_if,
  t_in,
  t_then,
  t_until,
  t_while,
  t_lbrace,
  t_rbrace,
  token_count,
};

// Keyword mode bits.
// kw_patterns: a case pattern's place, where keywords count but aliases
// do not.
enum { kw_keywords = 2, kw_skip_newlines = 4, kw_alias = 8, kw_patterns = 16 };

// Nesting of compound commands, $( and ${ beyond this is refused.
enum { max_nesting = 1000 };

struct heredoc_record {
  heredoc_record* next;
  redir_node* redir;
  char* delimiter;
  bool strip_tabs;
};

struct lexer_state {
  token last_token;
  bool pushed_back;
  int keyword_mode;
  char* word_text;        // the last word
  size_t word_len;        // its length
  bool word_quoted;
  subst_list* word_substs;
  redir_node* redir;      // the node of the last redirection token
  heredoc_record* heredocs;  // pending bodies
  bool in_backquote;      // reading the text of `...`
  int nesting;
  bool alias_next;     // the word to read is checked for an alias
  bool alias_pending;  // an alias ending in a blank was substituted
  bool word_alias_checked;  // the last word stands (no alias, or checked)
};
extern lexer_state lex;

token read_token();
const char* token_text(token t);
bool token_ends_list(token t);
void read_heredoc_bodies();
// Where a list ends: at a token that ends lists (then, fi, done, ...),
// left for the caller, the list not empty (a body) or maybe empty ($(...),
// a case item); or at the end of a line (a command of the top level),
// where any other end is an error.
enum class list_end { body, maybe_empty, line };
node* parse_list(list_end end);
[[noreturn]] void unexpected(token t, token expected);
void nesting_enter();

// Names of variables and functions: a letter or '_', then letters,
// digits and '_'.
[[gnu::always_inline]] inline bool is_name_start(int c) { return c == '_' || (unsigned)((c | 0x20) - 'a') < 26; }
[[gnu::always_inline]] inline bool is_name_char(int c) { return is_name_start(c) || (unsigned)(c - '0') < 10; }
bool is_name(view s);
bool is_valid_name(const char* s);
bool is_assignment_word(const char* s);
extern int token_line;  // line of the last token read
