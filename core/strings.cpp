// String lists, packed string tables and small string helpers.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include "core/speed.h"
#include "core/strings.h"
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
  // One pass over the table: each entry is compared as far as it agrees,
  // and only the rest of it is skipped (many share a first byte, as the
  // "-x" operators of test do).
  for (int i = 0; *table; i++) {
    const char* k = key;
    while (*table && *table == *k) table++, k++;
    if (*table == *k) return i;
    table += strlen(table) + 1;
  }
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

void xregcomp(regex_t* re, const char* pattern, int flags) {
  int r = regcomp(re, pattern, flags);
  if (r) {
    char text[256];
    regerror(r, re, text, sizeof text);
    error_msg_and_die("bad regex '%s': %s", pattern, text);
  }
}

int decode_escape(const char** pos) {
  const char* p = *pos;
  int base = 8, max_digits = 3;
  if (*p == 'x') {
    base = 16;
    max_digits = 2;
    p++;
  }
  int value = 0, digits = 0;
  while (digits < max_digits) {
    int c = (unsigned char)*p, d;
    if (c >= '0' && c <= '7')
      d = c - '0';
    else if (base == 16 && c >= '8' && c <= '9')
      d = c - '0';
    else if (base == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
      d = (c | 0x20) - 'a' + 10;
    else
      break;
    if (value * base + d > 255) break;  // 777 is 077 then a literal 7
    value = value * base + d;
    digits++;
    p++;
  }
  if (digits) {
    *pos = p;
    return value;
  }
  static const char letters[] = "abfnrtv\\";
  static const char codes[] = "\a\b\f\n\r\t\v\\";
  const char* hit = **pos ? strchr(letters, **pos) : nullptr;
  if (!hit) return '\\';  // not an escape: the character follows as itself
  ++*pos;
  return codes[hit - letters];
}

// Sixteen bytes at a time with the compiler's vector types (SSE2, NEON):
// each lane counts its newlines, up to 255 rounds, then the lanes are summed.
COMPILED_FOR_SPEED uint64_t count_newlines(const unsigned char* p, size_t len) {
  typedef unsigned char lanes __attribute__((vector_size(16)));
  uint64_t n = 0;
  size_t i = 0;
  while (len - i >= sizeof(lanes)) {
    lanes sum = {};
    for (int round = 0; round < 255 && len - i >= sizeof(lanes); round++, i += sizeof(lanes)) {
      lanes v;
      memcpy(&v, p + i, sizeof v);
      sum -= (lanes)(v == '\n');  // a true comparison is all ones, -1
    }
    for (unsigned k = 0; k < sizeof(lanes); k++) n += sum[k];
  }
  for (; i < len; i++) n += p[i] == '\n';
  return n;
}
