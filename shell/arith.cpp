// Arithmetic expansion: a precedence-climbing parser that evaluates as it
// parses. Overflow wraps around (the sums are done in unsigned numbers),
// except where the result has no meaning: division by zero, the smallest
// number divided by -1 and shifts outside 0..63 are faults.
#include "shell/arith.h"

namespace {

enum class tok : uint8_t {
  end, number, name, open, close, question, colon, bad,
  // Unary only.
  bang, tilde,
  // Binary, in rising precedence groups (see precedence()).
  oror, andand, bar, caret, amp, eq, ne, lt, le, gt, ge, shl, shr, plus, minus, star, slash, percent,
  // Assignments: plain, then one per binary operator in the same order as
  // bar..percent's arithmetic subset (see compound_op()).
  assign, bar_assign, caret_assign, amp_assign, shl_assign, shr_assign,
  plus_assign, minus_assign, star_assign, slash_assign, percent_assign,
};

struct token {
  tok kind = tok::end;
  const char* start = nullptr;
  const char* stop = nullptr;  // just past the token
  int64_t value = 0;           // tok::number
};

// 0 for what is not a binary operator.
int precedence(tok t) {
  switch (t) {
    case tok::oror: return 1;
    case tok::andand: return 2;
    case tok::bar: return 3;
    case tok::caret: return 4;
    case tok::amp: return 5;
    case tok::eq: case tok::ne: return 6;
    case tok::lt: case tok::le: case tok::gt: case tok::ge: return 7;
    case tok::shl: case tok::shr: return 8;
    case tok::plus: case tok::minus: return 9;
    case tok::star: case tok::slash: case tok::percent: return 10;
    default: return 0;
  }
}

// The binary operator of a compound assignment ("+=" gives "+").
tok compound_op(tok t) {
  switch (t) {
    case tok::bar_assign: return tok::bar;
    case tok::caret_assign: return tok::caret;
    case tok::amp_assign: return tok::amp;
    case tok::shl_assign: return tok::shl;
    case tok::shr_assign: return tok::shr;
    case tok::plus_assign: return tok::plus;
    case tok::minus_assign: return tok::minus;
    case tok::star_assign: return tok::star;
    case tok::slash_assign: return tok::slash;
    case tok::percent_assign: return tok::percent;
    default: return tok::end;
  }
}

bool is_assignment(tok t) { return t == tok::assign || compound_op(t) != tok::end; }

constexpr struct {
  char text[4];
  tok kind;
} operators[] = {
    // Longest first, so "<<=" is not read as "<<" and "=".
    {"<<=", tok::shl_assign}, {">>=", tok::shr_assign},
    {"||", tok::oror}, {"&&", tok::andand}, {"==", tok::eq}, {"!=", tok::ne},
    {"<=", tok::le}, {">=", tok::ge}, {"<<", tok::shl}, {">>", tok::shr},
    {"|=", tok::bar_assign}, {"^=", tok::caret_assign}, {"&=", tok::amp_assign},
    {"+=", tok::plus_assign}, {"-=", tok::minus_assign}, {"*=", tok::star_assign},
    {"/=", tok::slash_assign}, {"%=", tok::percent_assign},
    {"(", tok::open}, {")", tok::close}, {"?", tok::question}, {":", tok::colon},
    {"!", tok::bang}, {"~", tok::tilde}, {"|", tok::bar}, {"^", tok::caret},
    {"&", tok::amp}, {"<", tok::lt}, {">", tok::gt}, {"+", tok::plus}, {"-", tok::minus},
    {"*", tok::star}, {"/", tok::slash}, {"%", tok::percent}, {"=", tok::assign},
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

int digit_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Reads the digits of a constant at P (which must hold a digit): 0x and a
// hexadecimal digit start base 16, another leading 0 base 8, else base 10.
// The magnitude is held at 2^64-1 when it is larger.
uint64_t read_constant(const char*& p, const char* end) {
  unsigned base = 10;
  if (*p == '0') {
    base = 8;
    if (end - p > 2 && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
      base = 16;
      p += 2;
    }
  }
  uint64_t magnitude = 0;
  for (; p < end && digit_value(*p) < (int)base; p++) {
    unsigned d = digit_value(*p);
    if (magnitude > (UINT64_MAX - d) / base)
      magnitude = UINT64_MAX;
    else
      magnitude = magnitude * base + d;
  }
  return magnitude;
}

int64_t wrap(uint64_t v) { return (int64_t)v; }

struct evaluator {
  const char* end;
  const arith_vars& vars;
  token current;
  int skipping = 0;  // inside a part that && || ?: do not evaluate
  int depth = 0;
  arith_result result;

  // Nesting the evaluator follows: each level costs a few stack frames.
  static constexpr int max_depth = 512;

  bool failed() const { return !result.ok(); }

  // The first fault wins; after it every token reads as the end, so the
  // parse unwinds at once.
  int64_t fail(arith_fault f, view where = {}) {
    if (!failed()) {
      result.fault = f;
      result.where = where;
    }
    current.kind = tok::end;
    return 0;
  }

  token lex(const char* p) const {
    while (p < end && is_blank(*p)) p++;
    token t;
    t.start = p;
    if (p == end) {
      t.stop = p;
      return t;
    }
    if (is_digit(*p)) {
      uint64_t magnitude = read_constant(p, end);
      t.kind = tok::number;
      t.value = magnitude > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)magnitude;
    } else if (is_name_start(*p)) {
      while (p < end && is_name_char(*p)) p++;
      t.kind = tok::name;
    } else {
      t.kind = tok::bad;
      for (auto& op : operators) {
        if (op.text[0] != *p) continue;  // most are ruled out by their first byte
        size_t n = __builtin_strlen(op.text);
        if ((size_t)(end - p) >= n && __builtin_memcmp(p, op.text, n) == 0) {
          t.kind = op.kind;
          p += n;
          break;
        }
      }
      if (t.kind == tok::bad) p++;
    }
    t.stop = p;
    return t;
  }

  // The token lexed at peeked_from, when assignment() has looked ahead:
  // lexing depends on the position alone, so it is not done twice.
  token peeked;
  const char* peeked_from = nullptr;

  void next() {
    if (failed()) return;
    current = peeked_from == current.stop ? peeked : lex(current.stop);
  }

  int64_t variable(view name) {
    // Unset, empty or only blanks: 0.
    const char* value = vars.lookup(vars.table, name);
    if (!value) return 0;
    while (is_blank(*value)) value++;
    if (!*value) return 0;
    int64_t n;
    if (!arith_number(view(value), n)) return fail(arith_fault::bad_number, view(value));
    return n;
  }

  int64_t apply(tok op, int64_t a, int64_t b) {
    switch (op) {
      case tok::bar: return a | b;
      case tok::caret: return a ^ b;
      case tok::amp: return a & b;
      case tok::eq: return a == b;
      case tok::ne: return a != b;
      case tok::lt: return a < b;
      case tok::le: return a <= b;
      case tok::gt: return a > b;
      case tok::ge: return a >= b;
      case tok::plus: return wrap((uint64_t)a + (uint64_t)b);
      case tok::minus: return wrap((uint64_t)a - (uint64_t)b);
      case tok::star: return wrap((uint64_t)a * (uint64_t)b);
      default: break;
    }
    // What is left can fault; a skipped part never does.
    if (skipping) return 0;
    switch (op) {
      case tok::shl:
      case tok::shr:
        if (b < 0 || b > 63) return fail(arith_fault::shift_range);
        return op == tok::shl ? wrap((uint64_t)a << b) : a >> b;
      case tok::slash:
      case tok::percent:
        if (b == 0) return fail(arith_fault::division_by_zero);
        // The quotient does not fit; the remainder faults alike, as the
        // machine's division does.
        if (b == -1 && a == INT64_MIN) return fail(arith_fault::division_overflow);
        return op == tok::slash ? a / b : a % b;
      default:
        return 0;
    }
  }

  bool deeper() {
    if (++depth <= max_depth) return true;
    fail(arith_fault::too_deep);
    return false;
  }

  int64_t primary() {
    token t = current;
    switch (t.kind) {
      case tok::open: {
        next();
        int64_t v = assignment();
        if (current.kind != tok::close) return fail(arith_fault::expecting_paren);
        next();
        return v;
      }
      case tok::number:
        next();
        return t.value;
      case tok::name:
        next();
        return skipping ? 0 : variable(view(t.start, t.stop - t.start));
      default:
        return fail(arith_fault::expecting_primary);
    }
  }

  int64_t unary() {
    tok op = current.kind;
    if (op != tok::plus && op != tok::minus && op != tok::bang && op != tok::tilde) return primary();
    if (!deeper()) return 0;
    next();
    int64_t v = unary();
    depth--;
    switch (op) {
      case tok::minus: return wrap(0 - (uint64_t)v);
      case tok::bang: return !v;
      case tok::tilde: return ~v;
      default: return v;
    }
  }

  int64_t binary(int lowest) {
    int64_t left = unary();
    for (;;) {
      tok op = current.kind;
      int level = precedence(op);
      if (level < lowest || level == 0) return left;
      next();
      if (op == tok::andand || op == tok::oror) {
        // The right side only counts when the left does not decide.
        bool decided = op == tok::andand ? left == 0 : left != 0;
        skipping += decided;
        int64_t right = binary(level + 1);
        skipping -= decided;
        left = decided ? op == tok::oror : right != 0;
      } else {
        int64_t right = binary(level + 1);
        left = apply(op, left, right);
      }
    }
  }

  int64_t conditional() {
    int64_t test = binary(1);
    if (current.kind != tok::question) return test;
    next();
    skipping += test == 0;
    int64_t chosen = assignment();
    skipping -= test == 0;
    if (current.kind != tok::colon) return fail(arith_fault::expecting_colon);
    next();
    skipping += test != 0;
    int64_t other = conditional();
    skipping -= test != 0;
    return test ? chosen : other;
  }

  int64_t assignment() {
    if (!deeper()) return 0;
    int64_t v;
    token after;
    if (current.kind == tok::name) {
      after = lex(current.stop);
      peeked = after;
      peeked_from = current.stop;
    }
    if (!is_assignment(after.kind)) {
      v = conditional();
    } else {
      view name(current.start, current.stop - current.start);
      current = after;
      next();
      v = assignment();
      if (!skipping && !failed()) {
        tok op = compound_op(after.kind);
        if (op != tok::end) {
          int64_t old = variable(name);
          if (!failed()) v = apply(op, old, v);
        }
        if (!failed() && !vars.assign(vars.table, name, v)) fail(arith_fault::read_only, name);
      }
    }
    depth--;
    return v;
  }
};

}  // namespace

