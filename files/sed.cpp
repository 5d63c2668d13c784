// sed [-nErsuz] [-e SCRIPT]... [-f FILE]... [-i[SUFFIX]] [-l N] [SCRIPT] [FILE]...
// The stream editor: POSIX commands and addresses with the GNU forms that
// scripts use (a one-line `a text`, `0,/re/`, `first~step`, `addr,+N`,
// `addr,~N`, the I and M flags, \U \L \u \l \E in replacements, Q, T, F, z).
//
// The script is parsed whole into a table of commands before any input
// is read (a `{` knows where its `}` is, a branch its target), and only
// then are the w files opened, so a bad script truncates nothing. The
// pattern and hold spaces are byte strings: a line may be of any length
// and hold NUL bytes. Regular expressions go to the C library (regexp);
// one that is plain text is found with memmem. The missing newline of a
// last line stays missing unless more output follows it.
//
// -i writes each file's output to a temporary file in its folder with
// the file's mode and owner, and renames it over the file only when it is
// complete; every exit before that removes it.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/reader.h"
#include "core/tessera.h"

namespace {

// ---- The script

enum address_kind : uint8_t {
  no_address,
  line_address,      // N
  last_address,      // $
  regex_address,     // /re/
  step_address,      // first~step
  zero_address,      // 0 (before 0,/re/)
  plus_address,      // addr,+N
  multiple_address,  // addr,~N
};

struct address {
  address_kind kind;
  int re;  // regex_address: the regex's index, -1 for the last one used
  uint64_t n, step;
};

// A regular expression with the texts every match holds, in order, so
// that most lines without a match never reach regexec; a pattern of
// plain text is only that text (no regex is compiled).
struct sed_regex {
  regexp re;
  bool plain;
  bool at_start;             // the first run starts the text (^run)
  uint32_t runs, runs_size;  // NUL-ended texts in the pool
};

// A piece of a replacement: literal text of the pool, a group (0 for &)
// or a change of case (\U \L \u \l \E).
struct piece {
  enum kind_t : uint8_t { literal, group, case_change } kind;
  char what;  // case_change: U L u l E
  uint8_t number;
  uint32_t start, len;
};

struct command {
  char name;
  bool negate;
  bool active;  // a range is open
  address a1, a2;
  uint64_t range_end;
  uint32_t start, len;  // text, label or file name in the pool
  uint32_t jump;        // {: the command after its }; b t T: the target
  // s
  int re;
  uint32_t first_piece, pieces;
  uint32_t nth;  // replace from the nth match on (1 without a number)
  bool global, print;
  int file;      // w and s///w: index of the w file, -1 without
  int number;    // q Q: exit status; l: line width (-1: the default)
};

struct label {
  uint32_t start, len;
  uint32_t target;
};

// A piece of the script as given (-e, -f or the operand), for the place
// of an error: "-e expression #N, char C" or "file F line L".
struct script_chunk {
  size_t start;
  const char* file;  // null for -e
  int number;
};

struct w_file {
  uint32_t start, len;  // its name in the pool
  FILE* f;
  bool missing_newline;  // the last line written lacked its newline
};

struct sed_script {
  byte_string text;  // the chunks, each ended by a newline
  growable_array<script_chunk> chunks;
  growable_array<command> commands;
  growable_array<sed_regex> regexes;
  growable_array<piece> pieces;
  growable_array<label> labels;
  growable_array<w_file> files;
  byte_string pool;  // texts, labels, names and y tables of the commands
  bool extended = false;
  bool quiet_mark = false;  // "#n" on the first line
  // While parsing: the open {s, the branches whose label is to be found,
  // and the pieces being read (here, so a refusal leaves nothing behind).
  growable_array<uint32_t> blocks, branches;
  byte_string part, other;

  const char* pool_at(uint32_t at) const { return pool.c_str() + at; }
  view pooled(uint32_t at, uint32_t n) const { return {pool_at(at), n}; }

  void release() {
    for (sed_regex& r : regexes) r.re.release();
    for (w_file& f : files)
      if (f.f && f.f != stdout && f.f != stderr) fclose(f.f);
    text.release(), chunks.release(), commands.release(), regexes.release();
    pieces.release(), labels.release(), files.release(), pool.release();
    blocks.release(), branches.release(), part.release(), other.release();
    *this = sed_script{};
  }
};
constinit sed_script script;

// ---- The parser

struct parser {
  const char* p;
  const char* end;
  growable_array<uint32_t>& blocks = script.blocks;
  growable_array<uint32_t>& branches = script.branches;

  // The message, after the place in the script; a % in it stands for arg.
  [[noreturn]] void fail(const char* message, char arg = 0) {
    size_t at = (size_t)(p - script.text.c_str());
    const script_chunk* c = &script.chunks[0];
    for (const script_chunk& k : script.chunks)
      if (k.start <= at) c = &k;
    text_buffer<512> where;
    if (c->file) {
      where.addf("file %s line %llu: ", c->file,
                 (unsigned long long)count_newlines((const unsigned char*)script.text.c_str() + c->start,
                                                    at > c->start ? at - c->start - (p[-1] == '\n') : 0) + 1);
    } else {
      where.addf("-e expression #%d, char %zu: ", c->number, at - c->start);
    }
    for (const char* m = message; *m; m++) where.add(*m == '%' ? arg : *m);
    error_msg_and_die("%s", where.c_str());
  }

