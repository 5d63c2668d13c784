// The lexer: tokens, the word reader with its encoding of quotes and
// substitutions, and here-document bodies.
#include <stdlib.h>
#include <string.h>
#include "core/strings.h"
#include "shell/alias.h"
#include "shell/input.h"
#include "shell/lexer.h"
#include "shell/vars.h"

// The one lexer state, shared by nested parses: read_command_substitution saves the fields that an
// inner parse would disturb and puts them back afterwards.
lexer_state lex;
// Set as each token's first character is read, so for a word spanning several lines it stays at
// the first of them while input_line moves on.
int token_line = 1;

// Texts held in the table (no pointers to relocate).
static constexpr char token_texts[token_count][12] = {
    "end of file", "newline", "redirection", "word", ";",  "&",  "&&",   "||",   "|",    "(",
    ")",           ";;",      "`",           "!",    "case", "do", "done", "elif", "else", "esac",
    "fi",          "for",     "if",          "in",   "then", "until", "while", "{",  "}"};

const char* token_text(token t) { return token_texts[t]; }

bool token_ends_list(token t) {
  switch (t) {
    case t_eof: case t_rparen: case t_dsemi: case t_backquote: case t_do: case t_done:
    case t_elif: case t_else: case t_esac: case t_fi: case t_then: case t_rbrace:
      return true;
    default:
      return false;
  }
}

void unexpected(token t, token expected) {
  text_buffer<128> msg;
  msg.add("unexpected ");
  auto show = [&](token k) {
    if (k >= t_semi) msg.add('"').add(token_texts[k]).add('"');
    else msg.add(token_texts[k]);
  };
  show(t);
  if (expected != t_none) {
    msg.add(" (expecting ");
    show(expected);
    msg.add(')');
  }
  syntax_error(msg.c_str());
}

// Whoever enters must lower lex.nesting again once the construct is read, as
// read_command_substitution does.
void nesting_enter() {
  if (++lex.nesting > max_nesting) syntax_error("nesting too deep");
}

// ---- character classes

enum char_class : uint8_t {
  // Must stay zero: make_classes starts from a zeroed table and sets only the characters that
  // differ.
  c_ordinary,
  c_end_word,
  c_newline,
  c_control,
  c_dquote,
  c_dollar,
  c_squote,
  c_backslash,
  c_backquote,
  c_close_var,
};
// The values index the rows of class_table, so their order and count are tied to its first
// dimension.
enum context : uint8_t { ctx_unquoted, ctx_dquote, ctx_squote };

struct class_table {
  uint8_t of[3][256];
};
static constexpr class_table make_classes() {
  class_table t{};
  for (int q = 0; q < 3; q++) {
    // These bytes are control in every context, so that one met in the input is stored behind
    // mark_escape, except in a literal here-document body.
    for (int c = 0x81; c <= 0x88; c++) t.of[q][c] = c_control;
    t.of[q][(unsigned char)'\n'] = c_newline;
  }
  for (unsigned char c : {'\t', ' ', '&', ';', '<', '>', '|', '(', ')'}) t.of[ctx_unquoted][c] = c_end_word;
  // Unquoted, these stay ordinary and keep their effect in later matching; inside quotes each gets
  // mark_escape in front.
  for (unsigned char c : {'!', '*', '-', '/', ':', '=', '?', '[', ']', '~'})
    t.of[ctx_dquote][c] = t.of[ctx_squote][c] = c_control;
  t.of[ctx_unquoted][(unsigned char)'"'] = t.of[ctx_dquote][(unsigned char)'"'] = c_dquote;
  t.of[ctx_unquoted][(unsigned char)'$'] = t.of[ctx_dquote][(unsigned char)'$'] = c_dollar;
  t.of[ctx_unquoted][(unsigned char)'\''] = t.of[ctx_squote][(unsigned char)'\''] = c_squote;
  t.of[ctx_unquoted][(unsigned char)'\\'] = t.of[ctx_dquote][(unsigned char)'\\'] = c_backslash;
  // A backslash in single quotes is either stored escaped as itself or, inside $'...', starts an
  // escape sequence; the c_control case of read_word tells the two apart.
  t.of[ctx_squote][(unsigned char)'\\'] = c_control;
  t.of[ctx_unquoted][(unsigned char)'`'] = t.of[ctx_dquote][(unsigned char)'`'] = c_backquote;
  t.of[ctx_unquoted][(unsigned char)'}'] = t.of[ctx_dquote][(unsigned char)'}'] = c_close_var;
  return t;
}
static constexpr class_table classes = make_classes();

