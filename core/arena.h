// A last-in-first-out allocator. Memory comes in blocks from the heap and
// is given back all at once, to a mark taken earlier; nothing is freed one
// object at a time. What it holds must need no destructor, so an error
// exit may abandon it (the rule for longjmp in DESIGN.md): make<T> checks
// that at compile time.
//
//   arena_mark mark;
//   scratch.set_mark(mark);
//   node* n = scratch.make<node>();   // zero-filled
//   ...
//   scratch.pop_mark(mark);           // n and all after it are gone
//
// A string may also be built at the next free byte before it is allocated
// (make_room, put), then taken over with grab.
#pragma once
#include <stddef.h>
#include <string.h>
#include <type_traits>
#include "core/view.h"

// Blocks and allocations are aligned to 8 bytes: enough for pointers and
// 64-bit integers on every target, and make<T> refuses stricter types.
// (max_align_t would be 16 on x86-64, for long double alone, and cost a
// parse tree a quarter more memory.)
struct alignas(8) arena_block {
  arena_block* prev;  // null for the first block, which is never freed
};

struct arena_mark {
  arena_block* block = nullptr;  // null: never set, popping it does nothing
  char* next;
  size_t left;
  arena_mark* prev;
};

struct arena {
  enum : size_t { first_size = 504, min_block = 504, alignment = alignof(arena_block) };

  arena_block* block;  // the current block
  char* next;          // next free byte in it
  size_t left;         // bytes free after next
  arena_mark* marks;   // the most recent mark
  struct {
    arena_block head;
    alignas(alignment) char data[first_size];
  } first;

  constexpr arena() : block(&first.head), next(first.data), left(first_size), marks(nullptr), first{} {}
  arena(const arena&) = delete;
  arena& operator=(const arena&) = delete;

  // n bytes aligned to alignment; ends the process with "memory exhausted" when
  // the heap has no more.
  void* alloc(size_t n);
  void* zalloc(size_t n);
  template <class T>
  T* make(size_t count = 1) {
    static_assert(std::is_trivially_destructible_v<T>, "the arena never runs destructors");
    static_assert(alignof(T) <= alignment, "the arena aligns to 8 bytes");
    if (count == 1) return (T*)memset(alloc(sizeof(T)), 0, sizeof(T));  // a few stores
    if (count > (size_t)-1 / sizeof(T)) too_large();
    return (T*)zalloc(sizeof(T) * count);
  }
  // A NUL-terminated copy.
  char* strdup(view s);

  void set_mark(arena_mark& m);
  // Frees what was allocated after the mark (and later marks with it).
  void pop_mark(arena_mark& m);
  // Gives back p and everything after it; p is the most recent allocation.
  void release_to(void* p);

  // The growing string: it starts at string_start(). make_room returns
  // the write position p, moved when the string had to move, with at
  // least n bytes free after it.
  char* string_start() const { return next; }
  char* make_room(char* p, size_t n);
  char* put(char* p, view v) {
    if (v.len > (size_t)(next + left - p)) p = make_room(p, v.len);
    if (v.len) memcpy(p, v.ptr, v.len);
    return p + v.len;
  }
  char* put(char* p, char c) {
    if (p == next + left) p = make_room(p, 1);
    *p = c;
    return p + 1;
  }
  // Ends the growing string with a NUL at p and allocates it; returns
  // its start.
  char* grab(char* p);

 private:
  [[noreturn]] static void too_large();
  void new_block(size_t size);
};