  void skip_blanks() {
    while (p < end && (*p == ' ' || *p == '\t')) p++;
  }
  bool number(uint64_t& n) {
    if (p == end || *p < '0' || *p > '9') return false;
    for (n = 0; p < end && *p >= '0' && *p <= '9'; p++) n = n * 10 + (uint64_t)(*p - '0');
    return true;
  }

  // The text up to the unescaped delimiter, with \delim taken as the
  // delimiter, \n as a newline and \t as a tab; other escapes stay for
  // regcomp, but for y, whose \\ is a backslash.
  void delimited(char delim, byte_string& out, bool y, const char* unterminated) {
    out.clear();
    for (;;) {
      if (p == end || *p == '\n') fail(unterminated);
      char c = *p++;
      if (c == delim) return;
      if (c != '\\') {
        out.add(c);
        continue;
      }
      if (p == end) fail(unterminated);
      c = *p++;
      if (c == delim || (c == '\\' && y)) out.add(c);
      else if (c == 'n' || c == '\n') out.add('\n');
      else if (c == 't') out.add('\t');
      else out.add('\\').add(c);
    }
  }

  // The runs of plain characters that every match of the pattern holds,
  // in order, into the pool; none when it has alternatives. (Conservative:
  // a run ends at anything special, and loses a character that may be
  // repeated zero times.)
  void required_runs(const byte_string& pattern, sed_regex& r) {
    bool ere = script.extended;
    size_t start = script.pool.size(), run = 0;
    int depth = 0;
    auto end_run = [&] {
      if (run) script.pool.add('\0');
      run = 0;
    };
    const char* text = pattern.c_str();
    r.at_start = *text == '^';
    for (const char* q = text + r.at_start; *q;) {
      char c = *q++;
      bool escaped = c == '\\' && *q;
      if (escaped) c = *q++;
      bool literal = escaped ? ispunct((unsigned char)c) && !strchr("(){}|+?<>`'", c) : !strchr(ere ? ".[*^$(){}|+?" : ".[*^$", c);
      if (c == '|' && escaped != ere) {  // alternatives: no text is required
        script.pool.shorten(start);
        r.at_start = false;
        return;
      }
      if (c == '(' && escaped != ere) depth++;
      if (c == ')' && escaped != ere && depth) depth--;
      if (c == '{' && escaped != ere) {  // an interval: past its numbers
        const char* close = strstr(q, ere ? "}" : "\\}");
        q = close ? close + 1 + !ere : q + strlen(q);
      }
      if (c == '[' && !escaped) {  // a bracket expression: to its end
        q += *q == '^';
        q += *q == ']';
        while (*q && *q != ']') q += q[0] == '[' && q[1] && strchr(":.=", q[1]) && strstr(q + 2, "]") ? strstr(q + 2, "]") + 1 - q : 1;
        q += *q == ']';
      }
      bool optional = *q == '*' || (ere ? *q == '?' || *q == '{' : q[0] == '\\' && (q[1] == '?' || q[1] == '{'));
      if (literal && !depth && !optional) {
        script.pool.add(c);
        run++;
        continue;
      }
      if (script.pool.size() == start) r.at_start = false;  // something else comes first
      end_run();
    }
    end_run();
    r.runs = (uint32_t)start;
    r.runs_size = (uint32_t)(script.pool.size() - start);
    r.at_start &= r.runs_size > 0;
  }

  int compile(const byte_string& pattern, int flags) {
    if (pattern.size() == 0) return -1;
    sed_regex& r = script.regexes.push();
    const char* special = script.extended ? "\\.[*^$+?(){}|" : "\\.[*^$";
    if (flags & REG_ICASE) {
      // (no required texts: they would have to be found in either case)
    } else if (strcspn(pattern.c_str(), special) == pattern.size()) {
      r.plain = true;
      r.runs = pool_text(pattern.str());
      r.runs_size = (uint32_t)pattern.size() + 1;
      script.pool.add('\0');
      return (int)script.regexes.size() - 1;
    } else if (!(flags & REG_NEWLINE)) {
      required_runs(pattern, r);
    }
    text_buffer<256> why;
    if (!r.re.compile(pattern.c_str(), flags | (script.extended ? REG_EXTENDED : 0), &why)) fail(why.c_str());
    return (int)script.regexes.size() - 1;
  }

  // The flags I and M of an address regex.
  int regex_flags() {
    int flags = 0;
    for (; p < end; p++) {
      if (*p == 'I') flags |= REG_ICASE;
      else if (*p == 'M') flags |= REG_NEWLINE;
      else break;
    }
    return flags;
  }

  bool parse_address(address& a, bool second) {
    byte_string& pattern = script.part;
    if (p == end) return false;
    if (*p >= '0' && *p <= '9') {
      number(a.n);
      a.kind = line_address;
      if (p < end && *p == '~' && !second) {
        p++;
        if (!number(a.step)) a.step = 0;
        a.kind = step_address;
      } else if (a.n == 0) {
        a.kind = zero_address;
      }
    } else if (second && (*p == '+' || *p == '~')) {
      a.kind = *p++ == '+' ? plus_address : multiple_address;
      if (!number(a.n)) fail("unexpected `,'");
    } else if (*p == '$') {
      p++;
      a.kind = last_address;
    } else if (*p == '/' || *p == '\\') {
      char delim = *p++;
      if (delim == '\\') {
        if (p == end || *p == '\n' || *p == '\\') fail("unexpected `,'");
        delim = *p++;
      }
      delimited(delim, pattern, false, "unterminated address regex");
      a.kind = regex_address;
      int flags = regex_flags();
      a.re = compile(pattern, flags);
    } else {
      return false;
    }
    return true;
  }