// Control characters of the single-quote context: escaped wherever they
// stand quoted, so later matching takes them literally.
static bool control_in_squote(int c) { return c >= 0 && c < 256 && classes.of[ctx_squote][c] == c_control; }

static bool is_digit(int c) { return c >= '0' && c <= '9'; }

bool is_name(view s) {
  if (!s.len || !is_name_start((unsigned char)s[0])) return false;
  for (size_t i = 1; i < s.len; i++)
    if (!is_name_char((unsigned char)s[i])) return false;
  return true;
}

bool is_valid_name(const char* s) { return is_name(view{s, strlen(s)}); }

// Only the part up to the first '=' has to be a name: "a=b" passes, while "=b" fails on its first
// character and "a-b=c" stops at the '-'.
bool is_assignment_word(const char* s) {
  if (!is_name_start((unsigned char)*s)) return false;
  while (is_name_char((unsigned char)*++s)) {
  }
  return *s == '=';
}

// For newlines that are read while input is still being continued: besides counting, it selects
// the second prompt for the line to come.
static void count_line() {
  input_line++;
  if (prompt_enabled) prompt_select = 2;
}

// ---- the word reader

// The state of one word being read; nested command substitutions read
// their own words with their own state.
struct word_reader {
  char* out;
  int ctx;
  bool quoted;
  bool dollar_squote;     // inside $'...'
  int var_nest;
  uint8_t var_ctx[max_nesting / 10];      // context outside each open ${
  uint8_t operand_ctx[max_nesting / 10];  // context its operand reads in
  bool want_slash[max_nesting / 10];  // ${x/...}: its separating '/' not yet seen
  // Command substitutions in the order they occur, which is also the order of their mark bytes in
  // the text; that order is what pairs a mark with its tree.
  subst_list* substs;
  subst_list** subst_tail;
  heredoc_record* heredoc;  // reading this body, or null
  bool literal_body;
  // Open $(( levels: the context outside, the ${ depth at the opening and
  // the parentheses open inside.
  int arith_nest;
  uint8_t arith_ctx[max_nesting / 10];
  int arith_var_nest[max_nesting / 10];
  int arith_parens[max_nesting / 10];

  // Reading the expression of the innermost $(( itself, not an operand in it.
  bool in_arith() const { return arith_nest && arith_var_nest[arith_nest - 1] == var_nest; }

  [[gnu::always_inline]] void put(char c) { out = scratch.put(out, c); }
  void put_escaped(int c) {
    if (control_in_squote(c)) put((char)mark_escape);
    put((char)c);
  }
};

static void read_dollar(word_reader& w);
static void read_command_substitution(word_reader& w, bool old_style);

// At the start of a body line: skips tabs for <<-, and tells whether the
// line is the delimiter (consumed then). The delimiter at the very end
// of the input, without its newline, also ends the body.
static bool at_delimiter(word_reader& w) {
  heredoc_record* h = w.heredoc;
  int c = input_next_char();
  if (h->strip_tabs)
    while (c == '\t') c = input_next_char();
  if (c != (unsigned char)h->delimiter[0]) {
    input_unget_char();
    return false;
  }
  // What matched so far is the delimiter's start: that goes back when
  // the line turns out to be no delimiter, after the character that
  // differs.
  const char* rest = h->delimiter + 1;
  for (;;) {
    c = input_next_char();
    if (c == '\n' || c == end_of_input) {
      if (*rest == 0) {
        if (c == '\n') input_line++;
        return true;
      }
      break;
    }
    if (*rest != (char)c) break;
    rest++;
  }
  input_unget_char();
  input_push_back({h->delimiter, (size_t)(rest - h->delimiter)});
  return false;
}

