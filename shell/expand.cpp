// Word expansion: tilde, parameters, command substitution and
// arithmetic; field splitting, pathname expansion and quote removal
// follow in fields.cpp. Results are built as
// the arena's growing string; text that comes from outside (values,
// command output, file names) is escaped where the context needs it, so
// every byte 1 to 255 passes through literally.
#include <fnmatch.h>
#include <stdlib.h>
#include <string.h>
#include "shell/arith.h"
#include "shell/eval.h"
#include "shell/expand.h"
#include "shell/jobs.h"
#include "shell/lexer.h"
#include "shell/vars.h"

// Turns one parsed word at a time into argument strings. expand_word walks the marked text and
// hands tildes, parameters, arithmetic and command substitutions to helpers, which append to one
// growing string and call expand_word again for their operands. Parts open to field splitting are
// noted in regions; split_fields cuts there, and add_field then globs each field or strips its
// marks. The entry points set up next_subst, regions and out for each word, so this state is
// shared, and an expansion run inside another has to put it aside first, as substitute_here does.
int subst_status;

// Adding text can move the string, so a position that must survive an append is kept as an offset
// from string_start() and turned back into a pointer afterwards.
static char* out;  // write position of the growing string
// The text holds just a one-byte mark for each command substitution; the trees are in this list in
// the same order. Code that passes over a mark, whether it runs it or skips it, has to step the
// list too, or later marks get the wrong command.
static subst_list* next_subst;
static growable_array<split_region> regions;
// Zero or above only while expand_heredoc is at work; expand_word then writes finished text to it
// early.
static int flush_fd = -1;
// Above zero while an operand or arithmetic expression is being expanded. Callers then hold start
// offsets into the string, so flush_pending must not empty it.
static int operand_depth;
static const char* scan_stop;  // a scan also ends here (the '/' of ${x/p/r})
static bool wrote_null_separators;  // $@ or $* parameters were joined by NUL bytes

// tail points at the link to fill next, so appending needs no walk and keeps the order. The text
// is linked, not copied, so it has to live as long as the list.
void arg_list::add(char* s) {
  str_list* n = scratch.make<str_list>();
  n->text = s;
  *tail = n;
  tail = &n->next;
  count++;
}

char** arg_list::vector() const {
  // One slot more than count, for the null that ends an argument vector.
  char** v = scratch.make<char*>((size_t)count + 1);
  int i = 0;
  for (str_list* s = head; s; s = s->next) v[i++] = s->text;
  return v;
}

static size_t out_offset() { return (size_t)(out - scratch.string_start()); }
static void put(char c) { out = scratch.put(out, c); }
static void put_mem(const char* s, size_t n) { out = scratch.put(out, view{s, n}); }

static void record_region(size_t start, size_t end, split_kind kind = split_by_ifs) {
  if (end <= start && kind != split_by_fields) return;
  split_region& r = regions.push();
  r.start = start;
  r.end = end;
  r.kind = kind;
}

// Characters special in a context, escaped when a value is written with
// quoting information kept: the marks and the backslash always, the
// pattern characters too inside double quotes.
static bool special_in(unsigned char c, bool quoted) {
  if (c == '\\' || (c >= 0x81 && c <= 0x88)) return true;
  if (!quoted) return false;
  switch (c) {
    case '!': case '*': case '-': case '/': case ':': case '=': case '?': case '[': case ']': case '~':
      return true;
    default:
      return false;
  }
}

// Appends n bytes of outside text. Room for the unescaped bytes is taken once at the start, so the
// plain store below needs no check.
static void write_value(const char* s, size_t n, int flags, bool quoted) {
  out = scratch.make_room(out, n);
  bool keep = flags & exp_keep_quotes;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)s[i];
    // NUL bytes, which command output may contain, are dropped: a NUL ends a field and also
    // separates parameters in null_only regions.
    if (!c) continue;
    if (keep && special_in(c, quoted)) {
      // An escape uses a byte that was not counted, so room is asked for again: the n - i bytes
      // still to come plus the escape itself.
      out = scratch.make_room(out, n - i + 1);
      *out++ = (char)mark_escape;
    }
    *out++ = (char)c;
  }
}

