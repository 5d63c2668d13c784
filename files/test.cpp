// test, [ and [[: evaluate a conditional expression; 0 true, 1 false,
// 2 error. Also the shell's built-in, so it returns instead of exiting.
//
// With one to four arguments the POSIX rules decided by the number of
// arguments come first, so [ "$a" = "$b" ] compares strings whatever they
// hold. Everything else goes through the grammar below, which is evaluated
// while it is parsed: both sides of -a and -o are always evaluated, so an
// error on either side is reported.
#include <errno.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/tessera.h"

// The operator words; an index into this table is a word's token.
static const char test_words[] =
    "-r\0-w\0-x\0-e\0-f\0-d\0-c\0-b\0-p\0-S\0-h\0-L\0-u\0-g\0-k\0-s\0-t\0-O\0-G\0-z\0-n\0"
    "=\0==\0!=\0<\0>\0-eq\0-ne\0-ge\0-gt\0-le\0-lt\0-nt\0-ot\0-ef\0"
    "!\0-a\0-o\0(\0)\0";
enum {
  op_r, op_w, op_x, op_e, op_f, op_d, op_c, op_b, op_p, op_S, op_h, op_L,
  op_u, op_g, op_k, op_s, op_t, op_O, op_G, op_z, op_n,
  op_eq_str, op_eq_str2, op_ne_str, op_lt_str, op_gt_str,
  op_eq, op_ne, op_ge, op_gt, op_le, op_lt, op_nt, op_ot, op_ef,
  op_not, op_and, op_or, op_lparen, op_rparen,
  first_binary = op_eq_str,
};

// Deeper nesting of "(" is refused rather than exhausting the stack.
enum { max_paren_depth = 1000 };

// Per-call state. Only plain data: syntax errors longjmp across the frames
// that use it.
struct test_state {
  char** words;
  int count;
  int pos;          // the next word not yet consumed
  int depth;        // open parentheses
  gid_t* groups;    // supplementary groups, fetched on first need
  int group_count;
  jmp_buf error;
};

[[noreturn]] static void syntax_error(test_state* s, const char* text, const char* message) {
  if (text && *text)
    error_msg("%s: %s", text, message);
  else
    error_msg("%s", message);
  longjmp(s->error, 1);
}

// Every operator starts with one of "-=!<>()": other words (most operands)
// are no operator without a search.
static int token_of(const char* word) {
  if (!word || !*word || !strchr("-=!<>()", *word)) return -1;
  return index_in_strings(test_words, word);
}
static bool is_unary(int token) { return token >= 0 && token < first_binary; }
static bool is_binary(int token) { return token >= first_binary && token < op_not; }

static const char* word_at(test_state* s, int i) { return i < s->count ? s->words[i] : nullptr; }

// Consumes the next word when it is the given operator.
static bool accept(test_state* s, int op) {
  if (token_of(word_at(s, s->pos)) != op) return false;
  s->pos++;
  return true;
}

// Blanks around the number are allowed and an empty text is 0.
static long long read_integer(test_state* s, const char* text) {
  char* end;
  errno = 0;
  long long value = strtoll(text, &end, 10);
  if (errno) syntax_error(s, text, "out of range");
  if (*skip_whitespace(end)) syntax_error(s, text, "bad number");
  return value;
}

static bool in_groups(test_state* s, gid_t gid) {
  if (gid == getgid() || gid == getegid()) return true;
  if (!s->groups) {
    int size = 32;
    s->groups = (gid_t*)xmalloc(size * sizeof(gid_t));
    int n = getgroups(size, s->groups);
    if (n < 0) {  // more than 32: ask for the count, then fetch them all
      size = getgroups(0, nullptr);
      if (size > 0) {
        s->groups = (gid_t*)xrealloc(s->groups, size * sizeof(gid_t));
        n = getgroups(size, s->groups);
      }
    }
    s->group_count = n > 0 ? n : 0;
  }
  for (int i = 0; i < s->group_count; i++)
    if (s->groups[i] == gid) return true;
  return false;
}

// -r, -w, -x for the effective ids. Root may do anything, except execute
// a file that has no execute bit at all.
static bool can_access(test_state* s, const struct stat* st, unsigned bit) {
  uid_t euid = geteuid();
  if (euid == 0 && (bit != 1 || (st->st_mode & 0111))) return true;
  if (st->st_uid == euid)
    bit <<= 6;
  else if (in_groups(s, st->st_gid))
    bit <<= 3;
  return st->st_mode & bit;
}

// The file type for -f -d -c -b -p -S, in table order.
static const uint16_t wanted_types[] = {S_IFREG, S_IFDIR, S_IFCHR, S_IFBLK, S_IFIFO, S_IFSOCK};

static bool unary_test(test_state* s, int op, const char* arg) {
  struct stat st;
  if (op == op_z) return !*arg;
  if (op == op_n) return *arg;
  if (op == op_t) {
    long long fd = read_integer(s, arg);
    return fd >= 0 && fd <= 0x7fffffff && isatty((int)fd);
  }
  if (op == op_h || op == op_L) return lstat(arg, &st) == 0 && S_ISLNK(st.st_mode);
  if (stat(arg, &st) != 0) return false;
  if (op <= op_x) return can_access(s, &st, 4 >> op);
  if (op >= op_f && op <= op_S) return (st.st_mode & S_IFMT) == wanted_types[op - op_f];
  if (op >= op_u && op <= op_k) return st.st_mode & (04000 >> (op - op_u));
  if (op == op_s) return st.st_size > 0;
  if (op == op_O) return st.st_uid == geteuid();
  if (op == op_G) return st.st_gid == getegid();
  return true;  // -e
}

