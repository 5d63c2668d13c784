// Keys from a terminal in raw mode: bytes, and the cursor and editing
// keys' escape sequences as codes of their own (the shell's line editor,
// vi).
#pragma once
#include <stdint.h>

// Bytes read after an ESC that turned out to be no sequence are kept here
// and come back as keys on the next calls.
struct key_pending {
  uint8_t count = 0;
  char bytes[6] = {};
};
constexpr int key_eof = -1, key_up = -2, key_down = -3, key_right = -4, key_left = -5,
              key_home = -6, key_end = -7, key_insert = -8, key_delete = -9,
              key_page_up = -10, key_page_down = -11, key_signal = -12;

// One key from FD: a byte (0 to 255), key_eof for end of input or an
// error, key_signal when a signal arrived first (SIGWINCH included, which
// the caller keeps blocked between waits), or one of the codes above for
// an escape sequence. An ESC followed by nothing within 50 ms is a key of
// its own.
int read_key(int fd, key_pending& pending);
