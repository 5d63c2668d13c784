// The arena: a chain of heap blocks behind an inline first block.
#include "core/arena.h"
#include <stdlib.h>
#include "core/xfuncs.h"

// Hands out memory by advancing next through the current block, chaining a new block when the room
// runs out. A mark records a position; popping it frees the later blocks and restores that
// position, so marks are popped last first. A growing string lies unallocated at next, so no other
// allocation may come before grab claims it.
void arena::too_large() { error_msg_and_die("memory exhausted"); }

static size_t round_up(size_t n) {
  if (n > (size_t)-1 - (arena::alignment - 1)) error_msg_and_die("memory exhausted");
  // The alignment is a power of two, so masking rounds down after the addition: with 16, a request
  // of 20 becomes 35, then 32.
  return (n + arena::alignment - 1) & ~(size_t)(arena::alignment - 1);
}

void arena::new_block(size_t size) {
  if (size > (size_t)-1 - sizeof(arena_block)) too_large();
  arena_block* b = (arena_block*)xmalloc(sizeof(arena_block) + size);
  b->prev = block;
  block = b;
  next = (char*)(b + 1);
  left = size;
}

void* arena::alloc(size_t n) {
  n = round_up(n);
  if (n > left) new_block(n > min_block ? n : min_block);
  void* p = next;
  next += n;
  left -= n;
  return p;
}

void* arena::zalloc(size_t n) { return memset(alloc(n), 0, n); }

char* arena::strdup(view s) {
  char* p = (char*)alloc(s.len + 1);
  if (s.len) memcpy(p, s.ptr, s.len);
  p[s.len] = 0;
  return p;
}

void arena::set_mark(arena_mark& m) {
  m.block = block;
  m.next = next;
  m.left = left;
  m.prev = marks;
  marks = &m;
}

void arena::pop_mark(arena_mark& m) {
  if (!m.block) return;
  marks = m.prev;
  while (block != m.block) {
    arena_block* prev = block->prev;
    free(block);
    block = prev;
  }
  next = m.next;
  left = m.left;
}

void arena::release_to(void* p) {
  left += (size_t)(next - (char*)p);
  next = (char*)p;
}

char* arena::make_room(char* p, size_t n) {
  size_t used = (size_t)(p - next);
  if (n <= left - used) return p;
  if (n > (size_t)-1 - used) too_large();
  // Doubling what is left, and never less than a block: a string that
  // outgrows the end of a block must not leave a run of tiny blocks
  // behind it.
  if (left > (size_t)-1 / 2) too_large();
  size_t size = left * 2;
  if (size < min_block) size += min_block;
  while (size < used + n) {
    if (size > (size_t)-1 / 2) too_large();
    size *= 2;
  }
  if (block->prev && next == (char*)(block + 1)) {
    // The string fills its heap block from the start: grow the block in
    // place. Marks taken in it point at its start and move with it.
    arena_block* old = block;
    block = (arena_block*)xrealloc(old, sizeof(arena_block) + size);
    for (arena_mark* m = marks; m; m = m->prev)
      if (m->block == old) {
        m->block = block;
        m->next = (char*)(block + 1);
      }
    next = (char*)(block + 1);
    left = size;
  } else {
    const char* from = next;
    new_block(size);
    memcpy(next, from, used);
  }
  return next + used;
}

char* arena::grab(char* p) {
  p = make_room(p, 1);
  *p = 0;
  char* start = next;
  size_t n = round_up((size_t)(p + 1 - next));
  if (n > left) n = left;  // the NUL fitted; the rounding may not
  next += n;
  left -= n;
  return start;
}