// The operand of a pattern form (trim, replace) reads as unquoted text
// even inside double quotes: quotes in it quote, and what they leave bare
// is pattern text. Other operands read in the context outside.
static void open_var(word_reader& w, bool pattern) {
  if (w.var_nest >= (int)sizeof w.var_ctx) syntax_error("nesting too deep");
  w.var_ctx[w.var_nest] = (uint8_t)w.ctx;
  if (pattern) w.ctx = ctx_unquoted;
  w.operand_ctx[w.var_nest] = (uint8_t)w.ctx;
  w.want_slash[w.var_nest++] = false;
}

// Where a closing quote goes back to.
static int context_after_quote(const word_reader& w) { return w.var_nest ? (int)w.operand_ctx[w.var_nest - 1] : (int)ctx_unquoted; }

// The '/' between pattern and replacement of ${x/p/r} is stored bare;
// every other '/' of the operand is literal (escaped when quoted).
static bool is_replace_separator(word_reader& w, int c) {
  if (c != '/' || w.var_nest == 0 || !w.want_slash[w.var_nest - 1] || w.ctx != w.operand_ctx[w.var_nest - 1]) return false;
  w.want_slash[w.var_nest - 1] = false;
  w.put('/');
  return true;
}

// Inside $((: parentheses pair up, and the )) that closes the first
// ends it; a double quote is a plain character there (the evaluator
// refuses it).
static void read_arith_char(word_reader& w, int c) {
  int& parens = w.arith_parens[w.arith_nest - 1];
  if (c == '"') {
    w.put('"');
  } else if (c == '(') {
    parens++;
    w.put('(');
  } else if (parens) {
    parens--;
    w.put(')');
  } else {
    if (input_next_joined() != ')') syntax_error("missing '))'");
    w.arith_nest--;
    w.ctx = w.arith_ctx[w.arith_nest];
    w.put((char)mark_arith_end);
  }
}

// An ordinary character c, and the ordinary characters after it at once,
// outside $(( (where parentheses count) and before the '/' of ${x/p/r}.
[[gnu::always_inline]] static inline void read_ordinary(word_reader& w, int c) {
  if (is_replace_separator(w, c)) return;
  w.put((char)c);
  if (w.in_arith() || (w.var_nest && w.want_slash[w.var_nest - 1])) return;
  view ahead = input_peek();
  const uint8_t* of = classes.of[w.ctx];
  size_t n = 0;
  while (n < ahead.len && of[(unsigned char)ahead.ptr[n]] == c_ordinary) n++;
  if (n) {
    w.out = scratch.put(w.out, view{ahead.ptr, n});
    input_take(n);
  }
}

// A backslash outside single quotes: what it escapes.
static void read_backslash(word_reader& w) {
  int n = input_next_char();
  if (n == end_of_input) {
    w.put((char)mark_escape);
    w.put('\\');
    input_unget_char();
    return;
  }
  if (n == '\n') {
    count_line();
    return;
  }
  // Inside double quotes a backslash stays before other characters;
  // before the '}' of an open ${ it only keeps it from closing.
  if (w.ctx == ctx_dquote && n != '\\' && n != '`' && n != '$' && (n != '"' || w.heredoc) &&
      (n != '}' || w.var_nest == 0)) {
    w.put((char)mark_escape);
    w.put('\\');
  }
  // In an operand every escaped character is marked: its literal text
  // may be split, what was escaped never.
  if (w.var_nest > 0) {
    w.put((char)mark_escape);
    w.put((char)n);
  } else {
    w.put_escaped(n);
  }
  w.quoted = true;
}

// A single quote: opens or closes quoting, or is itself in a
// here-document body.
static void read_single_quote(word_reader& w) {
  if (w.heredoc && (w.var_nest == 0 || w.literal_body)) {
    w.put('\'');
  } else if (w.ctx == ctx_unquoted) {
    w.ctx = ctx_squote;
    if (!w.heredoc || w.var_nest) w.put((char)mark_quote);
  } else {
    w.dollar_squote = false;
    w.quoted = true;
    w.ctx = context_after_quote(w);
    w.put((char)mark_quote);
  }
}

static void read_double_quote(word_reader& w) {
  if (w.ctx == ctx_unquoted) {
    w.ctx = ctx_dquote;
    w.put((char)mark_quote);
  } else if (w.heredoc && w.var_nest == 0) {
    w.put('"');
  } else {
    w.quoted = true;
    w.ctx = context_after_quote(w);
    w.put((char)mark_quote);
  }
}

