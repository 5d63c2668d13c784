// awk's parser: a lexer and a recursive-descent parser that builds the
// program's tree in an arena. A regular expression is read when the
// parser expects an operand and finds '/', so the lexer needs no guess
// about division. Syntax errors name the line and show it, status 2.
#include <math.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include "core/tessera.h"
#include "files/awk.h"

namespace awk {
namespace {

// Turns awk source text into linked nodes, using a lexer that holds one current token and a
// function for each precedence level that consumes tokens and returns a subtree. Control runs from
// parse_items through statement and expr down to primary, where the looser levels call the tighter
// ones. Lexer and parser share the position, the token fields and one text buffer, so a name or
// string must be looked up or copied before the next token is read. Names become slots in the
// program's tables as they are met. Special variables are entered before parsing starts, and calls
// to undefined functions are rejected after it ends.
enum token_kind : uint8_t {
  k_eof, k_newline, k_lbrace, k_rbrace, k_lparen, k_rparen, k_lbracket, k_rbracket, k_semi,
  k_comma, k_number, k_string, k_name, k_func_name, k_builtin,
  // keywords, in the order of keyword_names
  k_begin, k_end, k_function, k_if, k_else, k_while, k_for, k_do, k_break, k_continue,
  k_next, k_nextfile, k_exit, k_return, k_delete, k_getline, k_print, k_printf, k_in, k_func,
  // operators
  k_assign, k_add_assign, k_sub_assign, k_mul_assign, k_div_assign, k_mod_assign,
  k_pow_assign, k_question, k_colon, k_or, k_and, k_match, k_nomatch, k_eq, k_le, k_ge, k_ne,
  k_lt, k_gt, k_append, k_pipe, k_plus, k_minus, k_star, k_slash, k_percent, k_caret, k_not,
  k_incr, k_decr, k_dollar
};
// The position in this list is added to k_begin to get the token: "while" is string 5, and k_begin
// + 5 is k_while. A keyword added to one list must go to the same place in the other.
constexpr const char keyword_names[] =
    "BEGIN\0END\0function\0if\0else\0while\0for\0do\0break\0continue\0next\0nextfile\0exit\0"
    "return\0delete\0getline\0print\0printf\0in\0func\0";

// Parser flag: no ">" comparison (in print's items, where it redirects).
enum : int { no_gt = 1 };
// Bounds nesting, which block, statement, expr and unary each raise by one, so deeply nested
// parentheses or signs end in an error message. The depth of the tree has its own bound in make,
// three times as large.
constexpr int max_depth = 1000;

struct parser {
  program& prog;
  arena& tree;
  const char* src;
  // pos stands just after the current token, which has been read but not yet consumed by the
  // parser.
  size_t len, pos = 0;
  int line = 1;
  // the current token
  token_kind tok = k_eof;
  size_t tok_start = 0;
  int tok_line = 1;
  double tok_num = 0;
  int tok_builtin = 0;
  // This is prog.text, used for names, strings and regular expressions alike. The next of these
  // overwrites it, so a view of it must not be kept across next().
  byte_string& tok_text;  // a string's value, a name
  // while parsing a function: its parameters
  str** params = nullptr;
  int param_count = 0;
  // Lowered again on each normal return. error() does not return, so failing paths need not
  // restore it.
  int nesting = 0;

  parser(program& p, arena& a, view source) : prog(p), tree(a), src(source.ptr), len(source.len), tok_text(p.text) {}
  str* constant(view v);

