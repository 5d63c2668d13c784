// A command line filled with arguments up to a size and then run: the
// "-exec ... {} +" of find and the commands of xargs; and the reader of
// xargs' arguments.
//
//   command_batch b;
//   b.init(command, count, SIZE_MAX);
//   for (each name) {
//     if (!b.fits(name.len)) b.run(false);
//     b.add(name);
//   }
//   if (b.count) b.run(false);
//   b.release();
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include "core/growable.h"
#include "core/process.h"
#include "core/reader.h"
#include "core/view.h"

struct command_batch {
  char* const* head = nullptr;  // the command and its fixed words
  int head_count = 0;
  size_t limit = 0;         // bytes the words of a command line may take, with their NULs
  size_t system_limit = 0;  // bytes the words and their pointers may take (the kernel's count)
  size_t head_size = 0;     // bytes the fixed words take
  byte_string words;      // the arguments added, each ended by NUL
  uint32_t count = 0;     // how many
  bool trace = false;     // show each command on standard error first

  // At most bytes for the words (within what the system allows).
  void init(char* const* command, int n, size_t bytes);
  // Whether the words so far and n more bytes of words fit.
  bool within(size_t more, uint32_t more_words) const {
    size_t used = head_size + words.size() + more, pointers = (head_count + count + more_words + 1) * command_pointer_size;
    return used <= limit && used + pointers <= system_limit;
  }
  // Whether another word of len bytes fits (a batch always takes its first).
  bool fits(size_t len) const { return !count || within(len + 1, 1); }
  // Whether the fixed words and one of len bytes fit at all.
  bool fits_alone(size_t len) const { return head_size + len + 1 <= limit && head_size + len + 1 + (head_count + 2) * command_pointer_size <= system_limit; }
  void add(view word);
  // Adds word with every marker (a C string) in it replaced by with.
  void add_replaced(const char* word, const char* marker, view with);
  // Starts the command with the words added and empties the batch: the
  // process id, or -1 when it could not be started (reported).
  pid_t launch(bool stdin_null);
  // launch, then waits: the wait status, or -1.
  int run(bool stdin_null);
  void release();
};

// Splits xargs' input into arguments. Without nul_ends they are separated
// by blanks and newlines; quotes ('...', "...", not across a line) and a
// backslash keep what they enclose together. With whole_lines each line
// is one argument (its leading blanks dropped); with nul_ends each run
// ended by a NUL is.
struct argument_reader {
  reader in;
  byte_string arg;
  bool nul_ends = false, whole_lines = false;
  bool ended_line = false;  // the last argument ended a line (for -L)

  explicit argument_reader(int fd) : in(fd) {}

  // The next argument into arg; false at the end of the input. An
  // unmatched quote ends the input after a message (bad is set then).
  bool next(bool& bad);
  void release() {
    arg.release();
    in.release();
  }

 private:
  // Whether c needs a look of its own: it ends an argument, quotes or
  // escapes (a blank is plain inside a line of whole_lines).
  bool special(char c, bool started) const {
    return c == '\n' || c == '\'' || c == '"' || c == '\\' || ((c == ' ' || c == '\t') && (!whole_lines || !started));
  }
};