// A backslash escape inside $'...', decoded as echo and printf do.
static void read_dollar_squote_escape(word_reader& w) {
  char esc[6];
  int n = 0;
  int d = input_next_char();
  if (d == '\'' || d == '"') {
    w.put_escaped(d);
    return;
  }
  if (d == end_of_input || !strchr("nrbtfavx\\01234567", d)) {
    w.put((char)mark_escape);
    w.put('\\');
    input_unget_char();
    return;
  }
  esc[n++] = (char)d;
  bool hex = d == 'x';
  if (hex || (d >= '0' && d <= '7')) {
    for (int k = 0; k < 3; k++) {
      int e = input_next_char();
      esc[n++] = e == end_of_input ? 0 : (char)e;
      bool digit = hex ? (e >= 0 && strchr("0123456789abcdefABCDEF", e) && e) : (e >= '0' && e <= '7');
      if (!digit) {
        n--;
        input_unget_char();
        break;
      }
    }
  }
  esc[n] = 0;
  if (hex && n == 1) {  // \x without a digit stays
    w.put((char)mark_escape);
    w.put('\\');
    w.put_escaped('x');
    return;
  }
  const char* p = esc;
  if (esc[0] == '0') p++;  // \0NNN as echo reads it
  int value = *p ? decode_escape(&p) : 0;
  if (value) w.put_escaped(value);
}

// A '}': closes the innermost open ${, or is a plain character.
static void read_close_var(word_reader& w) {
  if (w.var_nest > 0 && !w.literal_body) {
    w.var_nest--;
    w.ctx = w.var_ctx[w.var_nest];
    w.put((char)mark_var_end);
  } else {
    w.put('}');
  }
}

// The word just read (digits only, or none) before c, '<' or '>', as a
// redirection: its node, with the operator read; a here-document's body
// is queued for the end of the line. both: "&>" was read.
static redir_node* read_redirection(const char* word, size_t len, int c, bool both) {
  int fd = 0;
  for (size_t i = 0; i < len; i++) fd = fd * 10 + (word[i] - '0');
  redir_node* r = make_node<redir_node>(n_redir_output);
  if (both) {
    r->kind = n_redir_output_both;
    r->fd = 1;
  } else if (c == '>') {
    int n = input_next_joined();
    r->kind = n == '>' ? n_redir_append : n == '|' ? n_redir_clobber : n == '&' ? n_redir_dup_output : n_redir_output;
    if (r->kind == n_redir_output) input_unget_char();
    r->fd = len ? fd : 1;
  } else {
    int n = input_next_joined();
    r->fd = len ? fd : 0;
    if (n == '&') r->kind = n_redir_dup_input;
    else if (n == '>') r->kind = n_redir_read_write;
    else if (n == '<') {
      r->kind = n_heredoc_literal;
      heredoc_record* h = scratch.make<heredoc_record>();
      h->redir = r;
      int m = input_next_joined();
      if (m == '-') h->strip_tabs = true;
      else input_unget_char();
      heredoc_record** tail = &lex.heredocs;
      while (*tail) tail = &(*tail)->next;
      *tail = h;
    } else {
      r->kind = n_redir_input;
      input_unget_char();
    }
  }
  return r;
}

// The word read is the lexer's last word.
[[gnu::always_inline]] static inline token word_done(word_reader& w) {
  lex.word_len = (size_t)(w.out - scratch.string_start());
  lex.word_text = scratch.grab(w.out);
  lex.word_quoted = w.quoted;
  lex.word_substs = w.substs;
  return t_word;
}