  [[noreturn]] void error(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Returns -1 past the end; the cast keeps bytes of 0x80 and above from being negative and
  // mistaken for that.
  int peek_char(size_t at = 0) { return pos + at < len ? (unsigned char)src[pos + at] : -1; }
  void next();
  void read_string();
  void read_regex(byte_string& out);
  bool is_end_of_simple() { return tok == k_newline || tok == k_semi || tok == k_rbrace || tok == k_eof; }
  void skip_newlines() {
    while (tok == k_newline) next();
  }
  void skip_terminators() {
    while (tok == k_newline || tok == k_semi) next();
  }
  void expect(token_kind k, const char* what) {
    if (tok != k) error("expected %s", what);
    next();
  }
  struct mark {
    size_t pos;
    int line;
  };
  // A mark is just the start of the current token. Going back lexes that token again, which
  // restores its text and number too, and line returns with pos so that newlines are not counted
  // twice.
  mark here() { return {tok_start, tok_line}; }
  void back_to(mark m) {
    pos = m.pos, line = m.line;
    next();
  }
  // The kind of the token after this one.
  token_kind peek() {
    // The token ahead is read by the plain lexer, so a '/' there comes out as an operator and
    // never as a regular expression. The current token is then lexed anew.
    mark m = here();
    next();
    token_kind ahead = tok;
    back_to(m);
    return ahead;
  }

  node* make(op_code op, node* a = nullptr, node* b = nullptr, node* c = nullptr, node* d = nullptr);
  int global_slot(view name);
  int function_slot(view name);
  node* variable(view name);

  void parse_items();
  node* statement();
  node* simple_statement();
  node* block();
  node* print_statement(op_code op);
  node* expr_list(int flags, int* count);
  node* expr(int flags);
  node* ternary(int flags);
  node* or_expr(int flags);
  node* and_expr(int flags);
  node* in_expr(int flags);
  node* match_expr(int flags);
  node* compare_expr(int flags);
  node* concat_expr(int flags);
  node* additive();
  node* multiplicative();
  node* unary();
  node* power();
  node* postfix();
  node* primary();
  node* lvalue_after_getline();
  node* builtin_call();
  node* array_ref();
  bool starts_concat_operand();
};

void parser::error(const char* fmt, ...) {
  text_buffer<256> msg;
  va_list ap;
  va_start(ap, fmt);
  msg.vaddf(fmt, ap);
  va_end(ap);
  // the source line of the token, shown under the message
  size_t from = tok_start < len ? tok_start : len, to = from;
  while (from > 0 && src[from - 1] != '\n') from--;
  while (to < len && src[to] != '\n') to++;
  if (tok == k_eof)
    msg.add(" at end of program");
  else if (tok == k_newline)
    msg.add(" at end of line");
  else
    msg.addf(" near '%.*s'", (int)(pos - tok_start < 40 ? pos - tok_start : 40), src + tok_start);
  // The precision keeps the output within the source line and cuts it at 200 bytes.
  fatal(tok_line, "syntax error: %s\n %.*s", msg.c_str(), (int)(to - from < 200 ? to - from : 200), src + from);
}

// Reads one token from pos and sets tok, with its text or number where it has one. Blanks,
// continued lines and comments are passed over first. A comment stops before its newline, so "x =
// 1 # note" still yields the newline token that ends the statement.
void parser::next() {
  for (;;) {
    int c = peek_char();
    if (c == ' ' || c == '\t' || c == '\r') {
      pos++;
    } else if (c == '\\' && peek_char(1) == '\n') {
      pos += 2, line++;
    } else if (c == '\\' && peek_char(1) == '\r' && peek_char(2) == '\n') {
      pos += 3, line++;
    } else if (c == '#') {
      while (pos < len && src[pos] != '\n') pos++;
    } else {
      break;
    }
  }
  // Both are taken after the blanks, so a mark points at the token itself. tok_line is also set
  // before a newline token raises line, which places that token on the line it ends.
  tok_start = pos;
  tok_line = line;
  if (pos >= len) {
    tok = k_eof;
    return;
  }
  char c = src[pos++];
  // Takes one more byte when it is the wanted one, so the longer operator wins: '<' before '=' is
  // k_le, otherwise k_lt.
  auto if_next = [&](char want, token_kind yes, token_kind no) {
    if (pos < len && src[pos] == want) {
      pos++;
      return yes;
    }
    return no;
  };
  switch (c) {
    case '\n': line++, tok = k_newline; return;
    case '{': tok = k_lbrace; return;
    case '}': tok = k_rbrace; return;
    case '(': tok = k_lparen; return;
    case ')': tok = k_rparen; return;
    case '[': tok = k_lbracket; return;
    case ']': tok = k_rbracket; return;
    case ';': tok = k_semi; return;
    case ',': tok = k_comma; return;
    case '?': tok = k_question; return;
    case ':': tok = k_colon; return;
    case '~': tok = k_match; return;
    case '$': tok = k_dollar; return;
    case '"': read_string(); return;
    // The doubled sign is tested before '=', and the longest operator is taken from the left:
    // "x+++y" is x, ++, + and y.
    case '+': tok = pos < len && src[pos] == '+' ? (pos++, k_incr) : if_next('=', k_add_assign, k_plus); return;
    case '-': tok = pos < len && src[pos] == '-' ? (pos++, k_decr) : if_next('=', k_sub_assign, k_minus); return;
    case '*':
      if (pos < len && src[pos] == '*') {  // ** and **= as ^ and ^=
        pos++;
        tok = if_next('=', k_pow_assign, k_caret);
      } else {
        tok = if_next('=', k_mul_assign, k_star);
      }
      return;
    case '/': tok = if_next('=', k_div_assign, k_slash); return;
    case '%': tok = if_next('=', k_mod_assign, k_percent); return;
    case '^': tok = if_next('=', k_pow_assign, k_caret); return;
    case '=': tok = if_next('=', k_eq, k_assign); return;
    case '<': tok = if_next('=', k_le, k_lt); return;
    case '>': tok = pos < len && src[pos] == '>' ? (pos++, k_append) : if_next('=', k_ge, k_gt); return;
    case '!': tok = pos < len && src[pos] == '~' ? (pos++, k_nomatch) : if_next('=', k_ne, k_not); return;
    case '|': tok = if_next('|', k_or, k_pipe); return;
    case '&':
      // A single '&' is no operator, so it leaves the switch and ends at the error below.
      if (if_next('&', k_and, k_eof) == k_and) {
        tok = k_and;
        return;
      }
      break;
    default: break;
  }
  // A '.' starts a number only with a digit after it, so ".5" is a number; "5." is one too, as the
  // fraction's digits may be missing.
  if ((c >= '0' && c <= '9') || (c == '.' && pos < len && src[pos] >= '0' && src[pos] <= '9')) {
    // A decimal constant: digits, a fraction, an exponent (only when digits follow it).
    size_t p = pos - 1;
    while (p < len && src[p] >= '0' && src[p] <= '9') p++;
    if (p < len && src[p] == '.') {
      p++;
      while (p < len && src[p] >= '0' && src[p] <= '9') p++;
    }
    if (p < len && (src[p] == 'e' || src[p] == 'E')) {
      // q tries the exponent before p accepts it: "1e5" is one number, while "1e+x" gives 1 and
      // leaves the "e" to start a name.
      size_t q = p + 1;
      if (q < len && (src[q] == '+' || src[q] == '-')) q++;
      if (q < len && src[q] >= '0' && src[q] <= '9') {
        while (q < len && src[q] >= '0' && src[q] <= '9') q++;
        p = q;
      }
    }
    text_buffer<64> digits;
    digits.add(view{src + tok_start, p - tok_start});
    tok_num = digits.truncated() ? HUGE_VAL : strtod(digits.c_str(), nullptr);
    pos = p;
    tok = k_number;
    return;
  }
  if (c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    while (pos < len && (src[pos] == '_' || (src[pos] >= 'a' && src[pos] <= 'z') || (src[pos] >= 'A' && src[pos] <= 'Z') ||
                         (src[pos] >= '0' && src[pos] <= '9')))
      pos++;
    tok_text.clear();
    tok_text.add(view{src + tok_start, pos - tok_start});
    // Keywords and then built-in names are looked up before anything else, so neither can serve as
    // a variable or a function name.
    int k = index_in_strings(keyword_names, tok_text.c_str());
    if (k >= 0) {
      tok = (token_kind)(k_begin + k);
      // "func" is a second spelling, folded here so that the parser tests a single token.
      if (tok == k_func) tok = k_function;
      return;
    }
    k = index_in_strings(builtin_names, tok_text.c_str());
    if (k >= 0) {
      tok = k_builtin;
      tok_builtin = k;
      return;
    }
    // The '(' must touch the name to make a call: "f(x)" is one, but "f (x)" is the variable f
    // joined to a group.
    tok = pos < len && src[pos] == '(' ? k_func_name : k_name;
    return;
  }
  pos = tok_start + 1;
  error("unexpected character");
}

// A string constant, its escapes processed, into tok_text.
void parser::read_string() {
  // The loop only looks for the closing quote and steps over backslash pairs, so an escaped quote
  // does not end the string. The raw text between the quotes is then unescaped in one go.
  size_t from = pos;
  while (pos < len && src[pos] != '"') {
    if (src[pos] == '\n') error("newline in string");
    if (src[pos] == '\\' && pos + 1 < len) {
      // A backslash at the end of a line continues the string, and the newline must still be
      // counted to keep later line numbers right.
      if (src[pos + 1] == '\n') line++;
      pos++;
    }
    pos++;
  }
  if (pos >= len) error("unterminated string");
  tok_text.clear();
  unescape(view{src + from, pos - from}, tok_text);
  pos++;
  tok = k_string;
}

// The text of a /regular expression/, the parser having met its '/'
// (pos is after it): up to the next '/' outside brackets, "\/" being '/'.
void parser::read_regex(byte_string& out) {
  // For example, /a\/b[/]c/ gives a/b[/]c: the escaped slash loses its backslash, and the one in
  // brackets does not end the pattern.
  out.clear();
  bool in_bracket = false;
  for (;;) {
    if (pos >= len || src[pos] == '\n') error("unterminated regular expression");
    char c = src[pos];
    if (c == '/' && !in_bracket) break;
    // Other escapes keep their backslash for the regular expression compiler. A backslash before a
    // newline is not taken as a pair, so the loop then meets the newline and reports the pattern
    // as unterminated.
    if (c == '\\' && pos + 1 < len && src[pos + 1] != '\n') {
      if (src[pos + 1] != '/') out.add('\\');
      out.add(src[pos + 1]);
      pos += 2;
      continue;
    }
    if (c == '[' && !in_bracket) {
      in_bracket = true;
      out.add(c);
      pos++;
      // A ']' that comes first, or first after '^', is a member of the set: in "[]a]" the second
      // ']' closes it.
      if (pos < len && src[pos] == '^') out.add(src[pos++]);
      if (pos < len && src[pos] == ']') out.add(src[pos++]);
      continue;
    }
    if (c == '[' && in_bracket && pos + 1 < len && (src[pos + 1] == ':' || src[pos + 1] == '.' || src[pos + 1] == '=')) {
      // a class like [:alpha:] inside a bracket
      char kind = src[pos + 1];
      // Copies the class whole, because its own ']' would clear in_bracket and the '/' in
      // "[[:alpha:]/]" would then end the pattern. If no closing pair is found on the line, the
      // '[' is copied as an ordinary byte.
      size_t close = pos + 2;
      while (close + 1 < len && !(src[close] == kind && src[close + 1] == ']') && src[close] != '\n') close++;
      if (close + 1 < len && src[close] == kind) {
        out.add(view{src + pos, close + 2 - pos});
        pos = close + 2;
        continue;
      }
    }
    if (c == ']') in_bracket = false;
    out.add(c);
    pos++;
  }
  pos++;
}

// A string that lives as long as the tree.
str* parser::constant(view v) {
  // One allocation holds the record, its bytes and a NUL. The copy matters because v often points
  // into tok_text, which later tokens overwrite.
  str* s = (str*)tree.alloc(sizeof(str) + v.len + 1);
  s->refs = 1u << 30;
  s->len = (uint32_t)v.len;
  if (v.len) memcpy(s->chars(), v.ptr, v.len);
  s->chars()[v.len] = 0;
  return s;
}

node* parser::make(op_code op, node* a, node* b, node* c, node* d) {
  node* n = tree.make<node>();
  n->op = op;
  // This is the line of the token current at the call. Binary operators make their node after
  // reading the right operand, so they get the line of the token that follows it.
  n->line = tok_line;
  n->a = a, n->b = b, n->c = c, n->d = d;
  unsigned depth = 0;
  for (node* k : {a, b, c, d})
    if (k && k->depth > depth) depth = k->depth;
  // Loops such as the one in additive deepen the tree without raising nesting, since each further
  // "+ x" puts the tree so far one level down. This bound stops such chains and keeps the sum
  // below within uint16_t.
  if (depth >= 3 * max_depth) error("expression nested too deeply");
  n->depth = (uint16_t)(depth + 1);
  return n;
}

// Finds a name or adds it. The slot is its index in a table that only grows during parsing, so
// slots already stored in nodes stay valid. Names already known as functions are refused.
int parser::global_slot(view name) {
  for (uint32_t i = 0; i < prog.globals.size(); i++)
    if (str_view(prog.globals[i]).equals(name)) return (int)i;
  for (function& f : prog.functions)
    if (str_view(f.name).equals(name)) error("function name used as a variable");
  prog.globals.push(constant(name));
  return (int)prog.globals.size() - 1;
}

int parser::function_slot(view name) {
  for (uint32_t i = 0; i < prog.functions.size(); i++)
    if (str_view(prog.functions[i].name).equals(name)) return (int)i;
  for (str* g : prog.globals)
    if (str_view(g).equals(name)) error("variable name used as a function");
  function& f = prog.functions.push();
  f.name = constant(name);
  // A call may come before the definition and creates the entry with -1 parameters. The definition
  // later fills in the same slot, so nodes made for earlier calls need no change.
  f.params = -1;
  f.line = tok_line;
  return (int)prog.functions.size() - 1;
}

// A name in an expression: a parameter of the function being parsed, or a global.
node* parser::variable(view name) {
  // Parameters are searched first and so hide a global of the same name. Outside a function
  // param_count is 0 and the search falls through to the globals.
  for (int i = 0; i < param_count; i++) {
    if (str_view(params[i]).equals(name)) {
      node* n = make(n_local);
      n->index = i;
      return n;
    }
  }
  node* n = make(n_var);
  n->index = global_slot(name);
  return n;
}

// A parenthesised variable is an n_group and does not qualify, so "(x) = 1" is an error.
bool is_lvalue(node* n) { return n->op == n_var || n->op == n_local || n->op == n_field || n->op == n_index; }

void parser::parse_items() {
  next();
  skip_terminators();
  while (tok != k_eof) {
    if (tok == k_function) {
      next();
      if (tok != k_name && tok != k_func_name) error("expected a function name");
      // The name is looked up while it is still in tok_text; the slot, not the reference, is what
      // stays good after the body has been parsed.
      int slot = function_slot(tok_text.str());
      function& f = prog.functions[slot];
      if (f.defined) error("function defined twice");
      f.line = tok_line;
      next();
      expect(k_lparen, "'('");
      // the names, in the arena: a list that grows by copying
      str** names = nullptr;
      int count = 0;
      while (tok != k_rparen) {
        if (tok != k_name) error("expected a parameter name");
        for (int k = 0; k < count; k++)
          if (str_view(names[k]).equals(tok_text.str())) error("parameter named twice");
        if (str_view(f.name).equals(tok_text.str())) error("parameter has the function's name");
        str** more = tree.make<str*>((size_t)count + 1);
        if (count) memcpy(more, names, (size_t)count * sizeof(str*));
        names = more;
        names[count++] = constant(tok_text.str());
        next();
        if (tok == k_comma) {
          next();
          skip_newlines();
        } else if (tok != k_rparen) {
          error("expected ',' or ')'");
        }
      }
      next();
      skip_newlines();
      // variable() reads these two to tell parameters from globals while the body is parsed. They
      // are cleared after it so that later rules do not see them.
      params = names;
      param_count = count;
      f.params = param_count;
      f.defined = true;
      node* body = block();
      prog.functions[slot].body = body;  // (the table may have grown)
      params = nullptr;
      param_count = 0;
    } else if (tok == k_begin || tok == k_end) {
      bool begin = tok == k_begin;
      next();
      skip_newlines();
      if (tok != k_lbrace) error("expected '{' after %s", begin ? "BEGIN" : "END");
      node* action = block();
      // Walks to the end of the chain, so several BEGIN actions, and likewise several END actions,
      // keep their source order.
      node** tail = begin ? &prog.begin : &prog.end;
      while (*tail) tail = &(*tail)->next;
      *tail = action;
    } else {
      // A rule such as "/a/, /b/ { print }" fills a, b and c. The parts left out stay null.
      node* rule = make(s_block);
      if (tok != k_lbrace) {
        rule->a = expr(0);
        if (tok == k_comma) {
          next();
          skip_newlines();
          rule->b = expr(0);
        }
      }
      // Newlines are not skipped before this test. A '{' on the line after a pattern therefore
      // starts a second rule without a pattern, and the first rule is left without an action.
      if (tok == k_lbrace) rule->c = block();
      else if (!is_end_of_simple()) error("expected a newline or ';' after the pattern");
      node** tail = &prog.rules;
      while (*tail) tail = &(*tail)->next;
      *tail = rule;
    }
    skip_terminators();
  }
}

// '{' statements '}'
node* parser::block() {
  if (++nesting > max_depth) error("statements nested too deeply");
  expect(k_lbrace, "'{'");
  node* b = make(s_block);
  // tail is the address of the link to fill next, so the first statement needs no special case.
  node** tail = &b->a;
  skip_terminators();
  while (tok != k_rbrace) {
    if (tok == k_eof) error("missing '}'");
    node* s = statement();
    // A lone ';' gives a null statement, which adds nothing to the chain.
    if (s) {
      *tail = s;
      tail = &s->next;
    }
    skip_terminators();
  }
  next();
  nesting--;
  return b;
}

// A simple statement's end: ';', a newline, or a '}' that is left for the block.
#define END_SIMPLE()                                                   \
  do {                                                                 \
    if (tok == k_semi || tok == k_newline) next();                     \
    else if (tok != k_rbrace && tok != k_eof) error("expected ';' or a newline"); \
  } while (0)

// Parses one statement and, for the simple ones and do, its terminator. A '}' is left alone,
// because the enclosing block needs it to see its own end.
node* parser::statement() {
  if (++nesting > max_depth) error("statements nested too deeply");
  node* s = nullptr;
  switch (tok) {
    case k_lbrace: s = block(); break;
    case k_semi: next(); break;
    case k_if: {
      next();
      expect(k_lparen, "'('");
      node* cond = expr(0);
      expect(k_rparen, "')'");
      skip_newlines();
      node* then = statement();
      // an else may follow the terminators of the statement before it
      mark m = here();
      // Without an else the mark gives these terminators back, so the caller continues right after
      // the inner statement. An else joins the nearest if, since the innermost statement() sees it
      // first.
      skip_terminators();
      node* other = nullptr;
      if (tok == k_else) {
        next();
        skip_newlines();
        other = statement();
      } else {
        back_to(m);
      }
      s = make(s_if, cond, then, other);
      break;
    }
    case k_while: {
      next();
      expect(k_lparen, "'('");
      node* cond = expr(0);
      expect(k_rparen, "')'");
      // This ';' is the whole body. It is consumed here and the body stays null, as in the
      // three-part for below.
      if (tok == k_semi) {  // while (x);
        next();
        s = make(s_while, cond, nullptr);
        break;
      }
      skip_newlines();
      s = make(s_while, cond, statement());
      break;
    }
    case k_do: {
      next();
      skip_newlines();
      node* body = statement();
      // The body may have left newlines or semicolons before its while, as in "do { x++ }; while
      // (x < 5)".
      skip_terminators();
      expect(k_while, "'while' after the body of 'do'");
      expect(k_lparen, "'('");
      node* cond = expr(0);
      expect(k_rparen, "')'");
      END_SIMPLE();
      s = make(s_do, cond, body);
      break;
    }
    case k_for: {
      next();
      expect(k_lparen, "'('");
      // Tries the "for (name in array)" form, which counts only if ')' follows the array.
      // Otherwise, as in "for (i = 0; i < 3; i++)", the parser goes back to the name and reads
      // three parts. The trial may already have added the name as a global, and the second reading
      // finds the same slot.
      if (tok == k_name) {
        mark m = here();
        node* var = variable(tok_text.str());
        next();
        if (tok == k_in) {
          next();
          node* arr = array_ref();
          if (tok == k_rparen) {
            next();
            skip_newlines();
            s = make(s_forin, var, arr, statement());
            break;
          }
        }
        back_to(m);
      }
      // Each part may be missing and is then null, so "for (;;)" has neither start, condition nor
      // step.
      node* init = tok == k_semi ? nullptr : simple_statement();
      expect(k_semi, "';'");
      skip_newlines();
      node* cond = tok == k_semi ? nullptr : expr(0);
      expect(k_semi, "';'");
      skip_newlines();
      node* step = tok == k_rparen ? nullptr : simple_statement();
      expect(k_rparen, "')'");
      if (tok == k_semi) {
        next();
        s = make(s_for, init, cond, step, nullptr);
        break;
      }
      skip_newlines();
      s = make(s_for, init, cond, step, statement());
      break;
    }
    default:
      s = simple_statement();
      END_SIMPLE();
      break;
  }
  nesting--;
  return s;
}

node* parser::simple_statement() {
  node* s;
  switch (tok) {
    case k_print: return print_statement(s_print);
    case k_printf: return print_statement(s_printf);
    case k_next:
    case k_nextfile:
      s = make(tok == k_next ? s_next : s_nextfile);
      next();
      return s;
    case k_break:
    case k_continue:
      s = make(tok == k_break ? s_break : s_continue);
      next();
      return s;
    case k_exit:
    case k_return: {
      s = make(tok == k_exit ? s_exit : s_return);
      next();
      // The value is optional; a stays null for a bare exit or return.
      if (!is_end_of_simple()) s->a = expr(0);
      return s;
    }
    case k_delete: {
      next();
      // "delete a" leaves b null, while "delete a[1, 2]" puts the chained subscripts there.
      s = make(s_delete, array_ref());
      if (tok == k_lbracket) {
        next();
        int count;
        s->b = expr_list(0, &count);
        expect(k_rbracket, "']'");
      }
      return s;
    }
    default:
      return make(s_expr, expr(0));
  }
}

// print/printf [items] [> dest | >> dest | '|' command]
node* parser::print_statement(op_code op) {
  node* s = make(op);
  next();
  int count = 0;
  auto ends_items = [&] { return is_end_of_simple() || tok == k_gt || tok == k_append || tok == k_pipe; };
  if (!ends_items()) {
    bool done = false;
    if (tok == k_lparen) {
      // "print (a, b) > f": the parenthesised list, when nothing but the
      // end or a redirection follows it; otherwise an expression that
      // starts with a group
      mark m = here();
      next();
      // Flags are 0 inside the parentheses, so "print (a > b)" compares. When more follows, as in
      // "print (a)(b)", everything from the '(' is parsed a second time and count is overwritten.
      // Names keep their slots, but a regular expression is compiled twice, with both copies held
      // in prog.regexes.
      node* items = expr_list(0, &count);
      if (tok == k_rparen) {
        next();
        if (ends_items()) {
          s->a = items;
          done = true;
        }
      }
      if (!done) back_to(m);
    }
    // With no_gt a '>' outside parentheses stays unread and becomes the redirection below.
    if (!done) s->a = expr_list(no_gt, &count);
  }
  if (op == s_printf && !s->a) error("printf needs a format");
  if (tok == k_gt || tok == k_append || tok == k_pipe) {
    s->sub = tok == k_gt ? r_file : tok == k_append ? r_append : r_pipe;
    next();
    // The target may be a concatenation but not a comparison: print x > "a" ".txt" names the file
    // a.txt.
    s->b = concat_expr(no_gt);
  }
  // The number of items, 0 for a bare print.
  s->index = count;
  return s;
}

// Chains the expressions through next and counts them. At least one is required, so callers that
// allow an empty list test for it beforehand.
node* parser::expr_list(int flags, int* count) {
  node* first = expr(flags);
  node* last = first;
  *count = 1;
  while (tok == k_comma) {
    next();
    skip_newlines();
    last = last->next = expr(flags);
    ++*count;
  }
  return first;
}

node* parser::expr(int flags) {
  if (++nesting > max_depth) error("expression nested too deeply");
  node* left = ternary(flags);
  if (tok >= k_assign && tok <= k_pow_assign) {
    if (!is_lvalue(left)) {
      if (tok != k_div_assign) error("assignment to something not a variable");
    } else {
      static constexpr char ops[] = "=+-*/%^";
      // The characters follow the token order from k_assign to k_pow_assign: k_mod_assign is 5
      // places after k_assign and gives '%'.
      char op = ops[tok - k_assign];
      next();
      skip_newlines();
      // The right side is a full expression again, so "a = b = 1" groups as a = (b = 1).
      node* n = make(n_assign, left, expr(flags));
      n->sub = (uint8_t)op;
      left = n;
    }
  }
  nesting--;
  return left;
}

node* parser::ternary(int flags) {
  node* cond = or_expr(flags);
  if (tok != k_question) return cond;
  next();
  skip_newlines();
  node* yes = expr(flags);
  skip_newlines();
  expect(k_colon, "':'");
  skip_newlines();
  // Both branches are read by expr, so "a ? b : c ? d : e" groups to the right and a branch may
  // hold an assignment. The flags go along, which leaves a '>' after the last branch to print.
  return make(n_cond, cond, yes, expr(flags));
}

node* parser::or_expr(int flags) {
  node* left = and_expr(flags);
  while (tok == k_or) {
    next();
    // A line may break after the operator but not before it, since a newline token ends the loop.
    skip_newlines();
    left = make(n_or, left, and_expr(flags));
  }
  return left;
}

node* parser::and_expr(int flags) {
  node* left = in_expr(flags);
  while (tok == k_and) {
    next();
    skip_newlines();
    left = make(n_and, left, in_expr(flags));
  }
  return left;
}

node* parser::in_expr(int flags) {
  node* left = match_expr(flags);
  while (tok == k_in) {
    next();
    // The right side is a bare array name, so "k in a in b" can only group as (k in a) in b.
    left = make(n_in, left, array_ref());
  }
  return left;
}

node* parser::match_expr(int flags) {
  node* left = compare_expr(flags);
  while (tok == k_match || tok == k_nomatch) {
    bool negate = tok == k_nomatch;
    next();
    // The right operand takes in concatenation: x ~ "a" "b" matches x against ab.
    left = make(n_match, left, compare_expr(flags));
    left->sub = negate;
  }
  return left;
}

node* parser::compare_expr(int flags) {
  node* left = concat_expr(flags);
  // A '|' before anything but getline is left for print's redirection, which is why one token of
  // look-ahead is needed. The loop feeds one getline's result to the next as its command.
  while (tok == k_pipe && peek() == k_getline) {  // command | getline [var]
    next();
    next();
    left = make(n_getline, lvalue_after_getline(), left);
    left->sub = r_pipe;
  }
  token_kind t = tok;
  // This is a single test and not a loop, so comparisons do not chain: "a < b < c" stops at the
  // second '<'. Under no_gt a '>' is left unread as well.
  if (t == k_eq || t == k_ne || t == k_lt || t == k_le || t == k_ge || (t == k_gt && !(flags & no_gt))) {
    // the operator as one character: = ! < l(<=) > g(>=)
    char op = t == k_eq ? '=' : t == k_ne ? '!' : t == k_lt ? '<' : t == k_le ? 'l' : t == k_gt ? '>' : 'g';
    next();
    node* n = make(n_compare, left, concat_expr(flags));
    n->sub = (uint8_t)op;
    return n;
  }
  return left;
}

// Whether the token can start the next operand of a concatenation.
bool parser::starts_concat_operand() {
  switch (tok) {
    case k_number: case k_string: case k_name: case k_func_name: case k_builtin: case k_dollar:
    case k_not: case k_lparen: case k_minus: case k_plus: case k_incr: case k_decr:
      return true;
    default:
      return false;
  }
}

node* parser::concat_expr(int) {
  node* left = additive();
  // "a -1" is a subtraction (taken by additive); "a !b" is not a concatenation.
  while (starts_concat_operand() && tok != k_not && tok != k_minus && tok != k_plus) {
    // Concatenation has no token; the start of another operand stands for it. additive() binds
    // tighter, so "x 1 + 2" joins x and 3.
    left = make(n_concat, left, additive());
  }
  return left;
}

node* parser::additive() {
  node* left = multiplicative();
  while (tok == k_plus || tok == k_minus) {
    char op = tok == k_plus ? '+' : '-';
    next();
    // The old left becomes the left child, which groups "8 - 3 - 2" as (8 - 3) - 2, that is 3.
    left = make(n_arith, left, multiplicative());
    left->sub = (uint8_t)op;
  }
  return left;
}

node* parser::multiplicative() {
  node* left = unary();
  while (tok == k_star || tok == k_slash || tok == k_percent) {
    char op = tok == k_star ? '*' : tok == k_slash ? '/' : '%';
    next();
    left = make(n_arith, left, unary());
    left->sub = (uint8_t)op;
  }
  return left;
}

// Signs and '!' take a whole power as operand, so "-2^2" is -(2^2) and gives -4. They bind tighter
// than a match: "!x ~ y" negates x alone.
node* parser::unary() {
  if (++nesting > max_depth) error("expression nested too deeply");
  node* n;
  if (tok == k_not) {
    next();
    n = make(n_not, unary());
  } else if (tok == k_minus) {
    next();
    n = make(n_neg, unary());
  } else if (tok == k_plus) {
    next();
    n = make(n_plus, unary());
  } else {
    n = power();
  }
  nesting--;
  return n;
}

node* parser::power() {
  node* base = postfix();
  if (tok != k_caret) return base;
  next();
  // Reading the exponent with unary() also lets it carry a sign, as in "2^-1".
  node* n = make(n_arith, base, unary());  // right-associative: 2^3^2 is 2^9
  n->sub = '^';
  return n;
}

node* parser::postfix() {
  node* n = primary();
  // After something that is not a variable the token is left unread, and concat_expr may take it:
  // "1 ++x" joins 1 and the raised x.
  if ((tok == k_incr || tok == k_decr) && is_lvalue(n)) {
    n = make(tok == k_incr ? n_postinc : n_postdec, n);
    next();
  }
  return n;
}

// A name that must be an array: delete's, in's, for-in's, split's.
node* parser::array_ref() {
  if (tok != k_name) error("expected an array name");
  node* n = variable(tok_text.str());
  next();
  return n;
}

// The optional variable of getline: a name, an element or a field.
node* parser::lvalue_after_getline() {
  if (tok == k_dollar) {
    next();
    // Taking just a primary leaves the '<' of getline $1 < "f" for the caller.
    return make(n_field, primary());
  }
  // No variable was given; nothing is consumed and the caller stores null.
  if (tok != k_name) return nullptr;
  node* var = variable(tok_text.str());
  next();
  if (tok == k_lbracket) {
    next();
    int count;
    node* subs = expr_list(0, &count);
    expect(k_rbracket, "']'");
    return make(n_index, var, subs);
  }
  return var;
}

node* parser::builtin_call() {
  builtin_id id = (builtin_id)tok_builtin;
  // Made before the arguments are read, so the node carries the line of the function's name.
  node* n = make(n_builtin);
  n->sub = id;
  next();
  int count = 0;
  if (tok == k_lparen) {
    next();
    skip_newlines();
    if (tok != k_rparen) n->a = expr_list(0, &count);
    skip_newlines();
    expect(k_rparen, "')'");
  } else if (id != b_length) {
    error("expected '(' after a built-in function");
  }
  n->index = count;
  struct arity {
    uint8_t least, most;
  };
  // One row for each builtin_id, in that order: substr is 1 and takes two or three arguments, rand
  // is 17 and takes none.
  static constexpr arity arities[builtin_count] = {
      {0, 1}, {2, 3}, {2, 2}, {2, 3}, {2, 3}, {2, 3}, {2, 2}, {1, 255}, {1, 1}, {1, 1}, {1, 1},
      {1, 1}, {2, 2}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {0, 0}, {0, 1}, {1, 1}, {1, 2}, {0, 1}};
  if (count < arities[id].least || count > arities[id].most)
    error("wrong number of arguments to %s", nth_string(builtin_names, id));
  // The count has been checked by now, so split has a second argument and arg->next below is not
  // null. These checks must stay after the arity test.
  node* arg = n->a;
  if (id == b_split) {
    node* arr = arg->next;
    if (arr->op != n_var && arr->op != n_local) error("split needs an array");
  }
  if ((id == b_sub || id == b_gsub) && count == 3 && !is_lvalue(arg->next->next))
    error("%s needs a variable to change", nth_string(builtin_names, id));
  return n;
}

node* parser::primary() {
  node* n;
  switch (tok) {
    case k_number:
      n = make(n_num);
      n->num = tok_num;
      next();
      return n;
    case k_string:
      n = make(n_str);
      n->s = constant(tok_text.str());
      next();
      return n;
    case k_slash:
    case k_div_assign: {
      // a regular expression, its '/' (or "/=", whose '=' is its first byte) read
      pos = tok_start + 1;
      read_regex(tok_text);
      n = make(n_regex);
      n->re = regex_compile(tok_text.str());
      // The node merely points at the compiled expression; this list is what release_program uses
      // to free it.
      prog.regexes.push(n->re);
      next();
      return n;
    }
    case k_lparen: {
      next();
      skip_newlines();
      int count;
      node* list = expr_list(0, &count);
      skip_newlines();
      expect(k_rparen, "')'");
      // A list of several expressions is accepted here only as the subscript before in. Its items
      // hang from the node's a through next, in source order.
      if (count > 1) {  // (i, j) in array
        if (tok != k_in) error("expected 'in' after a list in parentheses");
        next();
        node* in = make(n_in, list, array_ref());
        return in;
      }
      // The group node is kept in the tree so that is_lvalue can tell "(x)" from "x".
      return make(n_group, list);
    }
    case k_dollar: {
      next();
      node* operand;
      // '$' takes the smallest operand that follows: "$i++" raises the field $i, and "$NF-1" is
      // ($NF)-1. A sign or "++" directly after '$' belongs to the field number instead, as in
      // "$++i".
      if (tok == k_incr || tok == k_decr) {
        bool inc = tok == k_incr;
        next();
        node* target = primary();
        if (!is_lvalue(target)) error("++ or -- needs a variable");
        operand = make(inc ? n_preinc : n_predec, target);
      } else if (tok == k_minus || tok == k_not || tok == k_plus) {
        operand = unary();
      } else {
        operand = primary();
      }
      return make(n_field, operand);
    }
    case k_incr:
    case k_decr: {
      bool inc = tok == k_incr;
      next();
      node* target = primary();
      if (!is_lvalue(target)) error("++ or -- needs a variable");
      return make(inc ? n_preinc : n_predec, target);
    }
    // unary() handles these itself, so they arrive here when a caller asks for primary() directly,
    // as getline does for the file after '<'.
    case k_not:
    case k_minus:
    case k_plus:
      return unary();
    case k_name: {
      node* var = variable(tok_text.str());
      // The name has already been turned into a slot, so its text may now be overwritten.
      next();
      if (tok != k_lbracket) return var;
      next();
      skip_newlines();
      int count;
      node* subs = expr_list(0, &count);
      skip_newlines();
      expect(k_rbracket, "']'");
      return make(n_index, var, subs);
    }
    case k_func_name: {
      int slot = function_slot(tok_text.str());
      n = make(n_call);
      n->index = slot;
      next();
      // The lexer gives k_func_name only when '(' follows directly, so this token needs no check.
      next();  // '('
      skip_newlines();
      int count = 0;
      if (tok != k_rparen) n->a = expr_list(0, &count);
      skip_newlines();
      expect(k_rparen, "')'");
      // Capped because sub is one byte: 300 arguments are stored as 255 and not as 44.
      n->sub = (uint8_t)(count > 255 ? 255 : count);
      return n;
    }
    case k_builtin:
      return builtin_call();
    case k_getline: {
      next();
      node* var = lvalue_after_getline();
      node* from = nullptr;
      uint8_t how = r_none;
      if (tok == k_lt) {
        next();
        // The file is a single primary, so getline x < "a" "b" reads from a and joins b to the
        // result.
        from = primary();
        how = r_file;
      }
      n = make(n_getline, var, from);
      n->sub = how;
      return n;
    }
    default:
      error("expected an expression");
  }
}

}  // namespace

void parse_program(program& prog, view source, arena& tree) {
  parser p(prog, tree, source);
  // These go in before any name from the source, so their slots equal the special_var values: NF
  // gets 0 and ARGV 15.
  for (const char* name = special_names; *name; name += strlen(name) + 1) prog.globals.push(p.constant(view{name}));
  p.parse_items();
  // This has to wait for the end of the text, because a function may be called above its
  // definition.
  for (function& f : prog.functions)
    if (!f.defined) fatal(f.line, "calling undefined function %s", f.name->chars());
}

// Nodes still point at the freed regular expressions, so the tree must not be run after this. The
// names belong to the arena, and here only the tables that point to them are released.
void release_program(program& prog) {
  for (regex* r : prog.regexes) regex_free(r);
  prog.regexes.release();
  prog.globals.release();
  prog.functions.release();
  prog.text.release();
}

}  // namespace awk