// With no flags to fnmatch, '*' and '?' also match '/' and a leading dot, which trimming and
// replacing in values need. Path names do not come through here; glob_walk matches them one
// component at a time.
bool shell_match(const char* pattern, const char* s) { return fnmatch(pattern, s, 0) == 0; }

// The length of every string an fnmatch pattern matches, or -1 when it
// varies (a '*') or when a bracket is not plainly one character.
static long pattern_fixed_length(const char* p) {
  long n = 0;
  for (; *p; p++, n++) {
    if (*p == '*') return -1;
    if (*p == '\\') {
      if (!*++p) return -1;
    } else if (*p == '[') {
      const char* q = p + 1;
      if (*q == '!' || *q == '^') q++;
      if (*q == ']') q++;
      for (; *q != ']'; q++) {
        if (!*q || *q == '\\' || (*q == '[' && (q[1] == '.' || q[1] == '='))) return -1;
        if (*q == '[' && q[1] == ':') {
          const char* close = strstr(q + 2, ":]");
          if (!close) return -1;
          q = close + 1;
        }
      }
      p = q;
    }
  }
  return n;
}

// ---- scanning

static const char* expand_word(const char* p, int flags);

// At a '~': the home directory, or nothing done (returns p unchanged).
static const char* expand_tilde(const char* p, int flags) {
  const char* name = p + 1;
  const char* end = name;
  for (;; end++) {
    unsigned char c = (unsigned char)*end;
    if (!c || c == '/' || c == mark_var_end || (c == ':' && (flags & exp_assign_tilde))) break;
    if (is_mark(c)) return p;
  }
  user_lookup pw;  // its line holds the home directory of ~name
  const char* home = end == name ? var_value("HOME")
                     : pw.find_name(view{name, (size_t)(end - name)}) ? pw.entry.home.ptr
                                                                     : nullptr;
  if (!home || !*home) {
    pw.release();
    return p;
  }
  // The directory is taken as if quoted: neither split nor matched.
  out = scratch.make_room(out, strlen(home) * 2);
  for (const char* h = home; *h; h++) {
    if ((flags & exp_keep_quotes) && (special_in((unsigned char)*h, true))) *out++ = (char)mark_escape;
    *out++ = *h;
  }
  pw.release();
  return end;
}

// Skips an operand up to and past its end mark, stepping over the
// command substitutions in it.
static const char* skip_operand(const char* p) {
  int depth = 1;
  for (;; p++) {
    unsigned char c = (unsigned char)*p;
    if (!c) return p;
    if (c == mark_escape) {
      if (p[1]) p++;
    } else if (c == mark_var) {
      unsigned form = (unsigned char)p[1] & var_form_mask;
      // Jumps over the form byte and the name, to the '=' that ends it. A plain form has no
      // operand and no end mark, so only the other forms raise the depth.
      p = strchr(p + 2, '=');
      if (form != var_plain) depth++;
    } else if (c == mark_var_end) {
      if (--depth == 0) return p + 1;
    } else if (c == mark_cmdsubst || c == mark_cmdsubst_dq) {
      if (next_subst) next_subst = next_subst->next;
    }
  }
}

// Positional parameter n, or null beyond the count.
static const char* positional(long n) {
  if (n == 0) return arg0;
  if (n > params.count) return nullptr;
  return params.values[n - 1];
}

// How $@ and $* join the positional parameters: where fields are split,
// except for a quoted $*, with a NUL byte (each parameter is split on its
// own), else with the first character of IFS (a space when IFS is unset,
// nothing when it is empty).
struct param_joint {
  bool null;
  char c;  // 0: nothing between the parameters
  // Writes the joint; returns its length.
  int put(int flags, bool quoted) const {
    if (null) {
      ::put(0);
      return 1;
    }
    if (!c) return 0;
    if ((flags & exp_keep_quotes) && special_in((unsigned char)c, quoted)) ::put((char)mark_escape);
    ::put(c);
    return 1;
  }
};

static param_joint joint_of(bool at, bool quoted, int flags) {
  const char* ifs = var_value("IFS");
  bool split = flags & exp_split_glob;
  if (split && (at || !quoted)) return {true, 0};
  return {false, !ifs ? ' ' : *ifs};
}

