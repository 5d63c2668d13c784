// String lists, packed string tables, path pieces and small text helpers.
#include <ctype.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include "core/helpers.h"
#include "core/xfuncs.h"

void string_list_append(string_list** head, char* data) {
  while (*head) head = &(*head)->next;
  *head = (string_list*)xzalloc(sizeof(string_list));
  (*head)->data = data;
}

void string_list_prepend(string_list** head, char* data) {
  string_list* node = (string_list*)xmalloc(sizeof(string_list));
  node->data = data;
  node->next = *head;
  *head = node;
}

char* string_list_pop(string_list** head) {
  string_list* node = *head;
  if (!node) return nullptr;
  char* data = node->data;
  *head = node->next;
  free(node);
  return data;
}

int index_in_strings(const char* table, const char* key) {
  for (int i = 0; *table; i++, table += strlen(table) + 1)
    if (strcmp(table, key) == 0) return i;
  return -1;
}

int index_of_prefix(const char* table, const char* key) {
  size_t len = strlen(key);
  if (!len) return -1;
  for (int i = 0; *table; i++, table += strlen(table) + 1)
    if (strncmp(table, key, len) == 0) return i;
  return -1;
}

const char* nth_string(const char* table, int n) {
  while (n-- > 0) table += strlen(table) + 1;
  return table;
}

char* after_last_slash(const char* path) {
  const char* slash = strrchr(path, '/');
  return const_cast<char*>(slash ? slash + 1 : path);
}

char* path_last_component(const char* path) {
  if (path[0] == '/' && path[1] == 0) return const_cast<char*>(path);
  return after_last_slash(path);
}

char* path_last_component_strip(char* path) {
  size_t len = strlen(path);
  while (len > 1 && path[len - 1] == '/') path[--len] = 0;
  return path_last_component(path);
}

char* ends_with_char(const char* s, char c) {
  if (!s || !*s) return nullptr;
  const char* last = s + strlen(s) - 1;
  return *last == c ? const_cast<char*>(last) : nullptr;
}

char* join_path(const char* dir, const char* name) {
  if (!dir) dir = "";
  while (*name == '/') name++;
  return xasprintf("%s%s%s", dir, ends_with_char(dir, '/') ? "" : "/", name);
}

char* join_path_skip_dots(const char* dir, const char* name) {
  if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) return nullptr;
  return join_path(dir, name);
}

void* grow_vector(void* vector, size_t elem_size, unsigned shift, unsigned count) {
  unsigned block = 1u << shift;
  if (count & (block - 1)) return vector;
  size_t old_bytes = (size_t)count * elem_size;
  size_t new_bytes = ((size_t)count + 1 + block) * elem_size;
  char* v = (char*)xrealloc(vector, new_bytes);
  memset(v + old_bytes, 0, new_bytes - old_bytes);
  return v;
}

static int compare_strings(const void* a, const void* b) {
  return strcmp(*(char* const*)a, *(char* const*)b);
}

void sort_strings(char** array, size_t count) { qsort(array, count, sizeof(char*), compare_strings); }

char* skip_whitespace(const char* s) {
  while (isspace((unsigned char)*s)) s++;
  return const_cast<char*>(s);
}

char* skip_non_whitespace(const char* s) {
  while (*s && !isspace((unsigned char)*s)) s++;
  return const_cast<char*>(s);
}

char* lowercase_in_place(char* s) {
  for (char* p = s; *p; p++) *p = (char)tolower((unsigned char)*p);
  return s;
}

const char* uid_to_name(uid_t uid) {
  struct passwd* pw = getpwuid(uid);
  return pw ? pw->pw_name : nullptr;
}

void xregcomp(regex_t* re, const char* pattern, int flags) {
  int r = regcomp(re, pattern, flags);
  if (r) {
    char text[256];
    regerror(r, re, text, sizeof text);
    error_msg_and_die("bad regex '%s': %s", pattern, text);
  }
}
