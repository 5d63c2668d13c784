// awk's program parser.
//
// Input: the text of an awk program, parsed into its tree; nothing is
// run. A syntax error is a refusal: the error jumps back here, and what
// the program holds is freed with the tree's arena.
#include <setjmp.h>
#include "core/messages.h"
#include "files/awk.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  applet_name = "fuzz";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static arena tree;
  arena_mark mark;
  tree.set_mark(mark);
  awk::program prog;
  jmp_buf refused;
  die_jump = &refused;
  if (setjmp(refused) == 0) {
    awk::parse_program(prog, view{(const char*)data, size}, tree);
    for (awk::function& f : prog.functions) FUZZ_CHECK(f.defined && f.body && f.params >= 0);
    for (awk::node* rule = prog.rules; rule; rule = rule->next) FUZZ_CHECK(rule->op == awk::s_block);
  }
  die_jump = nullptr;
  awk::release_program(prog);
  tree.pop_mark(mark);
  return 0;
}
