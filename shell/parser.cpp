// The parser: the grammar of lists, pipelines and commands, building
// trees in the scratch arena.
#include <string.h>
#include "shell/lexer.h"

node end_of_file_node;

static node* new_node(node_kind kind) {
  node* n = scratch.make<node>();
  n->kind = kind;
  return n;
}

static node* binary(node_kind kind, node* left, node* right) {
  node* n = new_node(kind);
  n->left = left;
  n->right = right;
  return n;
}

static node* word_node() {
  node* n = new_node(n_word);
  n->text = lex.word_text;
  n->substs = lex.word_substs;
  return n;
}

static void expect(int t) {
  int got = read_token();
  if (got != t) unexpected(got, t);
}

static node* parse_and_or();
static node* parse_pipeline();
static node* parse_command();

node* parse_list(int mode) {
  lex.keyword_mode = kw_keywords | kw_skip_newlines;
  if (mode == 2) {
    int t = read_token();
    lex.pushed_back = true;
    if (token_ends_list(t)) return nullptr;
  }
  // Sequences lean right, sequence(a, sequence(b, c)), so evaluation
  // walks them without recursion.
  node* result = nullptr;
  node** last = &result;
  for (;;) {
    node* n = parse_and_or();
    int t = read_token();
    if (t == t_amp) {
      if (n->kind == n_pipeline) n->background = true;
      else if (n->kind == n_redirected) n->kind = n_background;
      else {
        node* b = new_node(n_background);
        b->left = n;
        n = b;
      }
    }
    if (!result) {
      result = n;
    } else {
      *last = binary(n_sequence, *last, n);
      last = &(*last)->right;
    }
    switch (t) {
      case t_eof:
        lex.pushed_back = true;
        return result;
      case t_semi:
      case t_amp:
        t = read_token();
        if (t == t_newline) {
          if (mode == 1) return result;
          break;
        }
        lex.pushed_back = true;
        break;
      case t_newline:
        if (mode == 1) return result;
        break;
      default:
        if (mode == 1) unexpected(t, -1);
        lex.pushed_back = true;
        return result;
    }
    lex.keyword_mode = kw_keywords | kw_skip_newlines;
    t = read_token();
    lex.pushed_back = true;
    if (token_ends_list(t)) {
      // A line ends only at a newline or the end of the input.
      if (mode == 1 && t != t_eof) unexpected(t, -1);
      return result;
    }
  }
}

// The tree of a && b || c leans left, and its evaluation recurses as
// deep as the list is long: each operator counts as a level of nesting.
static node* parse_and_or() {
  node* n = parse_pipeline();
  for (int levels = 0;; levels++) {
    int t = read_token();
    if (t != t_and && t != t_or) {
      lex.pushed_back = true;
      lex.nesting -= levels;
      return n;
    }
    nesting_enter();
    lex.keyword_mode = kw_keywords | kw_skip_newlines;
    n = binary(t == t_and ? n_and : n_or, n, parse_pipeline());
  }
}

static node* parse_pipeline() {
  bool negate = false;
  if (read_token() == t_bang) {
    negate = true;
    lex.keyword_mode = kw_keywords;
  } else {
    lex.pushed_back = true;
  }
  node* first = parse_command();
  node* result = first;
  int t = read_token();
  if (t == t_pipe) {
    result = new_node(n_pipeline);
    result->args = first;
    node* last = first;
    while (t == t_pipe) {
      lex.keyword_mode = kw_keywords | kw_skip_newlines;
      node* c = parse_command();
      last->next = c;
      last = c;
      t = read_token();
    }
  }
  lex.pushed_back = true;
  if (negate) {
    node* n = new_node(n_negation);
    n->left = result;
    result = n;
  }
  return result;
}