// For each comparison from "=" to "-ot", the outcomes that make it true:
// bit 0 less, bit 1 equal, bit 2 greater.
static const uint8_t true_outcomes[] = {2, 2, 5, 1, 4, 2, 5, 6, 4, 3, 1, 4, 1};

static bool binary_test(test_state* s, const char* left, int op, const char* op_word,
                        const char* right) {
  if (!right) syntax_error(s, op_word, "argument expected");
  long long diff;
  if (op <= op_gt_str) {
    diff = strcmp(left, right);
  } else if (op <= op_lt) {
    long long l = read_integer(s, left), r = read_integer(s, right);
    diff = (l > r) - (l < r);
  } else {
    struct stat a, b;
    if (stat(left, &a) != 0 || stat(right, &b) != 0) return false;
    if (op == op_ef) return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    diff = a.st_mtim.tv_sec != b.st_mtim.tv_sec ? (long long)a.st_mtim.tv_sec - b.st_mtim.tv_sec
                                                : (long long)a.st_mtim.tv_nsec - b.st_mtim.tv_nsec;
  }
  int outcome = diff < 0 ? 0 : diff == 0 ? 1 : 2;
  return true_outcomes[op - first_binary] >> outcome & 1;
}

static bool expression(test_state* s);

static bool primary(test_state* s) {
  // A run of "!" negates the primary after it; a "!" with nothing after
  // it is true.
  bool negate = false;
  while (token_of(word_at(s, s->pos)) == op_not) {
    if (++s->pos >= s->count) return !negate;
    negate = !negate;
  }
  const char* w = word_at(s, s->pos);
  if (!w) syntax_error(s, nullptr, "argument expected");
  int op = token_of(w);
  bool result;
  if (op == op_lparen) {
    if (++s->depth > max_paren_depth) syntax_error(s, nullptr, "expression too deeply nested");
    s->pos++;
    result = expression(s);
    if (!accept(s, op_rparen)) syntax_error(s, nullptr, "closing paren expected");
    s->depth--;
    return result != negate;
  }
  const char* next = word_at(s, s->pos + 1);
  int next_op = token_of(next);
  if (is_binary(next_op) && (word_at(s, s->pos + 2) || !is_unary(op))) {
    result = binary_test(s, w, next_op, next, word_at(s, s->pos + 2));
    s->pos += 3;
  } else if (is_unary(op) && next) {
    result = unary_test(s, op, next);
    s->pos += 2;
  } else {
    result = *w;  // a lone word, operator or not, is a string
    s->pos++;
  }
  return result != negate;
}

// primary [-a primary]... [-o primary [-a primary]...]...: every term is
// evaluated, left to right.
static bool expression(test_state* s) {
  bool any = false;
  do {
    bool all = true;
    do all &= primary(s);
    while (accept(s, op_and));
    any |= all;
  } while (accept(s, op_or));
  return any;
}

// The POSIX rules for one to four arguments: 1 or 0 for a result, -1 when
// they leave the case to the grammar.
static int by_count(test_state* s, char** w, int n) {
  int first = token_of(w[0]), r;
  switch (n) {
    case 1:
      return *w[0] != 0;
    case 2:
      if (first == op_not) return *w[1] == 0;
      if (is_unary(first)) return unary_test(s, first, w[1]);
      return -1;
    case 3: {
      int second = token_of(w[1]);
      if (is_binary(second)) return binary_test(s, w[0], second, w[1], w[2]);
      if (first == op_not) return (r = by_count(s, w + 1, 2)) < 0 ? -1 : !r;
      if (first == op_lparen && token_of(w[2]) == op_rparen) return *w[1] != 0;
      if (second == op_and) return *w[0] && *w[2];
      if (second == op_or) return *w[0] || *w[2];
      return -1;
    }
    case 4:
      if (first == op_not) return (r = by_count(s, w + 1, 3)) < 0 ? -1 : !r;
      if (first == op_lparen && token_of(w[3]) == op_rparen) return by_count(s, w + 1, 2);
      return -1;
  }
  return -1;
}

int test_main(int argc, char** argv) {
  const char* name = after_last_slash(argv[0]);
  if (name[0] == '[') {
    const char* closing = name[1] ? "]]" : "]";
    if (argc < 2 || strcmp(argv[argc - 1], closing) != 0) {
      error_msg("missing %s", closing);
      return 2;
    }
    argc--;
  }
  if (argc < 2) return 1;
  test_state* s = (test_state*)xzalloc(sizeof(test_state));
  s->words = argv + 1;
  s->count = argc - 1;
  int status = 2;
  if (setjmp(s->error) == 0) {
    int result = s->count <= 4 ? by_count(s, s->words, s->count) : -1;
    if (result < 0) {
      result = expression(s);
      if (s->pos < s->count) {
        error_msg("%s: unknown operand", s->words[s->pos]);
        result = -1;
      }
    }
    if (result >= 0) status = !result;
  }
  free(s->groups);
  free(s);
  return status;
}
