// The stack of input sources: script files, strings, standard input.
// Bytes are read in blocks and handed out one at a time; NUL bytes are
// dropped.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include "shell/editor.h"
#include "shell/input.h"
#include "shell/memory.h"
#include "shell/traps.h"
#include "shell/vars.h"

enum { input_buffer_size = 8192 };

struct input_source {
  input_window bytes;   // first: what input_next_char hands out unchecked
  input_source* prev;
  int line;
  int fd;               // -1 for a string
  const char* end;      // end of the buffered bytes
  const char* line_end; // end of the current line, the window's end when
                        // nothing is pushed back
  char* buffer;         // input_buffer_size bytes; null for a string
  bool ended;           // end of input or a read error seen
  // Bytes and end_of_input pushed back, handed out last first; as many
  // as a here-document delimiter that was not one is long.
  growable_array<int16_t> pushback;
  // An alias's text: popped when read to its end, then on_pop(pop_arg).
  void (*on_pop)(void*);
  void* pop_arg;
};

static char bottom_buffer[input_buffer_size];
static input_source bottom = {{nullptr, nullptr}, nullptr, 1, 0, nullptr, nullptr, bottom_buffer, false, {}, nullptr, nullptr};
input_source* input = &bottom;
input_window* input_bytes = &bottom.bytes;
int input_last_char;
int input_line = 1;
bool prompt_enabled;
int prompt_select;

static void set_current(input_source* s) {
  input = s;
  input_bytes = &s->bytes;
  input_last_char = -1;  // nothing to unget in another source
}

int input_fd() { return input->fd; }

bool input_uses_fd(int fd) {
  for (input_source* s = input; s; s = s->prev)
    if (s->fd == fd && fd >= 0) return true;
  return false;
}

void input_set_bottom_fd(int fd) { bottom.fd = fd; }

static const char* current_prompt() {
  const char* p = prompt_select ? var_value(prompt_select == 1 ? "PS1" : "PS2") : nullptr;
  return p ? p : "";
}

static line_editor editor = {line_editor::history_on | line_editor::completion_on |
                                 line_editor::completion_uses_path};

// One line from the line editor; the prompt stays selected for a line
// read again after Ctrl-C. 0 at the end of the input.
static ssize_t read_edited_line(input_source* s) {
  for (;;) {
    text line = {s->buffer, input_buffer_size, 0, false};
    editor.path_for_completion = path_value();
    int n = read_line_input(current_prompt(), line, editor);
    if (n > 0) {
      prompt_select = 0;
      return n;
    }
    if (n < 0) return 0;
    // Ctrl-C: a fresh line, unless a trap wants the interrupt.
    if (trap_table[SIGINT]) {
      prompt_select = 0;
      s->buffer[0] = '\n';
      raise(SIGINT);
      return 1;
    }
  }
}

// Fills the buffer; false at the end of the input.
static bool fill() {
  input_source* s = input;
  if (s->ended || s->fd < 0) return false;
  for (;;) {
    fflush(stdout);
    fflush(stderr);
    bool edited = options[opt_interactive] == 1 && s->fd == 0;
    // The editor's end of input is not final: ignoreeof reads again.
    ssize_t n = edited ? read_edited_line(s) : read_waiting_if_busy(s->fd, s->buffer, input_buffer_size);
    if (edited && n == 0) return false;
    if (n <= 0) {
      if (n < 0 && errno == EINTR) {
        // Traps wait for the command being read: they would parse their
        // own text into the middle of it.
        check_interrupt();
        continue;
      }
      s->ended = true;
      return false;
    }
    // NUL bytes are dropped.
    char* w = (char*)memchr(s->buffer, 0, (size_t)n);
    if (w) {
      for (char* r = w; r < s->buffer + n; r++)
        if (*r) *w++ = *r;
      n = w - s->buffer;
      if (n == 0) continue;
    }
    s->bytes.next = s->bytes.stop = s->line_end = s->buffer;
    s->end = s->buffer + n;
    return true;
  }
}

static void pop_one();

