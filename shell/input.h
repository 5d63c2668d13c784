// input.cpp: the stack of input sources (files, strings, standard
// input, the line editor, alias texts) and the prompts.
#pragma once
#include "core/view.h"

enum : int { end_of_input = -129 };
struct input_source;
extern input_source* input;
extern int input_line;  // line number of the current source
// The bytes of the current source that input_next_char hands out without
// a check: at most to the end of the current line, none while pushed-back
// characters wait.
struct input_window {
  const char* next;
  const char* stop;
};
extern input_window* input_bytes;
extern int input_last_char;  // for input_unget_char
[[gnu::noinline]] int input_next_slow();
[[gnu::always_inline]] inline int input_next_char() {
  input_window* w = input_bytes;
  if (w->next < w->stop) return input_last_char = (unsigned char)*w->next++;
  return input_next_slow();
}
// The bytes input_next_char would hand out next, all of one line; the
// caller takes n of them with input_take.
inline view input_peek() { return {input_bytes->next, (size_t)(input_bytes->stop - input_bytes->next)}; }
inline void input_take(size_t n) {
  input_bytes->next += n;
  input_last_char = (unsigned char)input_bytes->next[-1];
}
// The next byte with line continuations (a backslash and a newline) taken
// out, as the shell's grammar reads them everywhere but inside single
// quotes, comments and literal here-documents.
int input_next_joined();
// One level: the character just read comes again (also the end of input).
void input_unget_char();
// A string pushed back in front of the current input (a here-document
// delimiter that was not one).
void input_push_back(view text);
enum { input_missing_ok = 1, input_push_new = 2 };
int input_open_file(const char* name, int flags);
void input_set_fd(int fd, bool push_new);
void input_set_string(const char* s);
// An alias's text read in front of the current input; popped when read to
// its end (or with the source under it), calling on_pop(arg).
void input_push_alias(const char* text, void (*on_pop)(void*), void* arg);
void input_pop();
void input_pop_all();
void input_discard_line();
// A string source with nothing but blanks and newlines left.
bool input_only_blanks_left();
int input_fd();
bool input_uses_fd(int fd);
// The sources reading from descriptor from read from to instead.
void input_move_fd(int from, int to);
void input_set_bottom_fd(int fd);
extern bool prompt_enabled;
extern int prompt_select;  // 0 none, 1 PS1, 2 PS2
