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

namespace {

// The set of the bracket expression whose '[' is just before *p, which
// moves past its ']'. False for what a set here does not hold: collating
// symbols, equivalence classes, and (case folded) anything but plain
// characters.
bool bracket_set(const char** at, bool icase, byte_set& set) {
  static constexpr char names[] = "alpha\0digit\0alnum\0upper\0lower\0space\0blank\0punct\0print\0graph\0cntrl\0xdigit";
  static int (*const tests[])(int) = {isalpha, isdigit, isalnum, isupper, islower, isspace,
                                      isblank, ispunct, isprint, isgraph, iscntrl, isxdigit};
  const char* p = *at;
  bool negated = *p == '^';
  if (negated) p++;
  for (const char* first = p; *p != ']' || p == first;) {
    unsigned lo = (unsigned char)*p++, hi = lo;
    if (!lo || (lo == '[' && (*p == '.' || *p == '='))) return false;
    if (lo == '[' && *p == ':') {
      const char* close = strstr(p + 1, ":]");
      if (!close || icase) return false;
      size_t i = 0;
      for (const char* name = names; (size_t)(close - p - 1) != strlen(name) || strncmp(name, p + 1, strlen(name));
           name += strlen(name) + 1)
        if (++i == sizeof tests / sizeof *tests) return false;
      for (unsigned c = 1; c < 256; c++)
        if (tests[i]((int)c)) set.add((unsigned char)c);
      p = close + 2;
      continue;
    }
    if (*p == '-' && p[1] && p[1] != ']') {
      hi = (unsigned char)p[1];
      if (icase || hi == '[' || hi < lo) return false;
      p += 2;
    }
    for (unsigned c = lo; c <= hi; c++) set.add((unsigned char)c);
  }
  if (negated && icase) return false;
  for (unsigned i = 0; negated && i < 4; i++) set.bits[i] = ~set.bits[i];
  *at = p + 1;
  return true;
}

}  // namespace

bool fixed_length_sets(const char* re, bool extended, bool icase, byte_set* sets, size_t max, size_t* len) {
  const char* operators = extended ? "(){}|+?*^$" : "*^$";
  size_t n = 0;
  for (const char* p = re; *p;) {
    byte_set set = {};
    unsigned char c = (unsigned char)*p++;
    if (c == '\\') {
      c = (unsigned char)*p++;
      // Escaped punctuation stands for itself; the rest are operators.
      if (!ispunct(c) || strchr("<>`'", c) || (!extended && strchr("(){}|+?", c))) return false;
      set.add(c);
    } else if (c == '[') {
      if (!bracket_set(&p, icase, set)) return false;
    } else if (c == '.') {
      for (unsigned i = 0; i < 4; i++) set.bits[i] = ~0ull;
      set.bits[0] &= ~1ull;  // not a NUL
    } else if (strchr(operators, c)) {
      return false;
    } else {
      set.add(c);
    }
    for (unsigned letter = 'a'; icase && letter <= 'z'; letter++)
      if (set.has((unsigned char)letter) || set.has((unsigned char)(letter ^ 0x20)))
        set.add((unsigned char)letter), set.add((unsigned char)(letter ^ 0x20));
    set.bits[0] &= ~(1ull << '\n');
    // An exact interval: the position that many times.
    size_t times = 1;
    if (extended ? *p == '{' : p[0] == '\\' && p[1] == '{') {
      p += extended ? 1 : 2;
      for (times = 0; isdigit((unsigned char)*p) && times <= max; p++) times = times * 10 + (size_t)(*p - '0');
      if (extended ? *p != '}' : p[0] != '\\' || p[1] != '}') return false;
      p += extended ? 1 : 2;
    }
    if (*p == '*' || (extended ? *p == '+' || *p == '?' || *p == '{' : p[0] == '\\' && p[1] && strchr("+?{", p[1])))
      return false;
    if (times > max - n) return false;
    while (times--) sets[n++] = set;
  }
  *len = n;
  return n > 0;
}
