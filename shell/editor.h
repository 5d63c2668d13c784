// The interactive shell's line editor: raw terminal input with
// emacs-style keys and cursor keys, 30 lines of in-memory history and
// Tab completion of commands, files and directories.
#pragma once
#include <stdint.h>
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

// One key from FD: a byte (0 to 255), line_end for end of input or an
// error, key_signal when a signal arrived first, or one of the codes below
// for an escape sequence. Bytes read
// after an ESC that turned out to be no sequence are kept in PENDING and
// come back as keys on the next calls.
struct key_pending {
  uint8_t count = 0;
  char bytes[6];
};
constexpr int key_up = -2, key_down = -3, key_right = -4, key_left = -5, key_home = -6,
              key_end = -7, key_insert = -8, key_delete = -9, key_page_up = -10,
              key_page_down = -11, key_signal = -12;
int read_key(int fd, key_pending& pending);