// Reads a word starting with c. Returns t_word or t_redir; the word's text
// is left in lex.word_text (for a body: the whole body).
static token read_word(int c, int ctx, heredoc_record* heredoc) {
  word_reader w;
  w.out = scratch.string_start();
  w.ctx = ctx;
  w.quoted = false;
  w.dollar_squote = false;
  w.var_nest = 0;
  w.substs = nullptr;
  w.subst_tail = &w.substs;
  w.heredoc = heredoc;
  w.literal_body = heredoc && ctx == ctx_squote;
  w.arith_nest = 0;
  bool both_pending = false;  // the word ended at "&>"
  if (heredoc) {
    input_unget_char();
    if (at_delimiter(w)) return word_done(w);
    c = input_next_char();
  }
  for (;;) {
    if (c == end_of_input) {
      if (w.arith_nest) syntax_error("missing '))'");
      if (w.ctx != ctx_unquoted && !heredoc && !lex.in_backquote) syntax_error("unterminated quoted string");
      break;
    }
    if (w.in_arith() && (c == '(' || c == ')' || c == '"')) {
      read_arith_char(w, c);
      c = input_next_char();
      continue;
    }
    switch (classes.of[w.ctx][c]) {
      case c_ordinary:
        read_ordinary(w, c);
        break;
      case c_newline:
        if (w.ctx == ctx_unquoted && !heredoc && w.var_nest == 0) goto end;
        w.put('\n');
        count_line();
        if (heredoc && w.var_nest == 0 && w.arith_nest == 0 && at_delimiter(w)) return word_done(w);
        break;
      case c_backslash:
        read_backslash(w);
        break;
      case c_squote:
        read_single_quote(w);
        break;
      case c_dquote:
        read_double_quote(w);
        break;
      case c_control:
        if (w.dollar_squote && c == '\\') {
          read_dollar_squote_escape(w);
          break;
        }
        if (is_replace_separator(w, c)) break;
        if (!w.literal_body) w.put((char)mark_escape);
        w.put((char)c);
        break;
      case c_dollar:
        if (w.literal_body) w.put('$');
        else read_dollar(w);
        break;
      case c_backquote:
        if (w.literal_body) w.put('`');
        else read_command_substitution(w, true);
        break;
      case c_close_var:
        read_close_var(w);
        break;
      case c_end_word:
        if (w.var_nest > 0) {
          w.put((char)c);
          break;
        }
        if (c == '&') {
          if (input_next_joined() == '>') {
            both_pending = true;
            goto end;
          }
          input_unget_char();
        }
        goto end;
    }
    c = input_next_char();
  }
end:
  if (w.var_nest > 0) syntax_error("missing '}'");
  if (!heredoc && (c == '<' || c == '>' || both_pending) && !w.quoted) {
    char* start = scratch.string_start();
    size_t len = (size_t)(w.out - start);
    bool digits = len <= 9;
    for (size_t i = 0; i < len && digits; i++) digits = is_digit((unsigned char)start[i]);
    if (digits) {
      lex.redir = read_redirection(start, len, c, both_pending);
      return t_redir;
    }
  }
  if (both_pending) {
    input_push_back(">");
    input_push_back("&");
  } else if (!heredoc) {
    input_unget_char();
  }
  return word_done(w);
}