  // After a command: blanks, then ; or a newline, or a } or # for later.
  void end_command() {
    skip_blanks();
    if (p == end || *p == '}' || *p == '#') return;
    if (*p == ';' || *p == '\n') {
      p++;
      return;
    }
    fail("extra characters after command");
  }

  uint32_t pool_text(view v) {
    uint32_t at = (uint32_t)script.pool.size();
    script.pool.add(v);
    return at;
  }

  // A label or file name: up to the end of the line (labels also end at
  // a ; or a blank).
  view rest(bool is_label) {
    skip_blanks();
    const char* from = p;
    while (p < end && *p != '\n' && !(is_label && (*p == ';' || *p == ' ' || *p == '\t'))) p++;
    return {from, (size_t)(p - from)};
  }

  int w_file_named(view name) {
    if (name.empty()) fail("missing filename in r/R/w/W commands");
    for (uint32_t i = 0; i < script.files.size(); i++)
      if (script.pooled(script.files[i].start, script.files[i].len).equals(name)) return (int)i;
    w_file& f = script.files.push();
    f.start = pool_text(name);
    f.len = (uint32_t)name.len;
    script.pool.add('\0');
    return (int)script.files.size() - 1;
  }

  // The text of a, i and c: `a\` and lines, or GNU's `a text`; a
  // backslash keeps the next character (a newline continues the text).
  void command_text(command& c) {
    skip_blanks();
    if (p < end && *p == '\\') {
      p++;
      if (p < end && *p == '\n') p++;
    } else if (p == end || *p == '\n') {
      fail("expected \\ after `a', `c' or `i'");
    }
    c.start = (uint32_t)script.pool.size();
    if (p == end) return;  // `a\` ends the script: no text at all
    while (p < end && *p != '\n') {
      if (*p == '\\' && p + 1 < end) p++;
      script.pool.add(*p++);
    }
    if (p < end) p++;
    script.pool.add('\n');
    c.len = (uint32_t)(script.pool.size() - c.start);
  }

  void replacement(command& c, char delim) {
    c.first_piece = script.pieces.size();
    // A literal character joins the literal piece before it, or starts
    // one (a new piece is zero-filled: a literal).
    auto literal = [&](char ch) {
      uint32_t n = script.pieces.size();
      piece* k = n > c.first_piece && script.pieces[n - 1].kind == piece::literal ? &script.pieces[n - 1] : nullptr;
      if (!k) (k = &script.pieces.push())->start = (uint32_t)script.pool.size();
      k->len++;
      script.pool.add(ch);
    };
    for (;;) {
      if (p == end || *p == '\n') fail("unterminated `s' command");
      char ch = *p++;
      if (ch == delim) break;
      if (ch == '&') {
        script.pieces.push(piece{piece::group, 0, 0, 0, 0});
        continue;
      }
      if (ch != '\\') {
        literal(ch);
        continue;
      }
      if (p == end) fail("unterminated `s' command");
      ch = *p++;
      if (ch >= '0' && ch <= '9') {
        script.pieces.push(piece{piece::group, 0, (uint8_t)(ch - '0'), 0, 0});
      } else if (ch && strchr("ULulE", ch) && ch != delim) {
        script.pieces.push(piece{piece::case_change, ch, 0, 0, 0});
      } else {
        literal(ch == 'n' && ch != delim ? '\n' : ch == 't' && ch != delim ? '\t' : ch);
      }
    }
    c.pieces = script.pieces.size() - c.first_piece;
  }

  void substitute(command& c) {
    if (p == end || *p == '\n' || *p == '\\') fail("unterminated `s' command");
    char delim = *p++;
    byte_string& pattern = script.part;
    delimited(delim, pattern, false, "unterminated `s' command");
    replacement(c, delim);
    c.nth = 1;
    c.file = -1;
    int flags = 0;
    bool numbered = false;
    for (;;) {
      if (p == end) break;
      char f = *p;
      uint64_t n;
      if (f == 'g') c.global = true, p++;
      else if (f == 'p') c.print = true, p++;
      else if (f == 'i' || f == 'I') flags |= REG_ICASE, p++;
      else if (f == 'm' || f == 'M') flags |= REG_NEWLINE, p++;
      else if (number(n)) {
        if (n == 0) fail("number option to `s' command may not be zero");
        if (numbered) fail("unknown option to `s'");
        c.nth = n > 0xffffffffu ? 0xffffffffu : (uint32_t)n;
        numbered = true;
      } else if (f == 'w') {
        p++;
        c.file = w_file_named(rest(false));
      } else if (f == ';' || f == '\n' || f == '}' || f == '#' || f == ' ' || f == '\t') {
        break;
      } else {
        p++;
        fail("unknown option to `s'");
      }
    }
    c.re = compile(pattern, flags);
    int groups = c.re < 0 ? 9 : script.regexes[c.re].plain ? 0 : (int)script.regexes[c.re].re.groups();
    for (uint32_t i = 0; i < c.pieces; i++) {
      const piece& k = script.pieces[c.first_piece + i];
      if (k.kind == piece::group && k.number > groups) fail("invalid reference \\% on `s' command's RHS", (char)('0' + k.number));
    }
  }

