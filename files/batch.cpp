// The command line that find's "-exec ... {} +" and xargs fill, and the
// reader of xargs' arguments.
#include "files/batch.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "core/process.h"
#include "core/messages.h"
#include "core/xfuncs.h"

// Gathers words in one NUL-separated buffer, builds the argument vector from it when the command
// starts, and splits input text into arguments. init comes before the size checks, which rest on
// the limits and head size it sets; it keeps the caller's array by pointer, so that must outlive
// the batch. launch empties the batch for the next round, and next overwrites arg on each call.
void command_batch::init(char* const* command, int n, size_t bytes) {
  head = command;
  head_count = n;
  system_limit = command_line_limit();
  limit = bytes < system_limit ? bytes : system_limit;
  head_size = 0;
  for (int i = 0; i < n; i++) head_size += strlen(command[i]) + 1;
}

void command_batch::add(view word) {
  words.add(word).add('\0');
  count++;
}

void command_batch::add_replaced(const char* word, const char* marker, view with) {
  size_t len = strlen(marker);
  // With marker {} and replacement x, a{}b{} becomes axbx; add then ends the word with whatever
  // follows the last marker. An empty marker skips the loop, which could not advance.
  for (const char* m; len && (m = strstr(word, marker)); word = m + len) words.add(view(word, m - word)).add(with);
  add(word);
}

pid_t command_batch::launch(bool stdin_null) {
  char** argv = (char**)xmalloc((head_count + count + 1) * sizeof(char*));
  if (head_count) memcpy(argv, head, head_count * sizeof(char*));
  char* word = words.data;
  // Pointers are taken only now, when no more words will be added, because growth may move the
  // buffer.
  for (uint32_t i = 0; i < count; i++, word += strlen(word) + 1) argv[head_count + i] = word;
  argv[head_count + count] = nullptr;
  if (trace) {
    fflush(stdout);
    for (char** a = argv; *a; a++) fprintf(stderr, "%s%c", *a, a[1] ? ' ' : '\n');
  }
  pid_t pid = spawn_command(argv, stdin_null);
  free(argv);
  words.clear();
  count = 0;
  return pid;
}

int command_batch::run(bool stdin_null) {
  int status;
  pid_t pid = launch(stdin_null);
  return pid > 0 && waitpid_retry(pid, &status, 0) > 0 ? status : -1;
}

void command_batch::release() {
  words.release();
  count = 0;
}

bool argument_reader::next(bool& bad) {
  arg.clear();
  if (nul_ends) {
    for (view v; !(v = in.buffered()).empty();) {
      const char* nul = v.find('\0');
      size_t n = nul ? (size_t)(nul - v.ptr) : v.len;
      arg.add(v.first(n));
      in.skip(n + (nul != nullptr));
      if (nul) return true;
    }
    // A last run without its NUL still counts, unless it is empty.
    return arg.size() != 0;
  }
  int quote = 0;
  bool started = false;
  for (view v; !(v = in.buffered()).empty();) {
    // Runs of plain bytes are taken whole.
    size_t n = 0;
    while (!quote && n < v.len && !special(v[n], started)) n++;
    if (n) {
      arg.add(v.first(n));
      in.skip(n);
      started = true;
      continue;
    }
    int c = (unsigned char)v[0];
    in.skip(1);
    if (quote) {
      if (c == quote) quote = 0;
      else if (c == '\n') break;
      else arg.add((char)c);
      continue;
    }
    bool blank = c == ' ' || c == '\t';
    if (c == '\n' || (blank && !whole_lines)) {
      if (!started) continue;
      ended_line = c == '\n';
      return true;
    }
    if (blank && !started) continue;
    // Set before the quote check, so '' yields an empty argument rather than none.
    started = true;
    if (c == '\'' || c == '"') {
      quote = c;
    } else {
      // The escaped byte is taken as it is, even a newline; a backslash ending the input is
      // dropped.
      if (c == '\\' && (c = in.next_byte()) < 0) break;
      arg.add((char)c);
    }
  }
  // Still set when a newline or the end of input came before the closing quote.
  if (quote) {
    error_msg("unmatched %s quote", quote == '\'' ? "single" : "double");
    bad = true;
    return false;
  }
  ended_line = true;
  return started;
}