// The window is empty: pushed-back characters first, then the next line
// of the buffer (shown first under set -v), then more input.
int input_next_slow() {
  for (;;) {
    input_source* s = input;
    if (!s->pushback.empty()) {
      int c = s->pushback[--s->pushback.count];
      if (s->pushback.empty()) s->bytes.stop = s->line_end;
      // Marked as not from the buffer: input_unget_char pushes it again.
      input_last_char = c == end_of_input ? c : c | 0x100;
      return c;
    }
    if (s->bytes.next < s->line_end) {  // a character ungot at a line's end
      s->bytes.stop = s->line_end;
      return input_next_char();
    }
    if (s->bytes.next < s->end) {
      const char* line = s->bytes.next;
      const char* nl = (const char*)memchr(line, '\n', (size_t)(s->end - line));
      s->line_end = s->bytes.stop = nl ? nl + 1 : s->end;
      // A command line is read whole before it runs, so set -v takes
      // effect at a line's start; a long line comes in pieces.
      if (options[opt_verbose] && s->fd >= 0) (void)full_write(2, line, (size_t)(s->line_end - line));
      return input_next_char();
    }
    if (s->on_pop) {
      pop_one();
      continue;
    }
    if (!fill()) {
      // End of input, again on every read until the source is popped.
      return input_last_char = end_of_input;
    }
  }
}

int input_next_joined() {
  for (;;) {
    int c = input_next_char();
    if (c != '\\') return c;
    if (input_next_char() != '\n') {
      input_unget_char();
      // The backslash may be in the buffer before a refill: ungot, it
      // comes back as a pushed-back character.
      input_last_char = c | 0x100;
      return c;
    }
    input_line++;
    if (prompt_enabled) prompt_select = 2;
  }
}

// One level: the character just read comes again.
// Out of line: the common case of input_unget_char stays without a frame.
[[gnu::noinline]] static void push_back_one(input_source* s, int c) {
  s->pushback.push((int16_t)(c == end_of_input ? c : c & 0xff));
  s->bytes.stop = s->bytes.next;
}

void input_unget_char() {
  input_source* s = input;
  int c = input_last_char;
  input_last_char = -1;
  if (c == -1) return;
  if (c >= 0 && c < 0x100) s->bytes.next--;  // it came from the buffer, just before next
  else push_back_one(s, c);
}

void input_push_back(view t) {
  input_source* s = input;
  for (size_t i = t.len; i-- > 0;) s->pushback.push((unsigned char)t.ptr[i]);
  if (!s->pushback.empty()) s->bytes.stop = s->bytes.next;
}

static input_source* new_source() {
  interrupts_off();
  input_source* s = (input_source*)shell_zalloc(sizeof(input_source));
  s->prev = input;
  s->line = 1;
  input->line = input_line;
  set_current(s);
  input_line = 1;
  interrupts_on();
  return s;
}

void input_set_fd(int fd, bool push_new) {
  input_source* s = push_new ? new_source() : input;
  if (!push_new) {
    if (s->fd > 0) close(s->fd);
    input_line = 1;
  }
  s->fd = fd;
  s->ended = false;
  s->bytes = {nullptr, nullptr};
  s->end = s->line_end = nullptr;
  s->pushback.clear();
  if (!s->buffer) s->buffer = (char*)shell_malloc(input_buffer_size);
}

int input_open_file(const char* name, int flags) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (flags & input_missing_ok) return -1;
    shell_error("can't open '%s'", name);
  }
  if (fd < 10) {
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    if (moved < 0) shell_error("out of file descriptors");
    fd = moved;
  }
  input_set_fd(fd, flags & input_push_new);
  return fd;
}

void input_set_string(const char* str) {
  input_source* s = new_source();
  s->fd = -1;
  s->bytes = {str, str};
  s->line_end = str;
  s->end = str + strlen(str);
}

static void pop_one() {
  input_source* s = input;
  if (s == &bottom) return;
  interrupts_off();
  if (s->fd > 0) close(s->fd);
  free(s->buffer);
  s->pushback.release();
  set_current(s->prev);
  if (s->on_pop) s->on_pop(s->pop_arg);
  else input_line = input->line;
  free(s);
  interrupts_on();
}

// Pops the source on top, and first the alias texts still above it.
void input_pop() {
  while (input->on_pop) pop_one();
  pop_one();
}

void input_push_alias(const char* text, void (*on_pop)(void*), void* arg) {
  int line = input_line;
  input_set_string(text);
  input_line = line;
  input->on_pop = on_pop;
  input->pop_arg = arg;
}

void input_pop_all() {
  while (input != &bottom) input_pop();
}

void input_discard_line() {
  input_source* s = input;
  s->pushback.clear();
  s->bytes = {s->end, s->end};
  s->line_end = s->end;
}

bool input_only_blanks_left() {
  input_source* s = input;
  if (s->fd >= 0 || !s->pushback.empty() || s->on_pop) return false;
  for (const char* p = s->bytes.next; p < s->end; p++)
    if (*p != ' ' && *p != '\t' && *p != '\n') return false;
  return true;
}

void input_move_fd(int from, int to) {
  for (input_source* s = input; s; s = s->prev)
    if (s->fd == from) s->fd = to;
}
