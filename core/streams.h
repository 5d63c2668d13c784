// Files and streams ("-", or the text standard_input_name itself, means
// standard input), links, the working directory, the terminal and yes/no
// answers.
#pragma once
#include <stdio.h>
#include <termios.h>
#include "core/view.h"

struct reader;

extern const char standard_input_name[];  // "standard input"
// Whether an operand names standard input.
bool names_stdin(const char* name);
FILE* xfopen_read(const char* path);
FILE* fopen_read(const char* path);
FILE* fopen_warn(const char* path, const char* mode);
// The operands, or "-" alone when there are none: a filter's inputs.
char** operands_or_stdin(char** argv);
int open_input_or_stdin(const char* name);
FILE* fopen_input_or_stdin(const char* name);
FILE* xfopen_input_or_stdin(const char* name);
// The next line as a new heap string without its newline; a NUL byte also
// ends a line. Null at the end of the input.
char* read_line_chomp(reader& in);
int close_input(FILE* stream);

// Hands every line of each operand (standard input when there are none)
// to the action, with whether a newline ended it (an unended last line
// is handed over too). A file that cannot be opened or read is reported
// and passed over; the result is 1 after such a failure, else 0.
struct line_action {
  void* self;
  void (*call)(void* self, view line, bool newline);
};
int for_each_line(char** operands, line_action action);
template <class F>
int for_each_line(char** operands, F& each) {
  return for_each_line(operands, line_action{&each, [](void* self, view line, bool newline) { (*(F*)self)(line, newline); }});
}
[[noreturn]] void flush_and_exit(int status);
char* xgetcwd(char* old);
char* xmalloc_readlink(const char* path);
char* read_link_warn(const char* path);
void close_on_exec(int fd);

// The terminal and yes/no answers.

int get_terminal_size(int fd, unsigned* width, unsigned* height);
int tcsetattr_stdin(const struct termios* modes);
bool ask_yes_no();
