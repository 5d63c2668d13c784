// The parser: the grammar of lists, pipelines and commands, building
// trees in the scratch arena.
#include <string.h>
#include "shell/builtins.h"
#include "shell/input.h"
#include "shell/lexer.h"
#include "shell/parser.h"

// A recursive descent goes from lists through and-or chains and pipelines down to single commands.
// Each level finds its end by reading one token too many and handing it back through
// lex.pushed_back, so the flag must be set before returning whenever the caller still needs that
// token. lex.keyword_mode is set ahead of a read, because it governs how the coming token is
// taken. Errors jump out from any depth, and parser_reset then puts the shared lexer state in
// order.
node end_of_file_node;

static binary_node* binary(node_kind kind, node* left, node* right) {
  binary_node* n = make_node<binary_node>(kind);
  n->left = left;
  n->right = right;
  return n;
}

// A word with substitutions gets the longer node that carries their trees. has_substs tells the
// two layouts apart, so check it before treating a word as a subst_word_node.
word_node* make_word(char* text, subst_list* substs) {
  word_node* w;
  if (substs) {
    subst_word_node* s = make_node<subst_word_node>(n_word);
    s->has_substs = true;
    s->subst_trees = substs;
    w = s;
  } else {
    w = make_node<word_node>(n_word);
  }
  w->text = text;
  return w;
}

// The node of the word just read.
static word_node* last_word() { return make_word(lex.word_text, lex.word_substs); }

static void expect(token t) {
  token got = read_token();
  if (got != t) unexpected(got, t);
}

static node* parse_and_or();
static node* parse_pipeline();
static node* parse_command();

// The end argument says how the list may close. A line consumes its newline; a body needs at least
// one command and leaves its closing token pushed back for the caller's expect; maybe_empty also
// accepts no command at all and then gives null, as for a case item without a body.
node* parse_list(list_end end) {
  lex.keyword_mode = kw_keywords | kw_skip_newlines;
  if (end == list_end::maybe_empty) {
    token t = read_token();
    lex.pushed_back = true;
    if (token_ends_list(t)) return nullptr;
  }
  // Sequences lean right, sequence(a, sequence(b, c)), so evaluation
  // walks them without recursion.
  node* result = nullptr;
  // Points at the slot of the rightmost command. For a; b; c it is result, then the right side of
  // the first sequence, then that of the second; each new command replaces the slot's content with
  // sequence(old, new).
  node** last = &result;
  for (;;) {
    node* n = parse_and_or();
    token t = read_token();
    if (t == t_amp) {
      // A pipeline has a flag of its own, and a redirected command is just retagged, since
      // n_background uses the same node type. Anything else, a subshell included, is wrapped.
      if (n->kind == n_pipeline) n->as<pipeline_node>()->background = true;
      else if (n->kind == n_redirected) n->kind = n_background;
      else {
        redirected_node* b = make_node<redirected_node>(n_background);
        b->command = n;
        n = b;
      }
    }
    if (!result) {
      result = n;
    } else {
      binary_node* s = binary(n_sequence, *last, n);
      *last = s;
      last = &s->right;
    }
    switch (t) {
      case t_eof:
        lex.pushed_back = true;
        return result;
      case t_semi:
      case t_amp:
        // A newline directly after ; or & belongs to the separator: "a;" and a newline make a
        // complete line. Any other token is handed back, to be judged below.
        t = read_token();
        if (t == t_newline) {
          if (end == list_end::line) return result;
          break;
        }
        lex.pushed_back = true;
        break;
      case t_newline:
        if (end == list_end::line) return result;
        break;
      default:
        // A token such as ) or a stray word cannot follow a command on a top-level line. In a body
        // it may be the closing token, which the caller checks.
        if (end == list_end::line) unexpected(t, t_none);
        lex.pushed_back = true;
        return result;
    }
    lex.keyword_mode = kw_keywords | kw_skip_newlines;
    // Looks past the separator: in "a; b; done" the token after the second ; ends the list, and
    // without this peek parse_and_or would reject it as a command.
    t = read_token();
    lex.pushed_back = true;
    if (token_ends_list(t)) {
      // A line ends only at a newline or the end of the input.
      if (end == list_end::line && t != t_eof) unexpected(t, t_none);
      return result;
    }
  }
}

