// Word expansion (expand.cpp): tilde, parameters, command substitution,
// arithmetic; then field splitting, pathname expansion and quote removal
// (fields.cpp).
#pragma once
#include "shell/tree.h"

enum expand_flags : int {
  exp_split_glob = 0x1,
  exp_tilde = 0x2,
  exp_assign_tilde = 0x4,
  exp_redirect = 0x8,
  exp_pattern = 0x10,
  exp_record = 0x20,
  exp_after_equals = 0x40,
  exp_operand = 0x80,
  exp_operand_dq = 0x100,
  exp_keep_quotes = exp_split_glob | exp_redirect | exp_pattern,
};

struct str_list {
  str_list* next;
  char* text;
};
struct arg_list {
  str_list* head = nullptr;
  str_list** tail = &head;
  int count = 0;
  void add(char* s);
  // The texts as a null-ended vector in the arena.
  char** vector() const;
};
void expand_arg(word_node* word, arg_list* list, int flags);
// The expanded here-document body, as a NUL-terminated arena string;
// with flush_fd >= 0 the body is written there in pieces instead.
char* expand_heredoc(word_node* word, int flush_fd);
// A text read as an expanded here-document body (the value of PS4).
word_node* parse_expandable_text(const char* text);
char* expand_pattern(word_node* word);  // a case pattern ready for fnmatch
char* expand_single(word_node* word, int flags);  // one field, quotes removed
bool shell_match(const char* pattern, const char* s);
extern int subst_status;
// s in single quotes, as the shell reads it back (heap).
char* quote_shell_alloc(const char* s);

// True when expanding the word (or here-document body) changes nothing
// and cannot fail: no command substitution, arithmetic, ${x=...} or
// ${x?...}, and set -u off.
bool expands_quietly(const word_node* word);

// What splits a region of the expanded text into fields.
enum split_kind : uint8_t {
  split_by_ifs,     // the characters of IFS
  split_by_fields,  // "$@": only the NUL bytes between the parameters; every field stays, empty or not
  split_by_params,  // unquoted $@ and $*: IFS and the NUL bytes between the
                    // parameters, as IFS white space; empty fields go
};
struct split_region {
  size_t start, end;
  split_kind kind;
};

// ---- fields.cpp

// Splits the expanded text S (LEN bytes) into fields at the separators of
// its regions, and adds each to LIST after pathname expansion (unless
// noglob) or quote removal.
void split_fields(char* s, size_t len, const growable_array<split_region>& regions, arg_list* list);
// Quote removal of s into dest (which may be s); with rm_for_glob escaped
// bytes keep a backslash, for fnmatch.
enum { rm_for_glob = 2 };
char* remove_escapes_to(char* dest, const char* s, int flags);
char* remove_escapes_in_place(char* s);
// A heap copy of s ready for fnmatch.
char* pattern_prepare_heap(const char* s);