// Writes the value of a parameter; returns its length (raw bytes), -1
// when it is unset. With raw, the value is written without escapes.
static long write_param(const char* name, size_t name_len, int flags, bool quoted, bool raw) {
  int wflags = raw ? 0 : flags;
  unsigned char c = (unsigned char)name[0];
  text_buffer<32> number;
  const char* value = nullptr;
  if (name_len == 1 && !is_name_char(c)) {
    switch (c) {
      case '$': number.addf("%d", (int)shell_pid); break;
      case '?': number.addf("%d", exit_status); break;
      case '#': number.addf("%d", params.count); break;
      case '!':
        if (!last_background_pid) return -1;
        number.addf("%d", (int)last_background_pid);
        break;
      case '-': option_letters(number); break;
      case '@':
      case '*': {
        param_joint joint = joint_of(c == '@', quoted, flags);
        wrote_null_separators = joint.null;
        long total = 0;
        for (int i = 0; i < params.count; i++) {
          if (i) total += joint.put(wflags, quoted);
          size_t n = strlen(params.values[i]);
          write_value(params.values[i], n, wflags, quoted);
          total += (long)n;
        }
        return total;
      }
      default: return -1;
    }
    value = number.c_str();
  } else if (c >= '0' && c <= '9') {
    long n = 0;
    for (size_t i = 0; i < name_len && n < 100000000; i++) n = n * 10 + (name[i] - '0');
    value = positional(n);
  } else if (sh_extras && name_len == 6 && memcmp(name, "LINENO", 6) == 0) {
    number.addf("%d", command_line);
    value = number.c_str();
  } else {
    value = var_value(view{name, name_len});  // the command's own assignments first
  }
  if (!value) return -1;
  size_t n = strlen(value);
  write_value(value, n, wflags, quoted);
  return (long)n;
}

static bool is_special_param(const char* name, size_t len) {
  return len == 1 && !is_name_char((unsigned char)name[0]);
}

// Expands an operand into the output at the current position.
static const char* expand_operand(const char* p, int flags) {
  operand_depth++;
  p = expand_word(p, flags);
  operand_depth--;
  return p;
}

// The separating '/' of a replace operand, or the end of the operand.
static const char* find_replace_separator(const char* p) {
  int depth = 0;
  for (;; p++) {
    unsigned char c = (unsigned char)*p;
    if (!c) return p;
    if (c == mark_escape && p[1]) p++;
    else if (c == mark_var) {
      unsigned form = (unsigned char)p[1] & var_form_mask;
      p = strchr(p + 2, '=');
      if (form != var_plain) depth++;
    } else if (c == mark_var_end) {
      if (depth-- == 0) return p;
    } else if (c == mark_arith) {
      depth++;
    } else if (c == mark_arith_end) {
      depth--;
    } else if (c == '/' && depth == 0) {
      return p;
    }
  }
}

// The operand expanded as a pattern (heap, ready for fnmatch) or, for
// a replacement, as plain text (heap). Its text is gone from the output
// afterwards, and so are the split regions it recorded. It is one text:
// $@ and $* in it join their parameters as in a word that is not split.
static char* operand_text(const char*& p, const char* stop, bool as_pattern) {
  size_t start = out_offset();
  uint32_t kept_regions = regions.size();
  const char* saved_stop = scan_stop;
  scan_stop = stop;
  p = expand_operand(p, exp_pattern | exp_tilde);
  scan_stop = saved_stop;
  put(0);
  char* base = scratch.string_start();
  char* result = as_pattern ? pattern_prepare_heap(base + start)
                            : remove_escapes_to((char*)shell_malloc(strlen(base + start) + 1), base + start, 0);
  out = base + start;
  regions.shorten(kept_regions);
  return result;
}

// A trim or replace pattern and what it makes of one value.
struct pattern_edit {
  int form;
  const char* pattern = nullptr;      // ready for fnmatch
  const char* replacement = nullptr;  // the replace forms