bool arith_number(view text, int64_t& value) {
  const char* p = text.begin();
  const char* end = text.end();
  while (p < end && is_blank(*p)) p++;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (p == end || !is_digit(*p)) return false;
  uint64_t magnitude = read_constant(p, end);
  while (p < end && is_blank(*p)) p++;
  if (p != end) return false;
  if (negative)
    value = magnitude >= (uint64_t)INT64_MAX + 1 ? INT64_MIN : -(int64_t)magnitude;
  else
    value = magnitude > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)magnitude;
  return true;
}

arith_result arith_evaluate(view expression, const arith_vars& vars) {
  evaluator e{expression.end(), vars, {}, 0, 0, {}, {}, nullptr};
  e.current = e.lex(expression.begin());
  if (e.current.kind == tok::end) return e.result;  // blank: 0
  int64_t v = e.assignment();
  if (!e.failed() && e.current.kind != tok::end) e.fail(arith_fault::expecting_end);
  if (e.failed()) return e.result;
  e.result.value = v;
  return e.result;
}

const char* arith_result::message() const {
  switch (fault) {
    case arith_fault::none: return "";
    case arith_fault::expecting_primary: return "expecting primary";
    case arith_fault::expecting_end: return "expecting EOF";
    case arith_fault::expecting_paren: return "expecting ')'";
    case arith_fault::expecting_colon: return "expecting ':'";
    case arith_fault::division_by_zero: return "division by zero";
    case arith_fault::division_overflow: return "division overflow";
    case arith_fault::shift_range: return "shift count out of range";
    case arith_fault::too_deep: return "nested too deeply";
    case arith_fault::bad_number: return "not a number";
    case arith_fault::read_only: return "is read only";
  }
  return "";
}
