// A compiled POSIX regular expression with one owner and one release
// path. It matches the bytes of a view, NUL bytes included, and searches
// from an offset with what comes before it as context (so `^` does not
// match there and `\<` sees the byte before): a replacement that goes
// through a line match after match, or a line of any length, needs no
// copy of its own.
//
//   regexp re;
//   text_buffer<128> why;
//   if (!re.compile("a\\(b*\\)c", 0, &why)) ...
//   regmatch_t m[2];
//   if (re.search(line.str(), 0, m, 2)) ...
//   re.release();
#pragma once
#include <regex.h>
#include <stddef.h>
#include "core/text.h"
#include "core/view.h"

struct regexp {
  regex_t re = {};
  bool compiled = false;

  // regcomp with its flags; false, with regerror's text in *error when
  // given, if the pattern is refused.
  bool compile(const char* pattern, int flags, text* error = nullptr);
  // The subexpressions the pattern has (\( \) or ( )).
  size_t groups() const { return re.re_nsub; }
  // The leftmost match that starts at `from` or after it, in m[0..n)
  // with offsets from the start of subject (n may be 0). eflags as for
  // regexec (REG_NOTBOL, REG_NOTEOL). The byte after subject must be
  // readable and a NUL (a byte_string's is): C libraries without
  // REG_STARTEND get a C string.
  bool search(view subject, size_t from, regmatch_t* m, size_t n, int eflags = 0) const;
  void release();
};