  // The result for v, of length n and writable (a NUL goes in for a
  // moment where a piece ends): a piece of v, or built.
  view apply(char* v, size_t n, byte_string& built) const {
    // A literal last (first) character of the pattern rules out most
    // pieces without the matcher.
    size_t plen = strlen(pattern);
    char last = 0, first = 0;
    if (plen && !strchr("*?]\\", pattern[plen - 1]) && (plen < 2 || pattern[plen - 2] != '\\')) last = pattern[plen - 1];
    if (plen && !strchr("*?[\\", pattern[0])) first = pattern[0];
    // Whether v[from, to) matches.
    auto matches = [&](size_t from, size_t to) {
      if (last && (to == from || v[to - 1] != last)) return false;
      if (first && (to == from || v[from] != first)) return false;
      char saved = v[to];
      v[to] = 0;
      bool m = shell_match(pattern, v + from);
      v[to] = saved;
      return m;
    };
    switch (form) {
      case var_trim_left:
        for (size_t i = 0; i <= n; i++)
          if (matches(0, i)) return {v + i, n - i};
        break;
      case var_trim_left_max:
        for (size_t i = n + 1; i-- > 0;)
          if (matches(0, i)) return {v + i, n - i};
        break;
      case var_trim_right:
        for (size_t i = n + 1; i-- > 0;)
          if (matches(i, n)) return {v, i};
        break;
      case var_trim_right_max:
        for (size_t i = 0; i <= n; i++)
          if (matches(i, n)) return {v, i};
        break;
      default: {
        if (!plen) break;
        // At each place the longest match is replaced. A pattern whose
        // matches all have one length is tried once there, so the work
        // grows with the value's length, matched or not.
        long fixed = pattern_fixed_length(pattern);
        built.clear();
        size_t i = 0;
        while (i < n) {
          size_t j = i;
          if (fixed < 0 && (!first || v[i] == first)) {
            // The ends to try: with a literal last character, only its places.
            for (j = n; j > i; j--) {
              if (last) {
                const char* at = (const char*)memrchr(v + i, last, j - i);
                j = at ? (size_t)(at - v) + 1 : i;
                if (j == i) break;
              }
              if (matches(i, j)) break;
            }
          } else if (fixed > 0 && (size_t)fixed <= n - i && matches(i, i + (size_t)fixed)) {
            j = i + (size_t)fixed;
          }
          if (j == i) {
            built.add(v[i++]);
            continue;
          }
          built.add(replacement);
          i = j;
          if (form == var_replace) {
            built.add(view{v + i, n - i});
            break;
          }
        }
        return built.str();
      }
    }
    return {v, n};
  }
};

// One parameter expansion being expanded: what its encoding says, and
// where its value starts in the output.
struct param_ref {
  const char* name;  // up to the '=' before the operand
  size_t name_len;
  const char* operand;  // the operand's encoding, up to its end mark
  int form;
  bool colon, quoted, is_at, is_star;
  int flags;
  size_t start;

  // Reads the encoding at p: mark_var, the subtype, the name, '='.
  param_ref(const char* p, int f)
      : name(p + 2), name_len((size_t)(strchr(name, '=') - name)), operand(name + name_len + 1),
        form((unsigned char)p[1] & var_form_mask), colon((unsigned char)p[1] & var_colon),
        quoted((unsigned char)p[1] & var_in_quotes), is_at(name_len == 1 && name[0] == '@'),
        is_star(name_len == 1 && name[0] == '*'), flags(f), start(0) {}

  // The value written from start on stands: it is split as it comes, and
  // "$@" makes a field of each parameter.
  void value_stands() const {
    if (!quoted || (is_at && params.count > 0))
      record_region(start, out_offset(), quoted ? split_by_fields : wrote_null_separators ? split_by_params : split_by_ifs);
  }
  // The value written is taken back.
  void drop_value() const { out = scratch.string_start() + start; }
  // The flags for an operand that takes the value's place.
  int operand_flags() const {
    return (flags & ~(exp_operand | exp_operand_dq)) | exp_tilde | (quoted ? exp_operand_dq : exp_operand);
  }
  [[noreturn]] void fail(const char* message, const char* tail = "") const {
    shell_error("%.*s: %s%s", (int)name_len, name, message, tail);
  }
};

// ${x?message}: an error when x is unset (or null with the colon).
[[noreturn]] static void fail_unset(const param_ref& r) {
  r.drop_value();
  expand_operand(r.operand, 0);
  put(0);
  const char* message = scratch.string_start() + r.start;
  if (*message) r.fail(message);
  r.fail("parameter not set", r.colon ? " or null" : "");
}

