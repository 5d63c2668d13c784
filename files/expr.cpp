// expr EXPRESSION
// Evaluates an expression of arguments and prints its value: integers
// (64-bit, an overflow or a division by zero is refused) and strings,
// with | & = != < <= > >= + - * / % : ( ) in the usual precedence;
// STRING : BRE matches at the start of STRING and gives the part in
// \( \), or the length matched. Status 0 when the value is neither empty
// nor zero, 1 when it is, 2 for an invalid expression.
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "core/tessera.h"

namespace {

// A value: a string (a view of an argument or of a match) or an integer.
struct expr_value {
  bool is_number;
  int64_t number;
  view text;
};

expr_value from_number(int64_t n) { return {true, n, {}}; }

// A string that is an integer: an optional '-' and decimal digits. One
// past 64 bits is refused, or with too_big_is_text taken as a string.
bool as_integer(const expr_value& v, int64_t& out, bool too_big_is_text = false) {
  if (v.is_number) {
    out = v.number;
    return true;
  }
  view t = v.text;
  bool negative = t.len && t[0] == '-';
  if (t.len == (size_t)negative) return false;
  uint64_t n = 0;
  for (size_t i = negative; i < t.len; i++) {
    if (t[i] < '0' || t[i] > '9') return false;
    if (n > (UINT64_MAX - 9) / 10) n = UINT64_MAX;
    else n = n * 10 + (uint64_t)(t[i] - '0');
  }
  if (n > (uint64_t)INT64_MAX + negative) {
    if (too_big_is_text) return false;
    error_msg_and_die("integer overflow: %.*s", (int)t.len, t.ptr);
  }
  out = negative ? (int64_t)(0 - n) : (int64_t)n;
  return true;
}

int64_t integer_of(const expr_value& v) {
  int64_t n;
  if (!as_integer(v, n)) error_msg_and_die("non-integer argument");
  return n;
}

// Empty, or an integer zero ("0", "-0", "00").
bool is_null(const expr_value& v) {
  if (v.is_number) return v.number == 0;
  view t = v.text.starts_with("-") ? v.text.skip(1) : v.text;
  if (!v.text.len) return true;
  for (char c : t)
    if (c != '0') return false;
  return t.len > 0;
}

// The text of a value, NUL-terminated, on the heap.
char* text_of(const expr_value& v) {
  if (v.is_number) return xasprintf("%lld", (long long)v.number);
  return xstrndup(v.text);
}

struct expr_parser {
  char** args;
  growable_array<char*> owned;  // texts made by matches, freed at the end

  const char* peek() const { return *args; }
  bool take(const char* op) {
    if (!*args || strcmp(*args, op) != 0) return false;
    args++;
    return true;
  }

  expr_value primary() {
    if (!*args) error_msg_and_die("syntax error: missing argument");
    if (take("(")) {
      expr_value v = alternatives();
      if (!take(")")) error_msg_and_die("syntax error: expecting ')'");
      return v;
    }
    char* s = *args++;
    return {false, 0, view(s)};
  }

  expr_value match() {
    expr_value v = primary();
    while (take(":")) v = match_pattern(v, primary());
    return v;
  }

  expr_value match_pattern(const expr_value& subject, const expr_value& pattern) {
    char* text = text_of(subject);
    char* re_text = text_of(pattern);
    regex_t re;
    int fault = regcomp(&re, re_text, 0);
    if (fault) {
      char why[128];
      regerror(fault, &re, why, sizeof why);
      error_msg_and_die("%s: %s", re_text, why);
    }
    regmatch_t m[2];
    bool matched = regexec(&re, text, 2, m, 0) == 0 && m[0].rm_so == 0;
    expr_value result;
    if (re.re_nsub > 0) {
      bool group = matched && m[1].rm_so >= 0;
      result = {false, 0, group ? view(text + m[1].rm_so, (size_t)(m[1].rm_eo - m[1].rm_so)) : view("")};
    } else {
      result = from_number(matched ? (int64_t)m[0].rm_eo : 0);
    }
    regfree(&re);
    free(re_text);
    owned.push(text);
    return result;
  }

  expr_value product() {
    expr_value v = match();
    for (;;) {
      char op = take("*") ? '*' : take("/") ? '/' : take("%") ? '%' : 0;
      if (!op) return v;
      int64_t a = integer_of(v), b = integer_of(match()), r;
      if (op != '*' && b == 0) error_msg_and_die("division by zero");
      if (op == '*' && __builtin_mul_overflow(a, b, &r)) error_msg_and_die("integer overflow");
      if (op != '*' && a == INT64_MIN && b == -1) {
        if (op == '/') error_msg_and_die("integer overflow");
        r = 0;
      } else if (op != '*') {
        r = op == '/' ? a / b : a % b;
      }
      v = from_number(r);
    }
  }

  expr_value sum() {
    expr_value v = product();
    for (;;) {
      char op = take("+") ? '+' : take("-") ? '-' : 0;
      if (!op) return v;
      int64_t a = integer_of(v), b = integer_of(product()), r;
      if (op == '+' ? __builtin_add_overflow(a, b, &r) : __builtin_sub_overflow(a, b, &r))
        error_msg_and_die("integer overflow");
      v = from_number(r);
    }
  }

  expr_value comparison() {
    static constexpr const char* ops[] = {"=", "!=", "<", "<=", ">", ">="};
    expr_value v = sum();
    for (;;) {
      int op = 0;
      while (op < 6 && !take(ops[op])) op++;
      if (op == 6) return v;
      expr_value w = sum();
      int64_t a, b;
      int d;
      if (as_integer(v, a, true) && as_integer(w, b, true)) {
        d = (a > b) - (a < b);
      } else {
        char* x = text_of(v);
        char* y = text_of(w);
        d = strcmp(x, y);
        free(x);
        free(y);
      }
      bool r = op == 0 ? d == 0 : op == 1 ? d != 0 : op == 2 ? d < 0 : op == 3 ? d <= 0 : op == 4 ? d > 0 : d >= 0;
      v = from_number(r);
    }
  }

  expr_value conjunction() {
    expr_value v = comparison();
    while (take("&")) {
      expr_value w = comparison();
      if (is_null(v) || is_null(w)) v = from_number(0);
    }
    return v;
  }

  expr_value alternatives() {
    expr_value v = conjunction();
    while (take("|")) {
      expr_value w = conjunction();
      if (is_null(v)) v = is_null(w) ? from_number(0) : w;
    }
    return v;
  }
};

}  // namespace

int expr_main(int argc, char** argv) {
  (void)argc;
  die_exit_code = 2;
  char** args = argv + 1;
  if (*args && strcmp(*args, "--") == 0) args++;
  if (!*args) error_msg_and_die("syntax error: missing argument");
  expr_parser p{args, {}};
  expr_value v = p.alternatives();
  if (*p.args) error_msg_and_die("syntax error: unexpected argument '%s'", *p.args);
  if (v.is_number) printf("%lld\n", (long long)v.number);
  else printf("%.*s\n", (int)v.text.len, v.text.ptr);
  int status = is_null(v) ? 1 : 0;
  for (char* s : p.owned) free(s);
  p.owned.release();
  return status;
}