static void read_dollar(word_reader& w) {
  int c = input_next_joined();
  if (c == '(') {
    if (input_next_joined() == '(') {
      if (!sh_extras) syntax_error("you disabled math support for $((arith)) syntax");
      if (w.arith_nest >= (int)sizeof w.arith_ctx) syntax_error("nesting too deep");
      w.put((char)mark_arith);
      w.put(w.ctx == ctx_dquote ? 'q' : 'u');
      w.arith_ctx[w.arith_nest] = (uint8_t)w.ctx;
      w.arith_var_nest[w.arith_nest] = w.var_nest;
      w.arith_parens[w.arith_nest++] = 0;
      // The expression reads as inside double quotes: $, ` and \ work.
      w.ctx = ctx_dquote;
      return;
    }
    input_unget_char();
    read_command_substitution(w, false);
    return;
  }
  if (c == '\'' && w.ctx == ctx_unquoted && !w.heredoc) {
    w.dollar_squote = true;
    w.ctx = ctx_squote;
    w.put((char)mark_quote);
    return;
  }
  if (c == end_of_input || !(c == '{' || is_name_char(c) || (c < 128 && strchr("!#$*-?@", c)))) {
    w.put('$');
    input_unget_char();
    return;
  }
  w.put((char)mark_var);
  size_t subtype_at = (size_t)(w.out - scratch.string_start());
  w.put(0);
  int form = 0;
  bool braces = c == '{';
  if (braces) {
    c = input_next_joined();
    if (c == '#') {
      int n = input_next_joined();
      if (n == '}') {
        w.put('#');
        w.put('=');
        form = var_plain;
        scratch.string_start()[subtype_at] = (char)(var_plain | (w.ctx == ctx_dquote ? var_in_quotes : 0));
        return;
      }
      bool special_operator = n == '#' || n == '-' || n == '?';
      int after = special_operator ? input_next_joined() : 0;
      if (special_operator && after != '}') {
        // ${##word}, ${#-word}, ${#?word}: the operator applies to $#.
        if (after == end_of_input) syntax_error("missing '}'");
        char back[2] = {(char)n, (char)after};
        input_push_back(view{back, 2});
      } else if (n == end_of_input || !(is_name_char(n) || (n < 128 && strchr("!#$*-?@", n)))) {
        // ${#:-...}, ${#=...} and the like: # is the name itself
        input_unget_char();
      } else {
        if (special_operator) input_unget_char();  // the '}'
        form = var_length;
        c = n;
      }
    }
  }
  if (is_name_start(c)) {
    do {
      w.put((char)c);
      c = input_next_joined();
    } while (is_name_char(c));
  } else if (is_digit(c)) {
    // $10 is $1 followed by 0; ${10} is parameter 10.
    do {
      w.put((char)c);
      c = input_next_joined();
    } while (braces && is_digit(c));
  } else if (c != end_of_input && c < 128 && strchr("!#$*-?@", c)) {
    w.put((char)c);
    c = input_next_joined();
  } else {
    syntax_error("bad substitution");
  }
  w.put('=');
  if (!braces) {
    input_unget_char();
    form = var_plain;
  } else if (form == var_length) {
    if (c != '}') syntax_error("bad substitution");
    w.put((char)mark_var_end);
  } else {
    int flags = 0;
    if (c == ':') {
      c = input_next_joined();
      if (c == ':' || c == '$' || is_digit(c) || c == '-' ) {
        if (c == '-') {
          flags = var_colon;
          form = var_minus;
        } else {
          form = var_substring;
          input_unget_char();
        }
      } else if (c != end_of_input && strchr("-+?=", c)) {
        flags = var_colon;
      } else if (c == '}' || c == end_of_input) {
        syntax_error("bad substitution");
      } else {
        form = var_substring;
        input_unget_char();
      }
    }
    if (!form) {
      switch (c) {
        case '#': case '%': {
          int n = input_next_joined();
          bool doubled = n == c;
          if (!doubled) input_unget_char();
          form = c == '#' ? (doubled ? var_trim_left_max : var_trim_left) : (doubled ? var_trim_right_max : var_trim_right);
          break;
        }
        case '/': {
          int n = input_next_joined();
          if (n == '/') form = var_replace_all;
          else {
            form = var_replace;
            input_unget_char();
          }
          break;
        }
        case '}': form = var_plain; break;
        case '-': form = var_minus; break;
        case '+': form = var_plus; break;
        case '?': form = var_question; break;
        case '=': form = var_assign; break;
        case end_of_input:
        case '\n': syntax_error("missing '}'");
        default: syntax_error("bad substitution");
      }
    }
    form |= flags;
  }
  scratch.string_start()[subtype_at] = (char)(form | (w.ctx == ctx_dquote ? var_in_quotes : 0));
  int f = form & var_form_mask;
  if (f != var_plain && f != var_length) {
    bool replace = f == var_replace || f == var_replace_all;
    open_var(w, replace || (f >= var_trim_right && f <= var_trim_left_max));
    w.want_slash[w.var_nest - 1] = replace;
  }
}