// ${x=word}: x unset (or null) is set to the expanded word.
static void assign_default(const param_ref& r) {
  r.drop_value();
  expand_operand(r.operand, exp_tilde);
  put(0);
  char* value = shell_strdup(scratch.string_start() + r.start);
  r.drop_value();
  if (is_special_param(r.name, r.name_len) || (r.name[0] >= '0' && r.name[0] <= '9')) {
    free(value);
    r.fail("bad variable name");
  }
  guarded([&] { var_set(view{r.name, r.name_len}, value, 0); },
          [&] { free(value); });
}

// ${#x}: the length of the value.
static void write_length(const param_ref& r, long len) {
  r.drop_value();
  text_buffer<24> n;
  n.addf("%ld", len < 0 ? 0 : len);
  put_mem(n.c_str(), n.size());
}

// ${x:offset[:length]} of value (n bytes): the piece it names. The
// operand is expanded at the end of the output and taken back.
static view substring_of(const char* value, size_t n, const char*& rest, const char* operand) {
  size_t at = out_offset();
  rest = expand_operand(operand, 0);
  put(0);
  char* range = scratch.string_start() + at;
  out = scratch.string_start() + at;
  char* colon_at = strchr(range, ':');
  if (colon_at) *colon_at = 0;
  long offset = atol(range);
  if (offset < 0) offset = (long)n + offset < 0 ? 0 : (long)n + offset;
  long length = (long)n;
  if (colon_at) {
    const char* l = colon_at + 1;
    bool ok = *l != 0;
    for (const char* q = l; *q && ok; q++) ok = *q >= '0' && *q <= '9';
    if (!ok) shell_error("Illegal number: %s", l);
    length = atol(l);
  }
  if ((size_t)offset >= n) return {value, 0};
  view piece{value + offset, n - (size_t)offset};
  if ((size_t)length < piece.len) piece.len = (size_t)length;
  return piece;
}

// Trim (${x%pat} ${x%%pat} ${x#pat} ${x##pat}), substring (${x:o:l})
// and replace (${x/pat/text} ${x//pat/text}) of a set value: they work
// on the raw value, written at start; trim and replace of $@ and $* on
// each parameter, joined again as the parameters are. Returns the
// encoding after the operand.
static const char* edit_value(const param_ref& r) {
  put(0);
  char* value = (r.is_at || r.is_star) && r.form != var_substring ? nullptr : shell_strdup(scratch.string_start() + r.start);
  r.drop_value();
  char* pattern = nullptr;
  char* replacement = nullptr;
  bool each = !value;  // the parameters one by one
  size_t n = value ? strlen(value) : 0;
  const char* rest = r.operand;
  view result{value, n};
  if (int v = catch_jump([&] {
        if (r.form == var_substring) {
          result = substring_of(value, n, rest, r.operand);
        } else if (r.form <= var_trim_left_max) {
          pattern = operand_text(rest, nullptr, true);
          rest = skip_operand(r.operand);
        } else {
          const char* sep = find_replace_separator(r.operand);
          pattern = operand_text(rest, sep, true);
          const char* after = sep + 1;
          replacement = *sep == '/' ? operand_text(after, nullptr, false) : shell_strdup("");
          rest = skip_operand(r.operand);
        }
      })) {
    free(value);
    free(pattern);
    free(replacement);
    pass_on(v);
  }
  pattern_edit edit{r.form, pattern, replacement};
  byte_string built;
  if (each) {
    param_joint joint = joint_of(r.is_at, r.quoted, r.flags);
    wrote_null_separators = joint.null;
    // The parameters are the shell's own writable copies.
    for (int i = 0; i < params.count; i++) {
      if (i) joint.put(r.flags, r.quoted);
      result = edit.apply(params.values[i], strlen(params.values[i]), built);
      write_value(result.ptr, result.len, r.flags, r.quoted);
    }
  } else {
    if (r.form != var_substring) result = edit.apply(value, n, built);
    write_value(result.ptr, result.len, r.flags, r.quoted);
  }
  r.value_stands();
  built.release();
  free(value);
  free(pattern);
  free(replacement);
  return rest;
}