// The tree of a && b || c leans left, and its evaluation recurses as
// deep as the list is long: each operator counts as a level of nesting.
static node* parse_and_or() {
  node* n = parse_pipeline();
  for (int levels = 0;; levels++) {
    token t = read_token();
    if (t != t_and && t != t_or) {
      lex.pushed_back = true;
      // Gives back the levels this chain entered: 2 for a && b || c, which has become or(and(a,
      // b), c). The two operators bind equally, from left to right.
      lex.nesting -= levels;
      return n;
    }
    nesting_enter();
    lex.keyword_mode = kw_keywords | kw_skip_newlines;
    n = binary(t == t_and ? n_and : n_or, n, parse_pipeline());
  }
}

// A lone command comes back as it is, without a pipeline node. A leading ! covers the whole
// pipeline: ! a | b becomes negation(pipeline(a, b)).
static node* parse_pipeline() {
  bool negate = false;
  if (read_token() == t_bang) {
    negate = true;
    lex.keyword_mode = kw_keywords;
  } else {
    lex.pushed_back = true;
  }
  node* result = parse_command();
  token t = read_token();
  if (t == t_pipe) {
    pipeline_node* p = make_node<pipeline_node>(n_pipeline);
    command_list** tail = &p->members;
    // c is parsed but not yet linked, and t is the token after it. For a | b the first round links
    // a and parses b, the second links b and stops, because t is no longer a pipe.
    for (node* c = result;;) {
      command_list* member = scratch.make<command_list>();
      member->command = c;
      *tail = member;
      tail = &member->next;
      if (t != t_pipe) break;
      lex.keyword_mode = kw_keywords | kw_skip_newlines;
      c = parse_command();
      t = read_token();
    }
    result = p;
  }
  lex.pushed_back = true;
  if (negate) {
    negation_node* n = make_node<negation_node>(n_negation);
    n->command = result;
    result = n;
  }
  return result;
}