  // y/abc/xyz/: a table of 256 bytes in the pool.
  void transliterate(command& c) {
    if (p == end || *p == '\n' || *p == '\\') fail("unterminated `y' command");
    char delim = *p++;
    byte_string &from = script.part, &to = script.other;
    delimited(delim, from, true, "unterminated `y' command");
    delimited(delim, to, true, "unterminated `y' command");
    if (from.size() != to.size()) fail("strings for `y' command are different lengths");
    c.start = (uint32_t)script.pool.size();
    char* table = script.pool.reserve(256);
    for (int i = 0; i < 256; i++) table[i] = (char)i;
    for (size_t i = 0; i < from.size(); i++) table[(unsigned char)from.data[i]] = to.data[i];
    script.pool.extend(256);
  }

  void parse() {
    for (;;) {
      while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == ';')) p++;
      if (p == end) break;
      if (*p == '#') {
        while (p < end && *p != '\n') p++;
        continue;
      }
      command c{};
      c.file = -1;
      c.number = -1;
      if (parse_address(c.a1, false)) {
        skip_blanks();
        if (p < end && *p == ',') {
          p++;
          skip_blanks();
          if (!parse_address(c.a2, true)) fail("unexpected `,'");
          if (c.a2.kind == zero_address) fail("invalid usage of line address 0");
          if (c.a2.kind == step_address) c.a2.kind = line_address;
        }
      }
      skip_blanks();
      while (p < end && *p == '!') {
        p++;
        if (c.negate) fail("multiple `!'s");
        c.negate = true;
        skip_blanks();
      }
      if (p == end) fail("missing command");
      c.name = *p++;
      if (c.a1.kind == zero_address) {
        if (c.a2.kind != regex_address) fail("invalid usage of line address 0");
        c.active = true;  // the range is open before line 1
      }
      if ((c.name == 'q' || c.name == 'Q') && c.a2.kind) fail("command only uses one address");
      switch (c.name) {
        case '{':
          blocks.push(script.commands.size());
          break;
        case '}':
          if (c.a1.kind) fail("} doesn't want any addresses");
          if (blocks.empty()) fail("unexpected `}'");
          script.commands[blocks[blocks.size() - 1]].jump = script.commands.size() + 1;
          blocks.shorten(blocks.size() - 1);
          end_command();
          break;
        case '=': case 'd': case 'D': case 'g': case 'G': case 'h': case 'H': case 'n': case 'N':
        case 'p': case 'P': case 'x': case 'z': case 'F':
          end_command();
          break;
        case 'a': case 'i': case 'c':
          command_text(c);
          break;
        case ':': {
          if (c.a1.kind) fail(": doesn't want any addresses");
          view name = rest(true);
          if (name.empty()) fail("\":\" lacks a label");
          label& l = script.labels.push();
          l.start = pool_text(name);
          l.len = (uint32_t)name.len;
          l.target = script.commands.size();
          if (p < end && *p == ';') p++;
          break;
        }
        case 'b': case 't': case 'T': {
          view name = rest(true);
          c.start = pool_text(name);
          c.len = (uint32_t)name.len;
          if (name.empty()) c.jump = UINT32_MAX;  // the end of the script
          else branches.push(script.commands.size());
          end_command();
          break;
        }
        case 'r':
          c.start = pool_text(rest(false));
          c.len = (uint32_t)(script.pool.size() - c.start);
          script.pool.add('\0');
          if (!c.len) fail("missing filename in r/R/w/W commands");
          break;
        case 'w':
          c.file = w_file_named(rest(false));
          break;
        case 'q': case 'Q': case 'l': {
          skip_blanks();
          uint64_t n;
          if (number(n)) c.number = n > 0x7fffffff ? 0x7fffffff : (int)n;
          end_command();
          break;
        }
        case 's':
          substitute(c);
          end_command();
          break;
        case 'y':
          transliterate(c);
          end_command();
          break;
        default:
          fail("unknown command: `%'", c.name);
      }
      if (c.name != ':') script.commands.push(c);
    }
    if (!blocks.empty()) {
      p = script.text.c_str() + script.chunks[0].start;
      fail("unmatched `{'");
    }
    for (uint32_t b : branches) {
      command& c = script.commands[b];
      view name = script.pooled(c.start, c.len);
      c.jump = UINT32_MAX - 1;
      for (const label& l : script.labels)
        if (script.pooled(l.start, l.len).equals(name)) c.jump = l.target;
      if (c.jump == UINT32_MAX - 1) error_msg_and_die("can't find label for jump to `%.*s'", (int)name.len, name.ptr);
    }
  }
};

void add_chunk(view text, const char* file) {
  script_chunk& c = script.chunks.push();
  c.start = script.text.size();
  c.file = file;
  c.number = (int)script.chunks.size();
  script.text.add(text);
  if (!text.len || text[text.len - 1] != '\n') script.text.add('\n');
}

void parse_script() {
  view first = script.text.str().skip(script.chunks.empty() ? 0 : script.chunks[0].start);
  script.quiet_mark = first.starts_with("#n\n");
  parser ps{script.text.c_str(), script.text.c_str() + script.text.size()};
  ps.parse();
}

// ---- Output

