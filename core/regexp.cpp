// The compiled regular expression.
#include "core/regexp.h"

bool regexp::compile(const char* pattern, int flags, text* error) {
  int r = regcomp(&re, pattern, flags);
  if (r == 0) return compiled = true;
  if (error) {
    error->clear();
    error->extend(regerror(r, &re, error->spare(), error->room() + 1) - 1);
  }
  return false;
}

bool regexp::search(view subject, size_t from, regmatch_t* m, size_t n, int eflags) const {
  regmatch_t whole[1];
  if (!n) m = whole;  // (regexec without offsets to find is quicker)
#ifdef REG_STARTEND
  m[0].rm_so = (regoff_t)from;
  m[0].rm_eo = (regoff_t)subject.len;
  return regexec(&re, subject.ptr, n, m, eflags | REG_STARTEND) == 0;
#else
  // The text from `from` on as a C string, the part before it marked by
  // REG_NOTBOL alone; offsets come back from `from`.
  if (regexec(&re, subject.ptr + from, n, m, eflags | (from ? REG_NOTBOL : 0)) != 0) return false;
  for (size_t i = 0; i < n; i++)
    if (m[i].rm_so >= 0) m[i].rm_so += (regoff_t)from, m[i].rm_eo += (regoff_t)from;
  return true;
#endif
}

void regexp::release() {
  if (compiled) regfree(&re);
  compiled = false;
}
