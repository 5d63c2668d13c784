// Aliases: the table, their substitution at the lexer, and the built-ins
// alias and unalias.
#include <stdlib.h>
#include <string.h>
#include "shell/alias.h"
#include "shell/builtins.h"
#include "shell/expand.h"
#include "shell/input.h"

// One heap block: the record, then "name\0value\0".
struct alias_record {
  alias_record* next;
  alias_record* next_ended;  // on the ended list
  char* value;
  bool reading;  // its text is being read: not substituted again
  bool removed;  // unaliased while being read: freed when the reading ends
  char name[1];
};

static alias_record* aliases;  // in the order defined

static alias_record** alias_slot(const char* name) {
  alias_record** slot = &aliases;
  while (*slot && strcmp((*slot)->name, name) != 0) slot = &(*slot)->next;
  return slot;
}

static void alias_free(alias_record* a) {
  if (a->reading) a->removed = true;
  else free(a);
}

static void alias_remove(alias_record** slot) {
  interrupts_off();
  alias_record* a = *slot;
  *slot = a->next;
  alias_free(a);
  interrupts_on();
}

static void alias_define(const char* name, size_t name_len, const char* value) {
  size_t value_len = strlen(value);
  alias_record* a = (alias_record*)shell_malloc(sizeof(alias_record) + name_len + value_len + 1);
  memcpy(a->name, name, name_len);
  a->name[name_len] = 0;
  a->value = a->name + name_len + 1;
  memcpy(a->value, value, value_len + 1);
  a->reading = a->removed = false;
  interrupts_off();
  alias_record** slot = alias_slot(a->name);
  a->next = *slot ? (*slot)->next : nullptr;
  if (*slot) alias_free(*slot);
  *slot = a;
  interrupts_on();
}

// Texts read to their end whose last word may still be the word being
// read: they stay marked until the next token starts. One ending in a
// blank has no such word and is done at once.
static alias_record* ended;

static void reading_done(alias_record* a) {
  a->reading = false;
  if (a->removed) free(a);
}

static void reading_ended(void* arg) {
  alias_record* a = (alias_record*)arg;
  size_t n = strlen(a->value);
  if (n && (a->value[n - 1] == ' ' || a->value[n - 1] == '\t')) {
    reading_done(a);
  } else {
    a->next_ended = ended;
    ended = a;
  }
}

void alias_next_token() {
  while (alias_record* a = ended) {
    ended = a->next_ended;
    reading_done(a);
  }
}

bool alias_substitute(const char* word, bool* ends_blank) {
  if (!aliases) return false;
  alias_record* a = *alias_slot(word);
  if (!a || a->reading) return false;
  a->reading = true;
  size_t n = strlen(a->value);
  *ends_blank = n && (a->value[n - 1] == ' ' || a->value[n - 1] == '\t');
  input_push_alias(a->value, reading_ended, a);
  return true;
}

const char* alias_value(const char* name) {
  alias_record* a = *alias_slot(name);
  return a ? a->value : nullptr;
}

static void print_alias(const alias_record* a) {
  char* quoted = quote_shell_alloc(a->value);
  printf("%s=%s\n", a->name, quoted);
  free(quoted);
}

int alias_builtin(int argc, char** argv) {
  if (argc == 1) {
    for (const alias_record* a = aliases; a; a = a->next) print_alias(a);
    return 0;
  }
  int status = 0;
  for (char** arg = argv + 1; *arg; arg++) {
    const char* eq = strchr(*arg, '=');
    if (eq && eq != *arg) {
      alias_define(*arg, (size_t)(eq - *arg), eq + 1);
    } else if (alias_record* a = *alias_slot(*arg)) {
      print_alias(a);
    } else {
      shell_warn("%s not found", *arg);
      status = 1;
    }
  }
  return status;
}

int unalias_builtin(int argc, char** argv) {
  (void)argc;
  bool all = false;
  while (int c = builtin_next_option("a")) all |= c == 'a';
  if (all) {
    while (aliases) alias_remove(&aliases);
    return 0;
  }
  (void)argv;
  int status = 0;
  for (char** arg = builtin_argv; *arg; arg++) {
    alias_record** slot = alias_slot(*arg);
    if (*slot) {
      alias_remove(slot);
    } else {
      shell_warn("%s not found", *arg);
      status = 1;
    }
  }
  return status;
}