// The command substitution's text parsed to its tree (the text of `...`
// collected in body first), added to the word's list.
static void parse_substitution(word_reader& w, bool old_style, byte_string& body) {
  nesting_enter();
  bool outer_backquote = lex.in_backquote;
  heredoc_record* outer_heredocs = lex.heredocs;
  lex.heredocs = nullptr;
  token outer_token = lex.last_token;
  node* tree;
  if (old_style) {
    for (;;) {
      int c = input_next_char();
      if (c == '`') break;
      if (c == end_of_input) syntax_error("EOF in backquote substitution");
      if (c == '\\') {
        c = input_next_char();
        if (c == '\n') {
          count_line();
          continue;
        }
        if (c != '\\' && c != '`' && c != '$' && !(c == '"' && w.ctx == ctx_dquote)) body.add('\\');
        if (c == end_of_input) syntax_error("EOF in backquote substitution");
      }
      if (c == '\n') count_line();
      body.add((char)c);
    }
    int line = input_line;
    bool outer_prompt = prompt_enabled;
    input_set_string(body.c_str());
    input_line = line;
    prompt_enabled = false;
    lex.in_backquote = true;
    lex.pushed_back = false;
    tree = parse_list(list_end::maybe_empty);
    token t = read_token();
    if (t != t_eof) unexpected(t, t_none);
    input_pop();
    input_line = line;
    prompt_enabled = outer_prompt;
  } else {
    lex.in_backquote = false;
    lex.pushed_back = false;
    tree = parse_list(list_end::maybe_empty);
    token t = read_token();
    if (t != t_rparen) unexpected(t, t_rparen);
  }
  lex.pushed_back = false;
  lex.last_token = outer_token;
  lex.in_backquote = outer_backquote;
  if (lex.heredocs) {  // bodies still to come after the outer line
    heredoc_record** tail = &outer_heredocs;
    while (*tail) tail = &(*tail)->next;
    *tail = lex.heredocs;
  }
  lex.heredocs = outer_heredocs;
  lex.nesting--;
  subst_list* s = scratch.make<subst_list>();
  s->tree = tree;
  *w.subst_tail = s;
  w.subst_tail = &s->next;
}

// $(...) and `...`: the part of the word read so far is set aside (on
// the stack when short, else on the heap) while the nested parse uses the
// arena, then comes back.
static void read_command_substitution(word_reader& w, bool old_style) {
  char* start = scratch.string_start();
  size_t len = (size_t)(w.out - start);
  char short_word[64];
  char* saved = len < sizeof short_word ? short_word : (char*)shell_malloc(len);
  memcpy(saved, start, len);
  byte_string body;
  guarded(
      [&] {
        parse_substitution(w, old_style, body);
        w.out = scratch.put(scratch.string_start(), view{saved, len});
      },
      [&] {
        if (saved != short_word) free(saved);
        body.release();
      });
  w.put((char)(w.ctx == ctx_dquote ? mark_cmdsubst_dq : mark_cmdsubst));
}

// ---- tokens

void read_heredoc_bodies() {
  heredoc_record* h = lex.heredocs;
  lex.heredocs = nullptr;
  for (; h; h = h->next) {
    // "<<" right before the end: its missing delimiter is the parser's error.
    if (!h->delimiter) continue;
    if (prompt_enabled) prompt_select = 2;
    bool literal = h->redir->kind == n_heredoc_literal;
    read_word(input_next_char(), literal ? ctx_squote : ctx_dquote, h);
    h->redir->target = make_word(lex.word_text, lex.word_substs);
  }
}

// Skips to the newline that ends a comment (left to be read).
static void skip_comment() {
  for (;;) {
    view ahead = input_peek();
    if (const char* nl = (const char*)memchr(ahead.ptr, '\n', ahead.len)) {
      input_take((size_t)(nl - ahead.ptr));
      return;
    }
    if (ahead.len) input_take(ahead.len);
    int c = input_next_char();
    if (c == '\n' || c == end_of_input) {
      input_unget_char();
      return;
    }
  }
}

static token lex_token() {
  if (lex.pushed_back) {
    lex.pushed_back = false;
    return lex.last_token;
  }
  if (prompt_select == 0 && prompt_enabled && lex.last_token == t_newline) prompt_select = 2;
  for (;;) {
    // Indentation goes by at once.
    view ahead = input_peek();
    size_t blanks = 0;
    while (blanks < ahead.len && (ahead.ptr[blanks] == ' ' || ahead.ptr[blanks] == '\t')) blanks++;
    if (blanks) input_take(blanks);
    int c = input_next_joined();
    token_line = input_line;
    switch (c) {
      case ' ': case '\t':
        continue;
      case '#':
        skip_comment();
        continue;
      case end_of_input:
        if (lex.heredocs) read_heredoc_bodies();
        return t_eof;
      case '\n':
        count_line();
        if (lex.heredocs) read_heredoc_bodies();
        return t_newline;
      case '(': return t_lparen;
      case ')': return t_rparen;
      case '&':
        c = input_next_joined();
        if (c == '&') return t_and;
        if (c == '>') {
          input_unget_char();
          return read_word('&', ctx_unquoted, nullptr);
        }
        input_unget_char();
        return t_amp;
      case '|':
        if (input_next_joined() == '|') return t_or;
        input_unget_char();
        return t_pipe;
      case ';':
        if (input_next_joined() == ';') return t_dsemi;
        input_unget_char();
        return t_semi;
      default:
        return read_word(c, ctx_unquoted, nullptr);
    }
  }
}

