// String lists, packed string tables ("a\0b\0\0") and small string
// helpers.
#pragma once
#include <regex.h>
#include <stddef.h>
#include <stdint.h>

struct string_list {
  char* data;
  string_list* next;
};
void string_list_append(string_list** head, char* data);
void string_list_prepend(string_list** head, char* data);
char* string_list_pop(string_list** head);
int index_in_strings(const char* table, const char* key);
int index_of_prefix(const char* table, const char* key);
const char* nth_string(const char* table, int n);
void sort_strings(char** array, size_t count);
char* skip_whitespace(const char* s);
char* skip_non_whitespace(const char* s);
char* lowercase_in_place(char* s);
// The newlines among len bytes, counted fast.
uint64_t count_newlines(const unsigned char* p, size_t len);
// Decodes the backslash escape whose first character (the one after the
// backslash) is at *pos (echo, printf and the shell's $'...'); advances *pos
// past what it used.
int decode_escape(const char** pos);
// regcomp, dying with "bad regex '%s': %s" on failure.
void xregcomp(regex_t* re, const char* pattern, int flags);
