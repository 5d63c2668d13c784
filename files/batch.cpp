// The command line that find's "-exec ... {} +" and xargs fill.
#include "files/batch.h"
#include <stdlib.h>
#include <string.h>
#include "core/process.h"
#include "core/xfuncs.h"

void command_batch::start(char* const* command, int n, size_t bytes) {
  head = command;
  head_count = n;
  limit = bytes;
  head_size = sizeof(char*);  // the null that ends the list
  for (int i = 0; i < n; i++) head_size += cost(strlen(command[i]));
}

void command_batch::add(view word) {
  words.add(word).add('\0');
  count++;
}

void command_batch::add_replaced(const char* word, const char* marker, view with) {
  size_t len = strlen(marker);
  for (const char* m; len && (m = strstr(word, marker)); word = m + len) words.add(view(word, m - word)).add(with);
  add(word);
}

int command_batch::run(bool stdin_null) {
  char** argv = (char**)xmalloc((head_count + count + 1) * sizeof(char*));
  memcpy(argv, head, head_count * sizeof(char*));
  char* word = words.data;
  for (uint32_t i = 0; i < count; i++, word += strlen(word) + 1) argv[head_count + i] = word;
  argv[head_count + count] = nullptr;
  int status = spawn_and_wait(argv, stdin_null);
  free(argv);
  words.clear();
  count = 0;
  return status;
}

void command_batch::release() {
  words.release();
  count = 0;
}