// The target of the redirection token just read.
static void parse_redirection_target(node* r) {
  if (is_heredoc(r->kind)) {
    if (read_token() != t_word) unexpected(lex.last_token, -1);
    // The delimiter: no substitution, 1 to 79 characters once unquoted.
    text_buffer<96> delim;
    bool quoted = false;
    for (const char* p = lex.word_text; *p; p++) {
      unsigned char c = (unsigned char)*p;
      if (c == mark_escape && p[1]) {
        quoted = true;
        delim.add(*++p);
      } else if (c == mark_quote) {
        quoted = true;
      } else if (is_mark(c)) {
        syntax_error("illegal eof marker for << redirection");
      } else {
        delim.add((char)c);
      }
    }
    if (delim.size() == 0 || delim.size() > 79 || delim.truncated())
      syntax_error("illegal eof marker for << redirection");
    if (!quoted && !lex.word_quoted) r->kind = n_heredoc_expanded;
    heredoc_record* h = lex.heredocs;
    while (h && h->redir != r) h = h->next;
    if (h) h->delimiter = scratch.strdup(delim.str());
    return;
  }
  int t = read_token();
  if (t != t_word) unexpected(t, -1);
  node* w = word_node();
  if (is_dup_redir(r->kind)) {
    const char* s = w->text;
    if (s[0] == '-' && !s[1]) {
      r->dup_fd = -1;
      return;
    }
    bool digits = *s != 0;
    int fd = 0;
    for (const char* p = s; *p; p++) {
      if (*p < '0' || *p > '9' || fd >= 100000000) {
        digits = false;  // not a descriptor number: decided after expansion
        break;
      }
      fd = fd * 10 + (*p - '0');
    }
    if (digits) {
      r->dup_fd = fd;
      return;
    }
    r->dup_fd = -2;
  }
  r->target = w;
}

static void append(node**& tail, node* n) {
  *tail = n;
  tail = &n->next;
}

static bool is_special_builtin_name(const char* name) {
  const builtin* b = builtin_find(name);
  return b && (b->flags & bi_special);
}

static node* parse_simple() {
  node* n = new_node(n_simple);
  n->line = token_line;
  node** assign_tail = &n->assigns;
  node** arg_tail = &n->args;
  node** redir_tail = &n->redirs;
  bool double_bracket = false;
  int argc = 0;
  for (;;) {
    // Before the command word an alias may still come (after assignments).
    lex.keyword_mode = n->args ? 0 : kw_alias;
    int t = read_token();
    if (t == t_word) {
      node* w = word_node();
      if (!n->args && is_assignment_word(w->text)) {
        append(assign_tail, w);
      } else {
        if (strcmp(w->text, "[[") == 0) double_bracket = true;
        else if (strcmp(w->text, "]]") == 0) double_bracket = false;
        append(arg_tail, w);
        argc++;
      }
    } else if (double_bracket && (t == t_and || t == t_or)) {
      node* w = new_node(n_word);
      w->text = (char*)(t == t_and ? "-a" : "-o");
      append(arg_tail, w);
      argc++;
    } else if (t == t_redir) {
      node* r = lex.redir;
      parse_redirection_target(r);
      append(redir_tail, r);
    } else if (t == t_lparen && argc == 1 && !n->assigns && !n->redirs) {
      expect(t_rparen);
      const char* name = n->args->text;
      if (!is_valid_name(name) || is_special_builtin_name(name)) syntax_error("bad function name");
      node* f = new_node(n_function);
      f->text = n->args->text;
      lex.keyword_mode = kw_keywords | kw_skip_newlines;
      f->left = parse_command();
      return f;
    } else {
      lex.pushed_back = true;
      return n;
    }
  }
}