// An input or output failure ends sed with status 4.
[[noreturn]] void die_of_io(const char* fmt, const char* name) {
  die_exit_code = 4;
  perror_msg_and_die(fmt, name);
}

struct output {
  FILE* f = nullptr;
  bool missing_newline = false;

  // Text as it is, after the newline a line before it lacked.
  void put(view v) {
    if (missing_newline) putc_unlocked('\n', f), missing_newline = false;
    fwrite_unlocked(v.ptr, 1, v.len, f);
  }
  // A line, with its end unless the input line had none.
  void put_line(view v, char eol, bool ended) {
    put(v);
    if (ended) putc_unlocked(eol, f);
    else missing_newline = true;
  }
};

// ---- The input: the files as one stream (or each on its own with -s
// and -i).

struct sed_input {
  char** names;        // the operands not yet opened
  const char* name = "-";
  int fd = -1;
  reader in{-1};
  bool separate = false;
  bool failed = false;  // a file could not be read: status 2
  char eol = '\n';

  // Opens the next file that can be read; false when none is left.
  bool open_next() {
    close_current();
    while (*names) {
      name = *names++;
      fd = names_stdin(name) ? 0 : open(name, O_RDONLY);
      if (fd < 0) {
        perror_msg("can't read %s", name);
        failed = true;
        continue;
      }
      in = reader(fd);
      in.read_size = 128 * 1024;
      in.line_end = eol;
      return true;
    }
    return false;
  }
  void close_current() {
    if (fd < 0) return;
    if (in.failed) {
      die_of_io("read error on %s", names_stdin(name) ? "stdin" : name);
    }
    in.release();
    if (fd > 0) close(fd);
    fd = -1;
  }
  // Whether the current file has no more data.
  bool file_done() { return fd < 0 || in.buffered().empty(); }
  // Whether no line follows (in this file alone with -s and -i).
  bool last_line() {
    if (!file_done()) return false;
    if (separate) return true;
    while (file_done())
      if (!open_next()) return true;
    return false;
  }
  // The next line into ps (after what is there when appending); ended
  // tells whether its end byte came. hook runs when a new file is begun
  // (-i). False at the end of the input.
  bool next_line(byte_string& ps, bool append, bool& ended, void (*begin_file)()) {
    view line;
    while (fd < 0 || !in.next_line(line, eol)) {
      if (!open_next()) return false;
      if (begin_file) begin_file();
    }
    if (append) ps.add(eol);
    else ps.clear();
    ps.add(line);
    ended = in.ended_by >= 0;
    return true;
  }
};

// ---- Running the script

struct appended {
  bool is_file;
  uint32_t start, len;
};

struct sed_state {
  byte_string ps, hold, scratch;
  // Whether the last line of the pattern space, and of the hold space,
  // had its end byte: copies and appends take it along, x swaps it.
  bool ended = true, hold_ended = true;
  bool quiet = false, unbuffered = false, posix = false;
  int line_width = 70;
  uint64_t line = 0;
  bool replaced = false;  // a substitution since the last line read or t
  int last_regex = -1;
  growable_array<appended> queue;
  output out, real_stdout;  // (set at the start: stdout is no constant)
  sed_input input{};
  // -i
  const char* suffix = nullptr;
  bool in_place = false;
  char* pending = nullptr;  // the temporary file being written
  const char* target = nullptr;
  int status = 0;
  regmatch_t m[10] = {};
};
constinit sed_state st;

const sed_regex& regex_of(int index) {
  if (index < 0) index = st.last_regex;
  if (index < 0) error_msg_and_die("no previous regular expression");
  st.last_regex = index;
  return script.regexes[index];
}

// Searches the pattern space from `from`; the match in st.m[0..groups].
bool search(const sed_regex& r, view s, size_t from, size_t groups) {
  const char* at = s.ptr + from;
  const char* first = script.pool_at(r.runs);
  if (r.at_start && (from || !s.starts_with(first))) return false;
  for (const char *run = first, *end = run + r.runs_size; run < end;) {
    size_t n = strlen(run);
    const char* found = (const char*)memmem(at, (size_t)(s.end() - at), run, n);
    if (!found) return false;
    if (r.plain) {
      st.m[0].rm_so = (regoff_t)(found - s.ptr);
      st.m[0].rm_eo = st.m[0].rm_so + (regoff_t)n;
      return true;
    }
    at = found + n;
    run += n + 1;
  }
  return r.re.search(s, from, st.m, groups);
}

bool matches(const address& a) {
  switch (a.kind) {
    case line_address: return st.line == a.n;
    case last_address: return st.input.last_line();
    case regex_address: return search(regex_of(a.re), st.ps.str(), 0, 0);
    case step_address: return a.step ? st.line >= a.n && (st.line - a.n) % a.step == 0 : st.line == a.n;
    default: return false;
  }
}

bool selected(command& c) {
  if (!c.a1.kind) return true;
  if (!c.a2.kind) return matches(c.a1);
  if (c.active) {
    switch (c.a2.kind) {
      case line_address: case plus_address:
        // (a line skipped by n or N may have passed the end unseen)
        if (st.line >= c.range_end) c.active = false;
        return st.line <= c.range_end;
      case multiple_address:
        if (!c.a2.n || st.line % c.a2.n == 0) c.active = false;
        return true;
      default:
        if (matches(c.a2)) c.active = false;
        return true;
    }
  }
  if (!matches(c.a1)) return false;
  switch (c.a2.kind) {
    case line_address: c.range_end = c.a2.n; c.active = c.a2.n > st.line; break;
    case plus_address: c.range_end = st.line + c.a2.n; c.active = c.a2.n > 0; break;
    case multiple_address: c.active = c.a2.n && st.line % c.a2.n != 0; break;
    case last_address: c.active = !st.input.last_line(); break;
    default: c.active = true;
  }
  return true;
}

