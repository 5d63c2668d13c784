// The shell's lexer and parser.
//
// Input: shell text, parsed command line by command line as `eval` would
// parse it; nothing is run. A syntax error is a refusal: the error jumps
// back here and the arena is reset.
#include <stdlib.h>
#include <string.h>
#include "shell/input.h"
#include "shell/parser.h"
#include "tests/fuzz/fuzz_input.h"

// Parses the input one top-level command at a time and walks each resulting tree before asking for
// the next. check_tree recurses through commands, check_words and check_redirs follow the linked
// lists hanging off them, and a substitution inside a word leads back into check_tree. The
// handler, input, parser state and scratch arena outlive a call, so the entry point puts them back
// after a refusal as well as after a full parse.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  applet_name = "fuzz";
  return 0;
}

static void check_tree(const node* n, int depth);

static void check_words(const word_node* w, int depth) {
  for (; w; w = w->next) {
    FUZZ_CHECK(w->kind == n_word && w->text != nullptr);
    for (const subst_list* s = w->substs(); s; s = s->next) check_tree(s->tree, depth + 1);
  }
}

static void check_redirs(const redir_node* r, int depth) {
  for (; r; r = r->next) {
    // A range test, so it depends on the redirection kinds lying together in the enumeration,
    // between these two.
    FUZZ_CHECK(r->kind >= n_redir_output && r->kind <= n_heredoc_expanded);
    check_words(r->target, depth + 1);
  }
}

// Every node reached has a kind its place allows; each kind is read
// through its own record.
static void check_tree(const node* n, int depth) {
  // Null is accepted in any command position, such as the else part of an if without one.
  if (!n) return;
  // Siblings are walked by loops, so depth grows with nesting alone.
  FUZZ_CHECK(depth < 100000);
  switch (n->kind) {
    case n_simple: {
      const simple_node* c = n->as<simple_node>();
      check_words(c->assigns, depth);
      check_words(c->args, depth);
      check_redirs(c->redirs, depth);
      break;
    }
    case n_pipeline:
      for (const command_list* m = n->as<pipeline_node>()->members; m; m = m->next) check_tree(m->command, depth + 1);
      break;
    case n_redirected: case n_background: case n_subshell:
      check_tree(n->as<redirected_node>()->command, depth + 1);
      check_redirs(n->as<redirected_node>()->redirs, depth);
      break;
    case n_and: case n_or: case n_sequence: case n_while: case n_until:
      check_tree(n->as<binary_node>()->left, depth + 1);
      check_tree(n->as<binary_node>()->right, depth + 1);
      break;
    case n_if:
      check_tree(n->as<if_node>()->test, depth + 1);
      check_tree(n->as<if_node>()->then_part, depth + 1);
      check_tree(n->as<if_node>()->else_part, depth + 1);
      break;
    case n_for:
      FUZZ_CHECK(n->as<for_node>()->var != nullptr);
      check_words(n->as<for_node>()->words, depth);
      check_tree(n->as<for_node>()->body, depth + 1);
      break;
    case n_case:
      check_words(n->as<case_node>()->subject, depth);
      for (const case_item_node* i = n->as<case_node>()->items; i; i = i->next) {
        FUZZ_CHECK(i->kind == n_case_item);
        check_words(i->patterns, depth);
        check_tree(i->body, depth + 1);
      }
      break;
    case n_function:
      FUZZ_CHECK(n->as<function_node>()->name != nullptr);
      check_tree(n->as<function_node>()->body, depth + 1);
      break;
    case n_negation:
      check_tree(n->as<negation_node>()->command, depth + 1);
      break;
    default:
      FUZZ_CHECK(!"a word or redirection in a command's place");
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The data has no terminator and input_set_string gets just a pointer, so the text needs its own
  // NUL.
  char* text = (char*)malloc(size + 1);
  memcpy(text, data, size);
  text[size] = 0;
  arena_mark mark;
  // Marked before setjmp, so that a refusal at any point can still be unwound to here.
  scratch.set_mark(mark);
  jmp_buf refused;
  if (setjmp(refused) == 0) {
    set_handler(&refused);
    input_set_string(text);
    for (int lines = 0; lines < 100000; lines++) {
      node* n = parse_top_command(false);
      // The end is told by this node's address; a null result goes on to the next line.
      if (n == &end_of_file_node) break;
      check_tree(n, 0);
    }
  }
  set_handler(nullptr);
  interrupts_deferred = 0;
  input_pop_all();
  parser_reset();
  scratch.pop_mark(mark);
  free(text);
  return 0;
}