// A parameter expansion at p (mark_var ... mark_var_end): its value, or
// what its form makes of it, goes to the output. Returns the encoding
// after it.
static const char* expand_var(const char* p, int flags) {
  param_ref r(p, flags);
  for (;;) {
    r.start = out_offset();
    wrote_null_separators = false;
    bool raw = r.form >= var_trim_right && r.form != var_length;
    long len = write_param(r.name, r.name_len, flags, r.quoted, raw || r.form == var_length);
    if (r.colon && len == 0) len = -1;
    bool unset = len < 0;
    bool nounset_form = r.form == var_plain || (r.form >= var_trim_right && r.form <= var_length) || r.form >= var_substring;
    if (unset && options[opt_nounset] && nounset_form && !(r.is_at || r.is_star)) r.fail("parameter not set");
    switch (r.form) {
      case var_plain:
        r.value_stands();
        return r.operand;
      case var_minus:  // ${x-word}
      case var_question:  // ${x?message}
      case var_assign:  // ${x=word}
        if (!unset) {
          r.value_stands();
          return skip_operand(r.operand);
        }
        if (r.form == var_minus) {
          r.drop_value();
          return expand_operand(r.operand, r.operand_flags());
        }
        if (r.form == var_question) fail_unset(r);
        assign_default(r);
        r.colon = false;
        continue;  // the value just set
      case var_plus:  // ${x+word}
        r.drop_value();
        if (unset) return skip_operand(r.operand);
        return expand_operand(r.operand, r.operand_flags());
      case var_length:
        write_length(r, len);
        return skip_operand(r.operand);
      default:
        if (unset) {
          r.drop_value();
          return skip_operand(r.operand);
        }
        return edit_value(r);
    }
  }
}

bool expands_quietly(const word_node* word) {
  if (word->substs() || options[opt_nounset]) return false;
  for (const unsigned char* p = (const unsigned char*)word->text; *p; p++) {
    if (*p == mark_escape && p[1]) {
      p++;
    } else if (*p == mark_arith) {
      return false;  // may assign
    } else if (*p == mark_var) {
      unsigned form = p[1] & var_form_mask;
      if (form == var_assign || form == var_question) return false;
      p++;
    }
  }
  return true;
}

// Reads a substitution's output to its end into the word, which it
// joined at offset start, and closes fd; trailing newlines go.
static void read_substitution(int fd, bool quoted, int flags, size_t start) {
  char buf[4096];
  for (;;) {
    ssize_t n = safe_read(fd, buf, sizeof buf);
    if (n <= 0) break;
    write_value(buf, (size_t)n, flags, quoted);
  }
  close(fd);
  char* base = scratch.string_start();
  while (out > base + start && out[-1] == '\n') out--;
  if (!quoted) record_region(start, out_offset());
}

// Runs a quiet substitution in the shell (see substitute_in_shell); false
// when it did not run. The word built so far is allocated and the
// expansion state kept aside while the command's words are expanded,
// then both are taken up again where they were.
static bool substitute_here(node* tree, int pipes[2]) {
  const builtin* b = quiet_substitution(tree);
  if (!b) return false;
  size_t len = out_offset();
  char* sealed = scratch.grab(out);
  growable_array<split_region> outer_regions = regions;
  // The saved copy now owns the outer array; starting from an empty one keeps the inner expansion
  // from writing into it or releasing it.
  regions = {};
  subst_list* outer_next = next_subst;
  int outer_flush = flush_fd, outer_depth = operand_depth;
  const char* outer_stop = scan_stop;
  bool outer_nulls = wrote_null_separators;
  flush_fd = -1;
  operand_depth = 0;
  scan_stop = nullptr;
  arena_mark mark;
  scratch.set_mark(mark);
  int status = 0;
  int ran = substitute_in_shell(tree, b, pipes[1], &status);
  scratch.pop_mark(mark);
  regions.release();
  regions = outer_regions;
  next_subst = outer_next;
  flush_fd = outer_flush;
  operand_depth = outer_depth;
  scan_stop = outer_stop;
  wrote_null_separators = outer_nulls;
  scratch.release_to(sealed);
  out = scratch.string_start() + len;
  // Nothing ran: both pipe ends are left open so that the caller can use them for a forked child.
  if (ran < 0) return false;
  // Closed before the caller reads, as the reader sees the end of the output only when no write
  // end is open.
  close(pipes[1]);
  if (ran) {
    close(pipes[0]);
    shell_raise(exception);
  }
  subst_status = status;
  return true;
}