void check_written(FILE* f, const char* name) {
  if (fflush_unlocked(f) != 0 || ferror_unlocked(f)) die_of_io("couldn't write to %s", name);
}

void dump_queue() {
  for (const appended& a : st.queue) {
    if (!a.is_file) {
      st.out.put(script.pooled(a.start, a.len));
      continue;
    }
    int fd = open(script.pool_at(a.start), O_RDONLY);
    if (fd < 0) continue;  // a file that is not there adds nothing
    char buf[4096];
    for (ssize_t n; (n = safe_read(fd, buf, sizeof buf)) > 0;) st.out.put(view{buf, (size_t)n});
    close(fd);
  }
  st.queue.clear();
}

// l: the pattern space with escapes, wrapped at width - 1 characters
// and a backslash.
void list(int width) {
  text_buffer<8> e;
  size_t column = 0;
  for (size_t i = 0; i < st.ps.size(); i++) {
    unsigned char c = (unsigned char)st.ps.data[i];
    e.clear();
    const char* named = strchr("\\\\\aa\bb\ff\nn\rr\tt\vv", c);
    if (c && named && (named - "\\\\\aa\bb\ff\nn\rr\tt\vv") % 2 == 0) e.add('\\').add(named[1]);
    else if (c < 32 || c >= 127) e.addf("\\%03o", c);
    else e.add((char)c);
    if (width > 0 && column + e.size() > (size_t)width - 1) {
      st.out.put("\\\n");
      column = 0;
    }
    st.out.put(e.str());
    column += e.size();
  }
  st.out.put("$\n");
}

// Appends the replacement of the match in st.m to scratch.
void replace(const command& c, view s) {
  char mode = 0, once = 0;  // \U or \L; \u or \l for the next character
  for (uint32_t i = 0; i < c.pieces; i++) {
    const piece& k = script.pieces[c.first_piece + i];
    view v;
    if (k.kind == piece::case_change) {
      if (k.what == 'u' || k.what == 'l') once = k.what;
      else mode = k.what == 'E' ? 0 : k.what, once = 0;
      continue;
    }
    if (k.kind == piece::literal) {
      v = script.pooled(k.start, k.len);
    } else {
      const regmatch_t& g = st.m[k.number];
      if (g.rm_so < 0) continue;
      v = view{s.ptr + g.rm_so, (size_t)(g.rm_eo - g.rm_so)};
    }
    if (!mode && !once) {
      st.scratch.add(v);
      continue;
    }
    for (size_t j = 0; j < v.len; j++) {
      char ch = v[j];
      char how = once ? once : mode;
      once = 0;
      st.scratch.add(how == 'U' || how == 'u' ? (char)toupper((unsigned char)ch)
                     : how == 'L' || how == 'l' ? (char)tolower((unsigned char)ch) : ch);
    }
  }
}

bool substitute(const command& c) {
  const sed_regex& r = regex_of(c.re);
  view s = st.ps.str();
  bool needs_groups = false;
  for (uint32_t i = 0; i < c.pieces; i++)
    needs_groups |= script.pieces[c.first_piece + i].kind == piece::group && script.pieces[c.first_piece + i].number;
  size_t groups = needs_groups && !r.plain ? r.re.groups() + 1 : 1;
  if (groups > 10) groups = 10;
  size_t from = 0, copied = 0;
  uint32_t count = 0;
  bool any = false;
  long last_end = -1;  // where the previous match ended
  while (from <= s.len && search(r, s, from, groups)) {
    size_t so = (size_t)st.m[0].rm_so, eo = (size_t)st.m[0].rm_eo;
    // An empty match right after the previous match is not one.
    if (so == eo && (long)so == last_end) {
      from = so + 1;
      continue;
    }
    last_end = (long)eo;
    if (++count >= c.nth) {
      if (!any) st.scratch.clear();
      any = true;
      st.scratch.add(view{s.ptr + copied, so - copied});
      replace(c, s);
      copied = eo;
      if (!c.global) break;
    }
    from = so == eo ? eo + 1 : eo;
  }
  if (!any) return false;
  st.scratch.add(view{s.ptr + copied, s.len - copied});
  byte_string t = st.ps;
  st.ps = st.scratch;
  st.scratch = t;
  return true;
}

void write_to(int index, view v) {
  w_file& f = script.files[index];
  output o{f.f, f.missing_newline};
  o.put_line(v, st.input.eol, st.ended);
  f.missing_newline = o.missing_newline;
}

// -i: the output of each file goes to a temporary file beside it.
void remove_pending() {
  if (st.pending) unlink(st.pending);
}

