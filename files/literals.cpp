// Reads the expression once, token by token: a plain character (or an
// escaped punctuation character) that no repetition follows and that is
// outside every group adds to the current run; anything else ends it.
// Groups are passed over whole, so an alternation inside one cannot
// make a wrong text required.
#include "files/literals.h"
#include <ctype.h>
#include <string.h>

namespace {

// Past the bracket expression whose '[' is just before p.
const char* past_bracket(const char* p) {
  if (*p == '^') p++;
  if (*p == ']') p++;
  while (*p && *p != ']') {
    if (*p == '[' && (p[1] == ':' || p[1] == '.' || p[1] == '=')) {
      const char end[3] = {p[1], ']', 0};
      const char* close = strstr(p + 2, end);
      p = close ? close + 2 : p + strlen(p);
    } else {
      p++;
    }
  }
  return *p ? p + 1 : p;
}

}  // namespace

bool required_literals(const char* re, bool extended, byte_string& texts, bool* exact) {
  byte_string run, best;  // the run being read; the longest of this alternative
  bool pure = true;       // the alternative so far is plain characters alone
  bool found = true;
  int depth = 0;
  *exact = true;
  for (const char* p = re;;) {
    char c = *p++;
    int literal = -1;  // the one byte this token stands for, if it is plain
    char op = 0;       // or the operator, as an extended expression spells it
    if (!c) {
      op = '|';  // the end closes the last alternative
      p--;
    } else if (c == '\\') {
      c = *p++;
      if (!c) {
        found = false;
        break;
      }
      if (!extended && strchr("(){|+?", c)) op = c;
      // Other punctuation stands for itself; letters and digits are
      // classes, word edges and back-references.
      else if (ispunct((unsigned char)c) && !strchr("<>`'", c)) literal = (unsigned char)c;
    } else if (extended && strchr("(){|+?", c)) {
      op = c;
    } else if (c == '[') {
      p = past_bracket(p);
    } else if (!strchr(".*^$", c)) {
      literal = (unsigned char)c;
    }
    if (op == '(') depth++;
    if (op == ')' && --depth < 0) {
      found = false;
      break;
    }
    if (op == '{') {  // an interval: past its numbers
      const char* close = strstr(p, extended ? "}" : "\\}");
      p = close ? close + (extended ? 1 : 2) : p + strlen(p);
    }
    bool repeated = *p == '*' || (extended ? *p && strchr("+?{", *p) : p[0] == '\\' && p[1] && strchr("{+?", p[1]));
    if (literal >= 0 && !repeated && !depth) {
      run.add((char)literal);
      continue;
    }
    if (run.size() > best.size()) best.clear(), best.add(run.str());
    run.clear();
    if (op != '|' || depth) {
      pure = false;
      continue;
    }
    if (!best.size()) {  // this alternative may match without any text
      found = false;
      break;
    }
    texts.add(best.str()).add('\0');
    *exact = *exact && pure;
    best.clear();
    pure = true;
    if (!c) break;
  }
  run.release();
  best.release();
  return found;
}
