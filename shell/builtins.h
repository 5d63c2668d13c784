// builtins.cpp: the built-in table, the built-ins' option parser, and
// the built-ins that report on or change the system.
#pragma once
#include <stdint.h>

enum builtin_flags : uint8_t { bi_special = 1, bi_regular = 2, bi_assign = 4 };
// The name is held in the record, not pointed to: a table of pointers
// costs a relocation for each in a position-independent binary.
struct builtin {
  char name[9];
  uint8_t flags;
  int (*run)(int argc, char** argv);
};
const builtin* builtin_find(const char* name);
// The built-ins' own option parser: next option letter, 0 at the end.
extern char** builtin_argv;
// Descriptors (a bit each, below 64) that only the read built-in about
// to run reads: here-documents of its own command. Read takes them in
// blocks.
extern uint64_t read_private_fds;
int read_builtin(int argc, char** argv);
extern char* builtin_optarg;
extern const char* builtin_option_cursor;  // inside a group of letters
int builtin_next_option(const char* optstring);
int builtin_number(const char* s);
const builtin* builtin_table_begin();
const builtin* builtin_table_end();