static node* parse_command() {
  node* n;
  int t = read_token();
  switch (t) {
    case t_if: {
      nesting_enter();
      n = new_node(n_if);
      node* cur = n;
      cur->left = parse_list(0);
      expect(t_then);
      cur->right = parse_list(0);
      for (;;) {
        t = read_token();
        if (t == t_elif) {
          node* e = new_node(n_if);
          cur->other = e;
          cur = e;
          cur->left = parse_list(0);
          expect(t_then);
          cur->right = parse_list(0);
          continue;
        }
        if (t == t_else) {
          cur->other = parse_list(0);
          t = read_token();
        }
        if (t != t_fi) unexpected(t, t_fi);
        break;
      }
      break;
    }
    case t_while:
    case t_until:
      nesting_enter();
      n = new_node(t == t_while ? n_while : n_until);
      n->left = parse_list(0);
      expect(t_do);
      n->right = parse_list(0);
      expect(t_done);
      break;
    case t_for: {
      nesting_enter();
      n = new_node(n_for);
      if (read_token() != t_word || lex.word_quoted || !is_valid_name(lex.word_text))
        syntax_error("bad for loop variable");
      n->text = lex.word_text;
      lex.keyword_mode = kw_keywords | kw_skip_newlines;
      node** tail = &n->args;
      if (read_token() == t_in) {
        while ((t = read_token()) == t_word) append(tail, word_node());
        if (t != t_newline && t != t_semi) unexpected(t, -1);
      } else {
        static char all_params[] = {(char)mark_var, (char)(var_plain | var_in_quotes), '@', '=', 0};
        node* w = new_node(n_word);
        w->text = all_params;
        append(tail, w);
        if (lex.last_token != t_newline && lex.last_token != t_semi) lex.pushed_back = true;
      }
      lex.keyword_mode = kw_keywords | kw_skip_newlines;
      expect(t_do);
      n->left = parse_list(0);
      expect(t_done);
      break;
    }
    case t_case: {
      nesting_enter();
      n = new_node(n_case);
      if (read_token() != t_word) unexpected(lex.last_token, t_word);
      n->target = word_node();
      lex.keyword_mode = kw_keywords | kw_skip_newlines;
      expect(t_in);
      node** item_tail = &n->args;
      lex.keyword_mode = kw_keywords | kw_skip_newlines | kw_patterns;
      t = read_token();
      while (t != t_esac) {
        if (t == t_lparen) t = read_token();
        node* item = new_node(n_case_item);
        node** pattern_tail = &item->args;
        for (;;) {
          if (t != t_word && t < t_bang) unexpected(t, t_word);
          append(pattern_tail, word_node());
          if ((t = read_token()) != t_pipe) break;
          t = read_token();
        }
        if (t != t_rparen) unexpected(t, t_rparen);
        item->left = parse_list(2);
        append(item_tail, item);
        lex.keyword_mode = kw_keywords | kw_skip_newlines;
        t = read_token();
        if (t == t_esac) break;
        if (t != t_dsemi) unexpected(t, t_dsemi);
        lex.keyword_mode = kw_keywords | kw_skip_newlines | kw_patterns;
        t = read_token();
      }
      break;
    }
    case t_lparen:
      nesting_enter();
      n = new_node(n_subshell);
      n->left = parse_list(0);
      expect(t_rparen);
      break;
    case t_lbrace:
      nesting_enter();
      n = parse_list(0);
      expect(t_rbrace);
      break;
    case t_word:
    case t_redir:
      lex.pushed_back = true;
      return parse_simple();
    default:
      unexpected(t, -1);
  }
  lex.nesting--;
  // Redirections after a compound command.
  node* redirs = nullptr;
  node** tail = &redirs;
  for (;;) {
    lex.keyword_mode = kw_keywords;
    if (read_token() != t_redir) break;
    node* r = lex.redir;
    parse_redirection_target(r);
    append(tail, r);
  }
  lex.pushed_back = true;
  if (redirs) {
    if (n->kind == n_subshell) {
      n->redirs = redirs;
    } else {
      node* r = new_node(n_redirected);
      r->left = n;
      r->redirs = redirs;
      n = r;
    }
  }
  return n;
}

void parser_reset() {
  lex.pushed_back = false;
  lex.keyword_mode = 0;
  lex.heredocs = nullptr;
  lex.in_backquote = false;
  lex.nesting = 0;
  lex.alias_next = lex.alias_pending = false;
}

node* parse_top_command(bool interactive) {
  lex.pushed_back = false;
  lex.keyword_mode = 0;
  lex.nesting = 0;
  prompt_enabled = interactive;
  prompt_select = interactive ? 1 : 0;
  int t = read_token();
  if (t == t_eof) return &end_of_file_node;
  if (t == t_newline) return nullptr;
  lex.pushed_back = true;
  return parse_list(1);
}