// The target of the redirection token just read.
static void parse_redirection_target(redir_node* r) {
  if (is_heredoc(r->kind)) {
    if (read_token() != t_word) unexpected(lex.last_token, t_none);
    // The delimiter: no substitution, at least one character once
    // unquoted; it is never longer than the word.
    char* delim = (char*)scratch.alloc(strlen(lex.word_text) + 1);
    size_t len = 0;
    bool quoted = false;
    for (const char* p = lex.word_text; *p; p++) {
      unsigned char c = (unsigned char)*p;
      // Quoting anywhere in the delimiter counts, even of one character: \EOF yields EOF with
      // quoted set, and the body is then not marked for expansion.
      if (c == mark_escape && p[1]) {
        quoted = true;
        delim[len++] = *++p;
      } else if (c == mark_quote) {
        quoted = true;
      } else if (is_mark(c)) {
        syntax_error("illegal eof marker for << redirection");
      } else {
        delim[len++] = (char)c;
      }
    }
    delim[len] = 0;
    if (len == 0) syntax_error("illegal eof marker for << redirection");
    if (!quoted && !lex.word_quoted) r->kind = n_heredoc_expanded;
    // The lexer keeps its own record of the here-document, found by the redirection node. It gets
    // the delimiter here, since the body cannot be delimited without it.
    heredoc_record* h = lex.heredocs;
    while (h && h->redir != r) h = h->next;
    if (h) h->delimiter = delim;
    return;
  }
  token t = read_token();
  if (t != t_word) unexpected(t, t_none);
  word_node* w = last_word();
  // dup_fd becomes 3 for >&3 and -1 for >&-, and both return without setting a target. -2 means
  // the number or name is known after expansion, so the word is kept as target.
  if (is_dup_redir(r->kind)) {
    const char* s = w->text;
    if (s[0] == '-' && !s[1]) {
      r->dup_fd = -1;
      return;
    }
    bool digits = *s != 0;
    int fd = 0;
    for (const char* p = s; *p; p++) {
      // The bound keeps fd within an int: 99999999 may take one more digit and reach 999999999,
      // but after that a further digit makes the word no number.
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

// Appends n to a list linked by its next field.
template <class T>
static void append(T**& tail, T* n) {
  *tail = n;
  tail = &n->next;
}

static bool is_special_builtin_name(const char* name) {
  const builtin* b = builtin_find(name);
  return b && (b->flags & bi_special);
}

// Sorts words and redirections into three lists, each in source order, until a token fits none of
// them and is pushed back. A lone word followed by ( turns into a function definition instead, and
// the simple node is abandoned in the arena.
static node* parse_simple() {
  simple_node* n = make_node<simple_node>(n_simple);
  n->line = token_line;
  word_node** assign_tail = &n->assigns;
  word_node** arg_tail = &n->args;
  redir_node** redir_tail = &n->redirs;
  bool double_bracket = false;
  int argc = 0;
  for (;;) {
    // Before the command word an alias may still come (after assignments).
    lex.keyword_mode = n->args ? 0 : kw_alias;
    token t = read_token();
    if (t == t_word) {
      word_node* w = last_word();
      // Assignments count just before the first argument: in A=1 cmd B=2, B=2 is an ordinary
      // argument.
      if (!n->args && is_assignment_word(w->text)) {
        append(assign_tail, w);
      } else {
        const char* s = w->text;
        // Set by [[ and cleared by ]]. In between, && and || become the arguments -a and -o; after
        // the ]] they end the command again, so [[ x ]] && y is still an and-list.
        if (lex.word_len == 2 && s[0] == s[1] && (s[0] == '[' || s[0] == ']')) double_bracket = s[0] == '[';
        append(arg_tail, w);
        argc++;
      }
    } else if (double_bracket && (t == t_and || t == t_or)) {
      word_node* w = make_word((char*)(t == t_and ? "-a" : "-o"), nullptr);
      append(arg_tail, w);
      argc++;
    } else if (t == t_redir) {
      redir_node* r = lex.redir;
      parse_redirection_target(r);
      append(redir_tail, r);
    } else if (t == t_lparen && argc == 1 && !n->assigns && !n->redirs) {
      expect(t_rparen);
      const char* name = n->args->text;
      if (!is_valid_name(name) || is_special_builtin_name(name)) syntax_error("bad function name");
      function_node* f = make_node<function_node>(n_function);
      f->name = n->args->text;
      lex.keyword_mode = kw_keywords | kw_skip_newlines;
      // The body is one command, not a list, so redirections written after its closing brace
      // become part of the body.
      f->body = parse_command();
      return f;
    } else {
      lex.pushed_back = true;
      return n;
    }
  }
}

// Compound commands enter one nesting level and all leave it at the single decrement after the
// switch. Simple commands return before it, so they must not enter one. A new compound case has to
// break out, not return, or the count stays too high.
static node* parse_command() {
  node* n;
  token t = read_token();
  switch (t) {
    case t_if: {
      nesting_enter();
      if_node* cur = make_node<if_node>(n_if);
      n = cur;
      cur->test = parse_list(list_end::body);
      expect(t_then);
      cur->then_part = parse_list(list_end::body);
      for (;;) {
        t = read_token();
        if (t == t_elif) {
          // An elif hangs a new node in the else part of the current one, while n keeps the
          // outermost. The whole chain shares one fi and one nesting level.
          if_node* e = make_node<if_node>(n_if);
          cur->else_part = e;
          cur = e;
          cur->test = parse_list(list_end::body);
          expect(t_then);
          cur->then_part = parse_list(list_end::body);
          continue;
        }
        if (t == t_else) {
          cur->else_part = parse_list(list_end::body);
          t = read_token();
        }
        if (t != t_fi) unexpected(t, t_fi);
        break;
      }
      break;
    }
    case t_while:
    case t_until: {
      nesting_enter();
      binary_node* loop = make_node<binary_node>(t == t_while ? n_while : n_until);
      n = loop;
      loop->left = parse_list(list_end::body);
      expect(t_do);
      loop->right = parse_list(list_end::body);
      expect(t_done);
      break;
    }
    case t_for: {
      nesting_enter();
      for_node* f = make_node<for_node>(n_for);
      n = f;
      if (read_token() != t_word || lex.word_quoted || !is_valid_name(lex.word_text))
        syntax_error("bad for loop variable");
      f->var = lex.word_text;
      lex.keyword_mode = kw_keywords | kw_skip_newlines;
      word_node** tail = &f->words;
      if (read_token() == t_in) {
        while ((t = read_token()) == t_word) append(tail, last_word());
        if (t != t_newline && t != t_semi) unexpected(t, t_none);
      } else {
        // The encoded form of "$@", which a for without "in" loops over: the variable mark, a form
        // byte, the name, and = as its end. It is static because the tree keeps pointing at it.
        static char all_params[] = {(char)mark_var, (char)(var_plain | var_in_quotes), '@', '=', 0};
        append(tail, make_word(all_params, nullptr));
        // In "for x; do" the ; is used up here; in "for x do" the token read was already the do,
        // which goes back for the expect below.
        if (lex.last_token != t_newline && lex.last_token != t_semi) lex.pushed_back = true;
      }
      lex.keyword_mode = kw_keywords | kw_skip_newlines;
      expect(t_do);
      f->body = parse_list(list_end::body);
      expect(t_done);
      break;
    }
    case t_case: {
      nesting_enter();
      case_node* c = make_node<case_node>(n_case);
      n = c;
      if (read_token() != t_word) unexpected(lex.last_token, t_word);
      c->subject = last_word();
      lex.keyword_mode = kw_keywords | kw_skip_newlines;
      expect(t_in);
      case_item_node** item_tail = &c->items;
      lex.keyword_mode = kw_keywords | kw_skip_newlines | kw_patterns;
      t = read_token();
      // A case without items goes straight to esac. The ( before a pattern is optional and merely
      // skipped.
      while (t != t_esac) {
        if (t == t_lparen) t = read_token();
        case_item_node* item = make_node<case_item_node>(n_case_item);
        word_node** pattern_tail = &item->patterns;
        for (;;) {
          // Tokens from t_bang upward pass as pattern text too, so this test depends on the order
          // of the token enumeration.
          if (t != t_word && t < t_bang) unexpected(t, t_word);
          append(pattern_tail, last_word());
          if ((t = read_token()) != t_pipe) break;
          t = read_token();
        }
        if (t != t_rparen) unexpected(t, t_rparen);
        item->body = parse_list(list_end::maybe_empty);
        append(item_tail, item);
        lex.keyword_mode = kw_keywords | kw_skip_newlines;
        t = read_token();
        // The last item may leave out its ;; before esac.
        if (t == t_esac) break;
        if (t != t_dsemi) unexpected(t, t_dsemi);
        lex.keyword_mode = kw_keywords | kw_skip_newlines | kw_patterns;
        t = read_token();
      }
      break;
    }
    case t_lparen: {
      nesting_enter();
      redirected_node* sub = make_node<redirected_node>(n_subshell);
      n = sub;
      sub->command = parse_list(list_end::body);
      expect(t_rparen);
      break;
    }
    case t_lbrace:
      nesting_enter();
      // Braces get no node of their own: n is the inner list itself, and redirections after the }
      // wrap it in n_redirected below.
      n = parse_list(list_end::body);
      expect(t_rbrace);
      break;
    case t_word:
    case t_redir:
      lex.pushed_back = true;
      return parse_simple();
    default:
      unexpected(t, t_none);
  }
  lex.nesting--;
  // Redirections after a compound command.
  redir_node* redirs = nullptr;
  redir_node** tail = &redirs;
  for (;;) {
    // Keywords stay enabled so that a reserved word right after a compound command, as in "if (a)
    // then", is still seen as one.
    lex.keyword_mode = kw_keywords;
    if (read_token() != t_redir) break;
    redir_node* r = lex.redir;
    parse_redirection_target(r);
    append(tail, r);
  }
  lex.pushed_back = true;
  if (redirs) {
    // A subshell node has its own redirection list; other compound commands need a node around
    // them to hold it.
    if (n->kind == n_subshell) {
      n->as<redirected_node>()->redirs = redirs;
    } else {
      redirected_node* r = make_node<redirected_node>(n_redirected);
      r->command = n;
      r->redirs = redirs;
      n = r;
    }
  }
  return n;
}

// An error jumps past the lines that would lower the nesting or take the pushed-back token, so
// both would otherwise leak into the next command.
void parser_reset() {
  lex.pushed_back = false;
  lex.keyword_mode = 0;
  lex.heredocs = nullptr;
  lex.in_backquote = false;
  lex.nesting = 0;
  lex.alias_next = lex.alias_pending = false;
}

// Null means an empty line, not the end of the input, which is told by the address of
// end_of_file_node. The first token is read without keywords, then pushed back for parse_list.
node* parse_top_command(bool interactive) {
  lex.pushed_back = false;
  lex.keyword_mode = 0;
  lex.nesting = 0;
  prompt_enabled = interactive;
  prompt_select = interactive ? 1 : 0;
  token t = read_token();
  if (t == t_eof) return &end_of_file_node;
  if (t == t_newline) return nullptr;
  lex.pushed_back = true;
  return parse_list(list_end::line);
}