static void expand_command_substitution(bool quoted, int flags) {
  node* tree = next_subst ? next_subst->tree : nullptr;
  if (next_subst) next_subst = next_subst->next;
  size_t start = out_offset();
  if (!tree) return;
  int pipes[2];
  if (pipe(pipes) < 0) shell_error("pipe call failed");
  if (substitute_here(tree, pipes)) {
    read_substitution(pipes[0], quoted, flags, start);
    return;
  }
  int saved_flush = flush_fd;
  flush_fd = -1;
  interrupts_off();
  job* j = job_new(1);
  if (fork_child(j, tree, fork_no_job) == 0) {
    close(pipes[0]);
    if (pipes[1] != 1) {
      dup2(pipes[1], 1);
      close(pipes[1]);
    }
    eval_node(tree, eval_exit);
    shell_exit();
  }
  close(pipes[1]);
  flush_fd = saved_flush;
  read_substitution(pipes[0], quoted, flags, start);
  subst_status = job_wait_for(j);
  interrupts_on();
}

// ---- arithmetic expansion

static const char* arith_lookup(void*, view name) {
  static char line[16];
  if (sh_extras && name.equals("LINENO")) {
    snprintf(line, sizeof line, "%d", command_line);
    return line;
  }
  return var_value(name);
}

static bool arith_assign(void*, view name, int64_t value) {
  variable* v = var_find(name);
  bool ok = !v || !(v->flags & var_readonly);
  if (ok) {
    text_buffer<24> number;
    number.add_decimal(value);
    var_set(name, number.c_str(), 0);
  }
  return ok;
}

// At a mark_arith: the expression is expanded (parameters, command
// substitutions, quote removal), evaluated, and its value written.
static const char* expand_arith(const char* p, int flags) {
  bool quoted = p[1] == 'q';
  size_t start = out_offset();
  p = expand_operand(p + 2, 0);
  // The expression is copied out of the growing string: assignments may
  // run hooks that use the arena. Short ones stay on the stack.
  size_t len = out_offset() - start;
  text_buffer<256> short_copy;
  char* expression = nullptr;
  view text;
  if (len < short_copy.capacity) {
    short_copy.add(view{scratch.string_start() + start, len});
    text = view{short_copy.c_str(), len};
  } else {
    expression = (char*)shell_malloc(len + 1);
    memcpy(expression, scratch.string_start() + start, len);
    expression[len] = 0;
    text = view{expression, len};
  }
  out = scratch.string_start() + start;
  arith_result r = arith_evaluate(text, arith_vars{arith_lookup, arith_assign, nullptr});
  if (!r.ok()) {
    // where points into the expression (a name) or a variable's value.
    text_buffer<4096> message;
    if (r.fault == arith_fault::bad_number) message.add("Illegal number: ").add(r.where);
    else if (r.fault == arith_fault::read_only) message.add(r.where).add(": is read only");
    else message.addf("arithmetic expression: %s: \"%.*s\"", r.message(), (int)text.len, text.ptr);
    free(expression);
    shell_error("%s", message.c_str());
  }
  free(expression);
  text_buffer<24> number;
  number.add_decimal(r.value);
  write_value(number.c_str(), number.size(), flags, quoted);
  if (!quoted) record_region(start, out_offset());
  return p;
}

// Empties the string in chunks of at least 1024 bytes, so a long here-document need not be held
// whole. What is left at the end is returned by expand_heredoc.
static void flush_pending() {
  char* base = scratch.string_start();
  if (out - base >= 1024) {
    (void)full_write(flush_fd, base, (size_t)(out - base));
    out = base;
  }
}