void commit_file() {
  if (!st.pending) return;
  check_written(st.out.f, st.pending);
  if (fclose(st.out.f) != 0) die_of_io("couldn't write to %s", st.pending);
  st.out = st.real_stdout;
  if (st.suffix) {
    // The backup's name: the suffix after the name, or with * standing
    // for the name; in the file's folder unless it names one.
    const char* base = path_last_component(st.target);
    byte_string backup{};
    if (!strchr(st.suffix, '*')) {
      backup.add(st.target).add(st.suffix);
    } else {
      if (!strchr(st.suffix, '/')) backup.add(view{st.target, (size_t)(base - st.target)});
      for (const char* s = st.suffix; *s; s++) s[0] == '*' ? (void)backup.add(base) : (void)backup.add(*s);
    }
    // A second name for the original (moved where links cannot be made),
    // so the file's own name is never without a whole file.
    unlink(backup.c_str());
    if (link(st.target, backup.c_str()) != 0 && rename(st.target, backup.c_str()) != 0)
      die_of_io("cannot rename %s", st.target);
    backup.release();
  }
  if (rename(st.pending, st.target) != 0) {
    die_of_io("cannot rename %s", st.pending);
  }
  free(st.pending);
  st.pending = nullptr;
}

void begin_in_place_file() {
  commit_file();
  const char* name = st.input.name;
  struct stat s;
  if (names_stdin(name) || fstat(st.input.fd, &s) != 0 || !S_ISREG(s.st_mode)) {
    errno = 0;  // (no system error to add)
    die_of_io("couldn't edit %s: not a regular file", name);
  }
  const char* base = path_last_component(name);
  st.pending = xasprintf("%.*ssedXXXXXX", (int)(base - name), name);
  int fd = mkstemp(st.pending);
  if (fd < 0) {
    const char* tried = st.pending;
    st.pending = nullptr;  // (nothing of ours to remove)
    die_of_io("couldn't open file %s", tried);
  }
  // The owner first: a change of owner may clear set-id bits of the mode.
  if (fchown(fd, s.st_uid, s.st_gid) != 0 && fchown(fd, (uid_t)-1, s.st_gid) != 0) {
    // (not the file's owner: the copy is ours)
  }
  fchmod(fd, s.st_mode & 07777);
  FILE* f = fdopen(fd, "w");
  if (!f) perror_msg_and_die("fdopen");
  st.out = output{f, false};
  st.target = name;
}

// How a cycle ended: at the end of the script (the pattern space is
// printed), by d or D, or quitting: n or N without input (printed), q
// (printed, and a missing newline is written at the end) or Q.
enum cycle_end { end_of_script, delete_line, restart_cycle, quit_printing, quit_command, quit_silently };

cycle_end run_commands() {
  growable_array<command>& cmds = script.commands;
  char eol = st.input.eol;
  for (uint32_t pc = 0; pc < cmds.size();) {
    command& c = cmds[pc];
    if (selected(c) == c.negate) {
      pc = c.name == '{' ? c.jump : pc + 1;
      continue;
    }
    switch (c.name) {
      case '=':
        {
          text_buffer<24> number;
          st.out.put(number.add_decimal((int64_t)st.line).add('\n').str());
        }
        break;
      case 'a':
        st.queue.push(appended{false, c.start, c.len});
        break;
      case 'r':
        st.queue.push(appended{true, c.start, c.len});
        break;
      case 'i':
        st.out.put(script.pooled(c.start, c.len));
        break;
      case 'c':
        // A range is replaced as a whole, at its end.
        if (!c.a2.kind || !c.active || c.negate) st.out.put(script.pooled(c.start, c.len));
        return delete_line;
      case 'd':
        return delete_line;
      case 'D': {
        const char* nl = st.ps.str().find(eol);
        if (!nl) return delete_line;
        size_t cut = (size_t)(nl - st.ps.data) + 1;
        memmove(st.ps.data, st.ps.data + cut, st.ps.len - cut);
        st.ps.shorten(st.ps.len - cut);
        return restart_cycle;
      }
      case 'g': case 'G': case 'h': case 'H': {
        // g and G copy or append the hold space to the pattern space, h
        // and H the other way.
        bool to_hold = c.name == 'h' || c.name == 'H';
        byte_string& to = to_hold ? st.hold : st.ps;
        if (c.name == 'g' || c.name == 'h') to.clear();
        else to.add(eol);
        to.add((to_hold ? st.ps : st.hold).str());
        (to_hold ? st.hold_ended : st.ended) = to_hold ? st.ended : st.hold_ended;
        break;
      }
      case 'x': {
        byte_string t = st.ps;
        st.ps = st.hold;
        st.hold = t;
        bool e = st.ended;
        st.ended = st.hold_ended;
        st.hold_ended = e;
        break;
      }
      case 'l':
        list(c.number >= 0 ? c.number : st.line_width);
        break;
      case 'n':
      case 'N':
        if (st.input.last_line()) return st.posix && c.name == 'N' ? quit_silently : quit_printing;
        if (c.name == 'n' && !st.quiet) st.out.put_line(st.ps.str(), eol, st.ended);
        dump_queue();
        st.input.next_line(st.ps, c.name == 'N', st.ended, st.in_place ? begin_in_place_file : nullptr);
        st.line++;
        st.replaced = false;
        break;
      case 'p':
        st.out.put_line(st.ps.str(), eol, st.ended);
        break;
      case 'P': {
        const char* nl = st.ps.str().find(eol);
        st.out.put_line(st.ps.str().first(nl ? (size_t)(nl - st.ps.data) : st.ps.len), eol, nl || st.ended);
        break;
      }
      case 'q':
      case 'Q':
        st.status = c.number >= 0 ? c.number : 0;
        return c.name == 'q' ? quit_command : quit_silently;
      case 's':
        if (substitute(c)) {
          st.replaced = true;
          if (c.print) st.out.put_line(st.ps.str(), eol, st.ended);
          if (c.file >= 0) write_to(c.file, st.ps.str());
        }
        break;
      case 't':
      case 'T':
        if (st.replaced == (c.name == 't')) {
          st.replaced = false;
          if (c.jump == UINT32_MAX) return end_of_script;
          pc = c.jump;
          continue;
        }
        st.replaced = false;
        break;
      case 'b':
        if (c.jump == UINT32_MAX) return end_of_script;
        pc = c.jump;
        continue;
      case 'w':
        write_to(c.file, st.ps.str());
        break;
      case 'y': {
        const char* table = script.pool_at(c.start);
        for (size_t i = 0; i < st.ps.len; i++) st.ps.data[i] = table[(unsigned char)st.ps.data[i]];
        break;
      }
      case 'z':
        st.ps.clear();
        break;
      case 'F':
        st.out.put(names_stdin(st.input.name) ? "-" : st.input.name);
        st.out.put("\n");
        break;
    }
    pc++;
  }
  return end_of_script;
}

