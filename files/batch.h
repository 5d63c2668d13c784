// A command line filled with arguments up to a size and then run: the
// "-exec ... {} +" of find and the commands of xargs.
//
//   command_batch b;
//   b.start(command, count, command_line_limit());
//   for (each name) {
//     if (!b.fits(name.len)) b.run(false);
//     b.add(name);
//   }
//   if (b.count) b.run(false);
//   b.release();
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "core/growable.h"
#include "core/view.h"

struct command_batch {
  char* const* head = nullptr;  // the command and its fixed words
  int head_count = 0;
  size_t limit = 0;       // bytes the whole command line may take
  size_t head_size = 0;   // bytes the fixed words take
  byte_string words;      // the arguments added, each ended by NUL
  uint32_t count = 0;     // how many

  // What a word of len bytes takes of the limit: itself, its NUL and its
  // pointer.
  static size_t cost(size_t len) { return len + 1 + sizeof(char*); }
  void start(char* const* command, int n, size_t bytes);
  // Whether another word of len bytes fits (a batch always takes its first).
  bool fits(size_t len) const { return !count || head_size + words.size() + count * sizeof(char*) + cost(len) <= limit; }
  // Whether the fixed words and one of len bytes fit at all.
  bool fits_alone(size_t len) const { return head_size + cost(len) <= limit; }
  void add(view word);
  // Adds word with every marker in it replaced by with.
  void add_replaced(const char* word, const char* marker, view with);
  // Runs the command with the words added and empties the batch: the
  // wait status, or -1 when it could not be started (reported).
  int run(bool stdin_null);
  void release();
};