static const char* expand_word(const char* p, int flags) {
  if ((flags & exp_tilde) && *p == '~') p = expand_tilde(p, flags);
  bool in_quotes = false;
  bool keep = flags & exp_keep_quotes;
  for (;;) {
    if (flush_fd >= 0 && operand_depth == 0) flush_pending();
    if (p == scan_stop) return p;
    unsigned char c = (unsigned char)*p;
    switch (c) {
      case 0:
        return p;
      case mark_escape:
        if (keep) put((char)mark_escape);
        if (p[1]) p++;
        put(*p++);
        continue;
      case mark_quote:
        // "$@" alone: its quotes go, so no parameters give no field.
        if (!in_quotes && (unsigned char)p[1] == mark_var && (unsigned char)p[2] == (var_plain | var_in_quotes) &&
            p[3] == '@' && p[4] == '=' && (unsigned char)p[5] == mark_quote && (flags & exp_split_glob)) {
          expand_var(p + 1, flags);
          p += 6;
          continue;
        }
        in_quotes = !in_quotes;
        if (keep) put((char)mark_quote);
        p++;
        continue;
      case mark_var:
        p = expand_var(p, flags);
        continue;
      case mark_var_end:
      case mark_arith_end:
        return p + 1;
      case mark_arith:
        p = expand_arith(p, flags);
        continue;
      case mark_cmdsubst:
      case mark_cmdsubst_dq:
        expand_command_substitution(c == mark_cmdsubst_dq, flags);
        p++;
        continue;
      default:
        break;
    }
    // A run of plain text.
    const char* run = p;
    bool assign = flags & exp_assign_tilde;
    while (*p && !is_mark((unsigned char)*p) && p != scan_stop) {
      if (assign && (*p == '=' || *p == ':')) break;
      p++;
    }
    size_t start = out_offset();
    if (p > run) put_mem(run, (size_t)(p - run));
    if ((flags & exp_operand) && !in_quotes) record_region(start, out_offset());
    if (assign && (*p == '=' || *p == ':') && p != scan_stop) {
      bool tilde_here = *p == '=' ? !(flags & exp_after_equals) : (flags & exp_after_equals);
      if (*p == '=') flags |= exp_after_equals;
      put(*p++);
      if (tilde_here && *p == '~') p = expand_tilde(p, flags);
    }
  }
}

// ---- entry points

// Text that no expansion changes: no marks, nothing for tilde or
// pathname expansion.
static bool is_plain_text(const char* s) {
  if (*s == '~') return false;
  for (const unsigned char* p = (const unsigned char*)s; *p; p++)
    if (is_mark(*p) || *p == '*' || *p == '?' || *p == '[') return false;
  return true;
}

void expand_arg(word_node* word, arg_list* list, int flags) {
  if ((flags & exp_split_glob) && !word->substs() && is_plain_text(word->text)) {
    list->add(scratch.strdup(word->text));
    return;
  }
  next_subst = word->substs();
  regions.clear();
  out = scratch.string_start();
  const char* saved_stop = scan_stop;
  scan_stop = nullptr;
  expand_word(word->text, flags);
  scan_stop = saved_stop;
  size_t len = out_offset();
  char* s = scratch.grab(out);
  if (flags & exp_split_glob) {
    split_fields(s, len, regions, list);
  } else {
    if (flags & (exp_redirect | exp_pattern)) s = remove_escapes_in_place(s);
    list->add(s);
  }
  regions.clear();
}

char* expand_single(word_node* word, int flags) {
  arg_list list;
  expand_arg(word, &list, flags);
  return list.head ? list.head->text : (char*)"";
}

char* expand_heredoc(word_node* word, int fd) {
  next_subst = word->substs();
  regions.clear();
  out = scratch.string_start();
  flush_fd = fd;
  expand_word(word->text, 0);
  flush_fd = -1;
  regions.clear();
  return scratch.grab(out);
}

char* expand_pattern(word_node* word) {
  // Text without marks holds no quoting and no backslash, and expands to
  // itself: it is the pattern.
  if (!word->has_substs && word->text[0] != '~') {
    const unsigned char* p = (const unsigned char*)word->text;
    while (*p && !is_mark(*p)) p++;
    if (!*p) return word->text;
  }
  next_subst = word->substs();
  regions.clear();
  out = scratch.string_start();
  expand_word(word->text, exp_tilde | exp_pattern);
  char* s = scratch.grab(out);
  regions.clear();
  return remove_escapes_to((char*)scratch.alloc(strlen(s) * 2 + 1), s, rm_for_glob);
}

char* quote_shell_alloc(const char* s) {
  byte_string b;
  b.add('\'');
  for (; *s; s++) {
    // A single quote cannot stand inside single quotes, so the string is closed, the quote added
    // in double quotes, and the string opened again: it's becomes 'it'"'"'s'.
    if (*s == '\'') b.add("'\"'\"'");
    else b.add(*s);
  }
  b.add('\'');
  return b.take();
}
