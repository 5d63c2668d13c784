// A parse tree back to text, for the jobs list: the words of simple
// commands and pipelines, compound commands in outline.
#include "shell/tree.h"

// Walks the tree recursively and appends its text to out, while render_word turns the marks inside
// a word back into quotes, ${...} and $((...)). The text is for reading, not for running again:
// here-documents, command substitutions and function bodies shrink to dots, and the & of
// background commands and the redirections of compound ones are left out. A null tree adds
// nothing.
static void render(byte_string& out, node* n);

static void render_word(byte_string& out, const char* s) {
  bool in_quotes = false;
  for (const unsigned char* p = (const unsigned char*)s; *p; p++) {
    unsigned c = *p;
    if (c == mark_escape && p[1]) out.add((char)*++p);
    else if (c == mark_quote) {
      out.add('"');
      in_quotes = !in_quotes;
    } else if (c == mark_var) {
      // A variable is stored as the mark, a form byte, the name and =, then for forms other than
      // plain an operand up to mark_var_end. With var_colon set and form 2, name x and operand a,
      // this gives ${x:-a}.
      unsigned sub = *++p;
      out.add("${");
      if ((sub & var_form_mask) == var_length) out.add('#');
      while (*++p != '=') out.add((char)*p);
      if ((sub & var_form_mask) != var_plain) {
        // the operand follows up to its end mark
        static constexpr char ops[][3] = {"", "", "-", "+", "?", "=", "%", "%%", "#", "##", "", "", ":", "/", "//"};
        if (sub & var_colon) out.add(':');
        // The form value is the index, so the table must keep the order of the var_ constants.
        out.add(ops[sub & var_form_mask]);
        int depth = 1;
        // Stops at the end mark that brings depth to 0, which is not written, or at the end of the
        // string.
        while (p[1] && depth) {
          unsigned d = *++p;
          if (d == mark_var_end) depth--;
          else if (d == mark_var) depth++;
          if (depth && d != mark_escape && d != mark_quote && d != mark_var) out.add((char)d);
        }
      }
      out.add('}');
    } else if (c == mark_cmdsubst || c == mark_cmdsubst_dq) out.add("$(...)");
    else if (c == mark_arith && p[1]) {
      out.add("$((");
      // The byte after the mark is not part of the expression's text.
      p++;
    } else if (c == mark_arith_end) out.add("))");
    else if (c != mark_var_end) out.add((char)c);
  }
  // A quote left open is closed, so the quotes stay paired.
  if (in_quotes) out.add('"');
}
static void render_words(byte_string& out, const word_node* w, bool first) {
  for (; w; w = w->next, first = false) {
    if (!first) out.add(' ');
    render_word(out, w->text);
  }
}
static void render(byte_string& out, node* n) {
  if (!n) return;
  switch (n->kind) {
    case n_simple: {
      simple_node* c = n->as<simple_node>();
      render_words(out, c->assigns, true);
      render_words(out, c->args, !c->assigns);
      for (redir_node* r = c->redirs; r; r = r->next) {
        static constexpr char ops[][3] = {">", ">&", ">|", "<", "<>", ">>", ">&", "<&"};
        // Checked first, because here-document kinds have no entry in ops.
        if (is_heredoc(r->kind)) {
          out.add(" <<...");
          continue;
        }
        // The descriptor is written even when it is the default, so >f shows as 1>f. ops follows
        // the order of the kinds from n_redir_output on.
        out.addf(" %d%s", r->fd, ops[r->kind - n_redir_output]);
        if (is_dup_redir(r->kind) && r->dup_fd >= 0) out.addf("%d", r->dup_fd);
        else if (is_dup_redir(r->kind) && r->dup_fd == -1) out.add('-');
        else if (r->target) render_word(out, r->target->text);
      }
      break;
    }
    case n_pipeline:
      for (command_list* m = n->as<pipeline_node>()->members; m; m = m->next) {
        render(out, m->command);
        if (m->next) out.add(" | ");
      }
      break;
    case n_and: case n_or: case n_sequence: {
      binary_node* b = n->as<binary_node>();
      render(out, b->left);
      // A background command in a sequence looks like any other: a & b shows as a; b.
      out.add(n->kind == n_and ? " && " : n->kind == n_or ? " || " : "; ");
      render(out, b->right);
      break;
    }
    case n_subshell:
      out.add('(');
      render(out, n->as<redirected_node>()->command);
      out.add(')');
      break;
    case n_redirected: case n_background:
      render(out, n->as<redirected_node>()->command);
      break;
    case n_negation:
      out.add('!');
      render(out, n->as<negation_node>()->command);
      break;
    case n_if: {
      if_node* i = n->as<if_node>();
      out.add("if ");
      render(out, i->test);
      out.add("; then ");
      render(out, i->then_part);
      // An elif is a nested if in the else part, so it shows as "else if c; then d; fi; fi" with a
      // fi of its own.
      if (i->else_part) {
        out.add("; else ");
        render(out, i->else_part);
      }
      out.add("; fi");
      break;
    }
    case n_while: case n_until: {
      binary_node* b = n->as<binary_node>();
      out.add(n->kind == n_while ? "while " : "until ");
      render(out, b->left);
      out.add("; do ");
      render(out, b->right);
      out.add("; done");
      break;
    }
    case n_for: {
      for_node* f = n->as<for_node>();
      out.add("for ").add(f->var).add(" in");
      // A for written without "in" shows the word the parser supplied, as in "for x in ${@}".
      for (word_node* w = f->words; w; w = w->next) {
        out.add(' ');
        render_word(out, w->text);
      }
      out.add("; do ");
      render(out, f->body);
      out.add("; done");
      break;
    }
    case n_case: {
      case_node* c = n->as<case_node>();
      out.add("case ");
      render_word(out, c->subject->text);
      out.add(" in ");
      for (case_item_node* i = c->items; i; i = i->next) {
        // Just the first pattern is shown: a|b) comes out as a).
        render_word(out, i->patterns->text);
        out.add(") ");
        render(out, i->body);
        out.add(";; ");
      }
      out.add("esac");
      break;
    }
    case n_function:
      out.add(n->as<function_node>()->name).add("() { ... }");
      break;
    default:
      break;
  }
}

void render_command(byte_string& out, node* n) { render(out, n); }