void run() {
  bool restart = false;
  for (;;) {
    if (!restart) {
      if (!st.input.next_line(st.ps, false, st.ended, st.in_place ? begin_in_place_file : nullptr)) break;
      st.line++;
      st.replaced = false;
    }
    restart = false;
    cycle_end how = run_commands();
    if ((how == end_of_script || how == quit_printing || how == quit_command) && !st.quiet)
      st.out.put_line(st.ps.str(), st.input.eol, st.ended);
    dump_queue();
    if (how == quit_command) st.out.put("");
    if (st.unbuffered) fflush(st.out.f);
    if (ferror_unlocked(st.out.f)) check_written(st.out.f, st.pending ? st.pending : "stdout");
    if (how >= quit_printing) break;
    restart = how == restart_cycle;
  }
  commit_file();
}

// The long options, for long_to_short.
constexpr char long_options[] =
    "nquiet\0nsilent\0eexpression\0ffile\0iin-place\0lline-length\0Eregexp-extended\0"
    "sseparate\0znull-data\0uunbuffered\0pposix\0";

// The text of a -f file ("-": standard input).
void add_script_file(const char* name) {
  int fd = names_stdin(name) ? 0 : open(name, O_RDONLY);
  if (fd < 0) perror_msg_and_die("couldn't open file %s", name);
  size_t size = 1u << 30;  // the most a script may have
  char* text = read_fd_to_buffer(fd, &size);
  if (!text) perror_msg_and_die("read error on %s", name);
  if (fd) close(fd);
  add_chunk(view{text, size}, name);
  free(text);
}

void open_w_files() {
  for (w_file& f : script.files) {
    const char* name = script.pool_at(f.start);
    f.f = strcmp(name, "/dev/stdout") == 0 ? st.real_stdout.f : strcmp(name, "/dev/stderr") == 0 ? stderr : fopen(name, "w");
    if (!f.f) {
      die_of_io("couldn't open file %s", name);
    }
  }
}

}  // namespace

// The script parser alone (the fuzz target): parses the text as one -e
// script and frees it all again. A refused script ends through
// fatal_exit, which may jump out; sed_release_script then frees what the
// parse had made.
void sed_parse_script(view text, bool extended) {
  script.extended = extended;
  add_chunk(text, nullptr);
  parse_script();
}
void sed_release_script() { script.release(); }

int sed_main(int argc, char** argv) {
  long_to_short(argv, long_options);
  bool separate = false, posix = false;
  int opt;
  while ((opt = getopt(argc, argv, "ne:f:Ei::l:rszup")) > 0) {
    switch (opt) {
      case 'n': st.quiet = true; break;
      case 'e': add_chunk(view{optarg}, nullptr); break;
      case 'f': add_script_file(optarg); break;
      case 'E': case 'r': script.extended = true; break;
      case 'i': st.in_place = separate = true; st.suffix = optarg && *optarg ? optarg : nullptr; break;
      case 'l': st.line_width = number_nonneg_int(optarg); break;
      case 's': separate = true; break;
      case 'z': st.input.eol = '\0'; break;
      case 'u': st.unbuffered = true; break;
      case 'p': posix = true; break;
      default: print_usage_and_exit();
    }
  }
  argv += optind;
  if (script.chunks.empty()) {
    if (!*argv) print_usage_and_exit();
    add_chunk(view{*argv++}, nullptr);
  }
  parse_script();
  st.quiet |= script.quiet_mark;
  st.posix = posix;
  st.input.separate = separate;
  if (st.in_place && !*argv) error_msg_and_die("no input files");
  st.input.names = operands_or_stdin(argv);
  if (st.in_place) atexit(remove_pending);
  st.out = st.real_stdout = output{stdout, false};
  // Output in large writes (the buffer lives until exit).
  enum : size_t { out_size = 64 * 1024 };
  setvbuf(stdout, (char*)xmalloc(out_size), _IOFBF, out_size);
  open_w_files();
  run();
  for (w_file& f : script.files) check_written(f.f, script.pool_at(f.start));
  check_written(stdout, "stdout");
  return st.input.failed ? 2 : st.status;
}
