// The interactive shell's line editor: raw terminal input with
// emacs-style keys and cursor keys, 30 lines of in-memory history and
// Tab completion of commands, files and directories.
#pragma once
#include <stdint.h>
#include "core/keys.h"
#include "core/text.h"

// What the shell keeps for the editor from one line to the next.
struct line_editor {
  enum : unsigned {
    history_on = 0x1,
    completion_on = 0x4,
    completion_uses_path = 0x20,  // commands from path_for_completion, not the environment
  };
  static constexpr int history_size = 30;

  unsigned flags = 0;
  const char* path_for_completion = nullptr;
  int history_count = 0;
  int history_position = 0;
  // The stored lines and, after them, the line being edited while the
  // user browses; heap strings.
  char* history[history_size + 1] = {};
};

// Results of read_line_input besides a line's length.
constexpr int line_interrupted = 0;  // Ctrl-C: an empty line
constexpr int line_end = -1;         // Ctrl-D on an empty line, end of input or a read error

// Prints PROMPT and reads one line from the terminal on descriptor 0 into
// LINE, with the newline that accepted it; returns its length, or one of
// the results above. Lines are at most 1022 characters, less when LINE is
// smaller. Without a terminal that echoes, prints the prompt and reads a
// plain line instead. The prompt and the editing are drawn on standard
// error.
int read_line_input(const char* prompt, text& line, line_editor& editor);
