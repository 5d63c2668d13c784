// The shell's lexer and parser.
//
// Input: shell text, parsed command line by command line as `eval` would
// parse it; nothing is run. A syntax error is a refusal: the error jumps
// back here and the arena is reset.
#include <stdlib.h>
#include <string.h>
#include "shell/shell.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  applet_name = "fuzz";
  return 0;
}

static void check_tree(node* n, int depth) {
  for (; n; n = n->next) {
    FUZZ_CHECK(n->kind <= n_negation);
    FUZZ_CHECK(depth < 100000);
    check_tree(n->left, depth + 1);
    check_tree(n->right, depth + 1);
    check_tree(n->other, depth + 1);
    check_tree(n->args, depth + 1);
    check_tree(n->redirs, depth + 1);
    check_tree(n->assigns, depth + 1);
    if (n->kind == n_word) FUZZ_CHECK(n->text != nullptr);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char* text = (char*)malloc(size + 1);
  memcpy(text, data, size);
  text[size] = 0;
  arena_mark mark;
  scratch.set_mark(mark);
  jmp_buf refused;
  if (setjmp(refused) == 0) {
    set_handler(&refused);
    input_set_string(text);
    for (int lines = 0; lines < 100000; lines++) {
      node* n = parse_top_command(false);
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