// The keywords in token order, each with its length.
struct keyword {
  char text[6];
  uint8_t len;
};
static constexpr keyword keywords[] = {{"!", 1},    {"case", 4}, {"do", 2}, {"done", 4}, {"elif", 4}, {"else", 4},
                                       {"esac", 4}, {"fi", 2},   {"for", 3}, {"if", 2},  {"in", 2},   {"then", 4},
                                       {"until", 5}, {"while", 5}, {"{", 1},  {"}", 1}};
static_assert(sizeof keywords / sizeof keywords[0] == t_rbrace - t_bang + 1);

static token keyword_of(view s) {
  // Most command words start with a letter no keyword starts with.
  unsigned char c = (unsigned char)s.ptr[0];
  constexpr uint32_t starts = 1u << ('c' - 'a') | 1u << ('d' - 'a') | 1u << ('e' - 'a') | 1u << ('f' - 'a') |
                              1u << ('i' - 'a') | 1u << ('t' - 'a') | 1u << ('u' - 'a') | 1u << ('w' - 'a');
  if (s.len > 5 || (c >= 'a' && c <= 'z' && !(starts >> (c - 'a') & 1))) return t_none;
  for (const keyword& k : keywords)
    if (k.len == s.len && k.text[0] == s.ptr[0] && memcmp(k.text, s.ptr, s.len) == 0) return (token)(t_bang + (&k - keywords));
  return t_none;
}

token read_token() {
  int mode = lex.keyword_mode;
  token t = lex.last_token;
  // The parser reads most tokens twice: one pushed back that is no word
  // (and no newline to skip) comes again as it is.
  if (lex.pushed_back && t != t_word && !(t == t_newline && (mode & kw_skip_newlines))) {
    lex.pushed_back = false;
    lex.keyword_mode = 0;
    return t;
  }
  bool fresh;
  if (sh_extras && !lex.pushed_back) alias_next_token();  // a token read again is no new one
  for (;;) {
    fresh = !lex.pushed_back;
    t = lex_token();
    if (mode & kw_skip_newlines)
      while (t == t_newline) t = lex_token();
    if (t != t_word || lex.word_quoted) break;
    if (mode & kw_keywords) {
      token k = keyword_of({lex.word_text, lex.word_len});
      if (k != t_none) {
        t = k;
        break;
      }
    }
    // Aliases: in a command word's place, or after an alias ending in a
    // blank; a word read again (pushed back) is checked once.
    if (fresh) lex.word_alias_checked = false;
    bool command_place = (mode & (kw_keywords | kw_alias)) && !(mode & kw_patterns);
    if (!sh_extras || !(command_place || lex.alias_next)) break;
    bool ends_blank;
    if (lex.word_alias_checked || !alias_substitute(lex.word_text, &ends_blank)) {
      lex.word_alias_checked = true;
      break;
    }
    lex.alias_pending = ends_blank;
    lex.alias_next = false;
  }
  if (fresh) {  // a token read again keeps what its first reading set
    lex.alias_next = lex.alias_pending;
    lex.alias_pending = false;
  }
  lex.keyword_mode = 0;
  lex.last_token = t;
  return t;
}

word_node* parse_expandable_text(const char* text) {
  input_set_string(text);
  // Read as a here-document body whose delimiter never comes: a value
  // holds no NUL byte to match the empty one.
  guarded(
      [] {
        heredoc_record h{nullptr, nullptr, (char*)"", false};
        read_word(input_next_char(), ctx_dquote, &h);
      },
      [] { input_pop(); });
  word_node* body = make_word(lex.word_text, lex.word_substs);
  return body;
}
