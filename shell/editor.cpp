// The line editor. The screen is modelled from the prompt's first column:
// the cell of line position p is prompt length + p, its row that divided
// by the width. Output is gathered and written before each key is read.
//
// Signals only set a flag (a window change) and interrupt the wait for a
// key; the redraw happens here in normal code.
#include "shell/editor.h"
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include "core/directory.h"
#include "core/growable.h"
#include "core/io.h"
#include "core/streams.h"
#include "core/xfuncs.h"

namespace {

constexpr size_t longest_line = 1024;  // with the newline and the NUL
// The prompt and the line being edited go to standard error, as the
// shell's other messages: standard output carries only what commands write.
constexpr int screen_fd = 2;

volatile sig_atomic_t window_changed;

void note_window_change(int) { window_changed = 1; }

// Characters that completion inserts with a backslash before them.
constexpr char needs_backslash[] = " `\"#$%^&*()=+{}[]:;'|\\<>";

// Names found by completion, NUL-separated in one string, and where each
// starts.
struct match_list {
  byte_string names;
  growable_array<uint32_t> starts;

  uint32_t size() const { return starts.size(); }
  const char* operator[](uint32_t i) const { return names.c_str() + starts[i]; }
  void add(view dir, view name, bool slash) {
    starts.push((uint32_t)names.size());
    names.add(dir).add(name);
    if (slash) names.add('/');
    names.add('\0');
  }
  void clear() {
    names.clear();
    starts.clear();
  }
  void release() {
    names.release();
    starts.release();
  }
};

// A character of the text before the cursor, as completion reads it.
struct scanned {
  char c;
  bool quoted;
  uint16_t at;  // its position in the line
};

struct editor_call {
  const char* prompt;
  size_t prompt_len;
  text& line;
  line_editor& ed;
  size_t limit;  // characters a line may hold
  unsigned width = 80;
  size_t cursor = 0;  // where the terminal's cursor is, as a line position
  text_buffer<2048> out;
  match_list matches;
  bool listed_ready = false;  // the last key was a Tab that found matches

  editor_call(const char* p, text& l, line_editor& e, size_t most)
      : prompt(p), prompt_len(strlen(p)), line(l), ed(e), limit(most) {}

  size_t len() const { return line.size(); }

  void flush() {
    full_write(screen_fd, out.c_str(), out.size());
    out.clear();
  }
  void put(view v) {
    if (v.len > out.room()) flush();
    if (v.len > out.room())
      full_write(screen_fd, v.ptr, v.len);
    else
      out.add(v);
  }
  void put(char c) { put(view(&c, 1)); }
  void bell() { put('\a'); }

  size_t column_of(size_t p) const { return (prompt_len + p) % width; }
  size_t row_of(size_t p) const { return (prompt_len + p) / width; }

  // Writes c at the cursor's cell; past the last column the terminal is
  // taken to the start of the next row.
  void emit(char c) {
    put(c);
    cursor++;
    if (column_of(cursor) == 0) put("\r\n");
  }
  void forward() { emit(cursor < len() ? line.c_str()[cursor] : ' '); }
  void to_end() {
    while (cursor < len()) forward();
  }

  void back(size_t n) {
    if (n > cursor) n = cursor;
    if (n == 0) return;
    size_t to = cursor - n;
    size_t up = row_of(cursor) - row_of(to);
    if (up == 0) {
      if (n <= 4)
        put(view("\b\b\b\b", n));
      else
        out.addf("\x1b[%zuD", n);
    } else {
      out.addf("\r\x1b[%zuA", up);
      if (column_of(to)) out.addf("\x1b[%zuC", column_of(to));
    }
    cursor = to;
  }

  // The prompt and line afresh from ROWS_UP rows above, the cursor left
  // BACK positions before the end.
  void redraw(size_t rows_up, size_t back_by) {
    if (rows_up) out.addf("\x1b[%zuA", rows_up);
    put('\r');
    put(view(prompt, prompt_len));
    if (prompt_len && column_of(0) == 0) put("\r\n");
    cursor = 0;
    to_end();
    put("\x1b[J");
    back(back_by);
  }
  void redraw_here() { redraw(row_of(cursor), len() - cursor); }

  void new_line() {
    to_end();
    if (column_of(cursor)) put('\n');
  }

  void insert(char c) {
    if (len() >= limit) return;
    char* b = line.buf;
    memmove(b + cursor + 1, b + cursor, len() - cursor);
    b[cursor] = c;
    line.len++;
    b[line.len] = 0;
    forward();
    size_t after = len() - cursor;
    if (after) {
      to_end();
      back(after);
    }
  }

  void delete_at_cursor() {
    if (cursor >= len()) return;
    char* b = line.buf;
    memmove(b + cursor, b + cursor + 1, len() - cursor - 1);
    line.shorten(len() - 1);
    size_t keep = len() - cursor;
    to_end();
    emit(' ');
    back(keep + 1);
  }

  void delete_before_cursor() {
    if (cursor == 0) return;
    back(1);
    delete_at_cursor();
  }

  void set_line(const char* s) {
    size_t rows = row_of(cursor);
    line.clear();
    if (s) line.add(view(s).first(limit));
    redraw(rows, 0);
  }

  // History: a step to an earlier (-1) or later (+1) line.
  void browse(int step) {
    int& pos = ed.history_position;
    if (!(ed.flags & line_editor::history_on) || (step < 0 ? pos == 0 : pos >= ed.history_count)) {
      bell();
      return;
    }
    if (len()) {
      free(ed.history[pos]);
      ed.history[pos] = xstrdup(line.c_str());
    }
    pos += step;
    set_line(ed.history[pos]);
  }

  void remember(view accepted) {
    free(ed.history[ed.history_count]);
    ed.history[ed.history_count] = nullptr;
    if (!(ed.flags & line_editor::history_on) || accepted.empty()) return;
    if (ed.history_count && view(ed.history[ed.history_count - 1]).equals(accepted)) return;
    if (ed.history_count == line_editor::history_size) {
      free(ed.history[0]);
      memmove(ed.history, ed.history + 1, sizeof(char*) * (line_editor::history_size - 1));
      ed.history_count--;
    }
    ed.history[ed.history_count++] = xstrdup(line.c_str());
    ed.history[ed.history_count] = nullptr;
  }

  void complete();
  void list_matches();
  int edit();
};

// Reads directory DIR for completion: the names that start with PREFIX,
// each shown after SHOWN (the directory as the user typed it), with '/'
// after a directory.
enum class wanted : uint8_t { commands, files, directories };

void find_matches(match_list& matches, view dir, view shown, view prefix, wanted kind) {
  text_buffer<4096> path;
  path.add(dir.empty() ? view(".") : dir);
  if (path.truncated()) return;  // a cut name would be another directory
  directory d;
  d.with_dots = true;  // "." and ".." complete like any name that starts with '.'
  if (!d.open(path.c_str())) return;
  if (path.str()[path.size() - 1] != '/') path.add('/');
  size_t base = path.size();
  while (const dirent* e = d.next()) {
    view name(e->d_name);
    if (!name.starts_with(prefix)) continue;
    if (prefix.empty() && name[0] == '.') continue;
    path.shorten(base);
    path.add(name);
    if (path.truncated()) continue;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) continue;
    bool is_dir = S_ISDIR(st.st_mode);
    if (kind == wanted::directories && !is_dir) continue;
    matches.add(shown, name, is_dir);
  }
  d.close();
}

void editor_call::complete() {
  // 1. The text before the cursor, with quoting marked.
  scanned s[longest_line];
  size_t n = 0;
  char quote = 0;
  const char* b = line.c_str();
  for (size_t i = 0; i < cursor; i++) {
    char c = b[i];
    if (c == '\\' && !quote && i + 1 < cursor) {
      i++;
      s[n++] = {b[i], true, (uint16_t)i};
    } else if (quote ? c == quote : (c == '\'' || c == '"')) {
      quote = quote ? 0 : c;
      s[n++] = {c, false, (uint16_t)i};
    } else {
      s[n++] = {c, quote && c != '$', (uint16_t)i};
    }
  }
  auto plain = [&](size_t i, char c) { return !s[i].quoted && s[i].c == c; };
  auto drop_through = [&](size_t i) {  // drops s[0..i]
    memmove(s, s + i + 1, (n - i - 1) * sizeof *s);
    n -= i + 1;
  };

  // 2. Only the last command matters. A finished backquoted part goes; an
  // unfinished one starts a command.
  for (size_t i = 0; i < n; i++) {
    if (!plain(i, '`')) continue;
    size_t j = i + 1;
    while (j < n && !plain(j, '`')) j++;
    if (j == n) {
      drop_through(i);
      break;
    }
    memmove(s + i, s + j + 1, (n - j - 1) * sizeof *s);
    n -= j + 1 - i;
    i--;
  }
  // Separators, and the opening and closing of groups, start a command.
  size_t open = 0;
  for (size_t i = 0; i < n; i++) {
    bool starts = plain(i, ';') || plain(i, '(') || plain(i, '{');
    if (plain(i, '&')) starts = !(i > 0 && (plain(i - 1, '<') || plain(i - 1, '>')));
    if (plain(i, '|')) starts = !(i > 0 && plain(i - 1, '>'));
    if (open && (plain(i, ')') || plain(i, '}'))) {
      open--;
      starts = true;
    } else if (plain(i, '(') || plain(i, '{')) {
      open++;
    }
    if (starts) {
      drop_through(i);
      i = (size_t)-1;
    }
  }
  size_t lead = 0;
  while (lead < n && plain(lead, ' ')) lead++;
  if (lead) drop_through(lead - 1);

  // 3. What kind of name: a command, a file or a directory.
  wanted kind = wanted::commands;
  for (size_t i = 0; i < n; i++) {
    if (plain(i, ' ')) {
      kind = n >= 2 && s[0].c == 'c' && s[1].c == 'd' ? wanted::directories : wanted::files;
      break;
    }
    if (plain(i, '<') || plain(i, '>')) kind = wanted::files;
  }

  // 4. The word: after the last blank, redirection or separator.
  size_t start = 0;
  for (size_t i = 0; i < n; i++)
    if (plain(i, ' ') || plain(i, '<') || plain(i, '>') || plain(i, '|') || plain(i, '&')) start = i + 1;
  while (start < n && !s[start].quoted && (s[start].c == '\'' || s[start].c == '"')) start++;
  while (start + 1 < n && s[start].c == '/' && (s[start + 1].c == '/' || s[start + 1].c == '~')) start++;
  size_t replace_from = start < n ? s[start].at : cursor;
  char word[longest_line];
  size_t word_len = 0;
  for (size_t i = start; i < n; i++)
    if (s[i].quoted || (s[i].c != '\'' && s[i].c != '"')) word[word_len++] = s[i].c;
  view w(word, word_len);

  matches.clear();
  if (const char* slash = (const char*)memrchr(word, '/', word_len)) {
    view dir = w.first(slash - word + 1);
    find_matches(matches, dir, dir, w.skip(dir.len), kind == wanted::commands ? wanted::files : kind);
  } else if (kind == wanted::commands) {
    const char* path = ed.flags & line_editor::completion_uses_path ? ed.path_for_completion : getenv("PATH");
    if (!path || !strcmp(path, ":")) path = "";
    // An empty entry is the current directory, except a trailing one.
    view rest(path);
    for (;;) {
      const char* colon = rest.find(':');
      view dir = colon ? rest.first(colon - rest.ptr) : rest;
      if (colon || !dir.empty() || rest.ptr == path) find_matches(matches, dir, view(), w, wanted::files);
      if (!colon) break;
      rest = rest.skip(colon - rest.ptr + 1);
    }
  } else {
    find_matches(matches, view(), view(), w, kind);
  }

  // 5. Sorted, without repeats.
  uint32_t count = matches.size();
  const char* names = matches.names.c_str();
  uint32_t* st = matches.starts.items;
  if (count > 1)
    qsort_r(st, count, sizeof *st, [](const void* x, const void* y, void* base) {
      return strcmp((const char*)base + *(const uint32_t*)x, (const char*)base + *(const uint32_t*)y);
    }, (void*)names);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; i++)
    if (!kept || strcmp(names + st[kept - 1], names + st[i])) st[kept++] = st[i];
  matches.starts.count = kept;

  // 6. What replaces the word.
  if (kept == 0) {
    bell();
    return;
  }
  listed_ready = true;
  text_buffer<longest_line> insert_text;
  size_t common = strlen(matches[0]);
  for (uint32_t i = 1; i < kept; i++) {
    size_t k = 0;
    while (k < common && matches[i][k] == matches[0][k]) k++;
    common = k;
  }
  if (kept > 1) {
    bell();
    if (common == 0) return;
  }
  view chosen = view(matches[0]).first(common);
  for (char c : chosen) {
    if (strchr(needs_backslash, c)) insert_text.add('\\');
    insert_text.add(c);
  }
  if (kept == 1 && chosen[chosen.len - 1] != '/') insert_text.add(' ');

  // The new line: what came before the word, the text, what follows the
  // cursor; cut at the line's limit, never in the middle of an escape.
  size_t before = replace_from, after = len() - cursor;
  size_t room = limit > before + after ? limit - before - after : 0;
  size_t take = insert_text.size() < room ? insert_text.size() : room;
  if (take && take < insert_text.size() && insert_text.c_str()[take - 1] == '\\' &&
      (take < 2 || insert_text.c_str()[take - 2] != '\\'))
    take--;
  text_buffer<longest_line> rebuilt;
  rebuilt.add(view(b, before)).add(insert_text.str().first(take)).add(view(b + cursor, after));
  size_t rows = row_of(cursor);
  line.clear();
  line.add(rebuilt.str());
  redraw(rows, after);
}

void editor_call::list_matches() {
  new_line();
  size_t widest = 0;
  for (uint32_t i = 0; i < matches.size(); i++) {
    size_t l = strlen(matches[i]);
    if (l > widest) widest = l;
  }
  size_t column = widest + 2;
  size_t columns = width / column;
  if (columns < 2) columns = 1;
  size_t rows = (matches.size() + columns - 1) / columns;
  for (size_t r = 0; r < rows; r++) {
    for (size_t c = 0; c < columns; c++) {
      size_t i = c * rows + r;
      if (i >= matches.size()) break;
      const char* name = matches[(uint32_t)i];
      put(view(name));
      bool last = c + 1 == columns || i + rows >= matches.size();
      if (last) {
        put('\n');
        break;
      }
      out.repeat(' ', column - strlen(name));
    }
  }
  size_t back_by = len() - cursor;
  cursor = len();  // redraw starts on a fresh row
  redraw(0, back_by);
}

int editor_call::edit() {
  key_pending pending;
  for (;;) {
    if (window_changed) {
      window_changed = 0;
      // Up from the cursor's row as the old width placed it.
      size_t rows = row_of(cursor);
      get_terminal_size(0, &width, nullptr);
      redraw(rows, len() - cursor);
    }
    flush();
    int key = read_key(0, pending);
    bool tab_again = listed_ready;
    listed_ready = false;
    switch (key) {
      case key_signal:
        listed_ready = tab_again;
        break;
      case 1: case key_home: back(cursor); break;
      case 2: case key_left: back(1); break;
      case 3:
        new_line();
        line.clear();
        return line_interrupted;
      case 4:
        if (len() == 0) {
          new_line();
          return line_end;
        }
        delete_at_cursor();
        break;
      case 5: case key_end: to_end(); break;
      case 6: case key_right:
        if (cursor < len()) forward();
        break;
      case 8: case 0x7f: delete_before_cursor(); break;
      case '\t':
        if (!(ed.flags & line_editor::completion_on)) break;
        if (tab_again && matches.size()) {
          list_matches();
        } else {
          complete();
        }
        break;
      case '\n': case '\r':
        new_line();
        return 1;
      case 11:
        line.shorten(cursor);
        put("\x1b[J");
        break;
      case 12:
        put("\x1b[H");
        redraw(0, len() - cursor);
        break;
      case 14: case key_down: browse(+1); break;
      case 16: case key_up: browse(-1); break;
      case 21: {
        size_t rows = row_of(cursor);
        memmove(line.buf, line.buf + cursor, len() - cursor);
        line.shorten(len() - cursor);
        cursor = 0;
        redraw(rows, len());
        break;
      }
      case 23:
        while (cursor > 0 && line.c_str()[cursor - 1] == ' ') delete_before_cursor();
        while (cursor > 0 && line.c_str()[cursor - 1] != ' ') delete_before_cursor();
        break;
      case key_delete: delete_at_cursor(); break;
      case line_end:
        // The terminal went away: end of input, never a wait on it again.
        new_line();
        return line_end;
      default:
        if (key >= 0x20 && key <= 0xff) insert((char)key);
        break;
    }
  }
}

// Without editing: the prompt, then bytes up to a newline, one at a time
// so that nothing after the line is taken from the shell's input.
int read_plain_line(const char* prompt, text& line) {
  full_write(screen_fd, prompt, strlen(prompt));
  line.clear();
  char c;
  while (line.room() > 0) {
    ssize_t r = safe_read(0, &c, 1);
    if (r <= 0) return line.size() ? (int)line.size() : line_end;
    line.add(c);
    if (c == '\n') break;
  }
  return (int)line.size();
}

}  // namespace

int read_line_input(const char* prompt, text& line, line_editor& editor) {
  struct termios saved;
  if (tcgetattr(0, &saved) != 0 || !(saved.c_lflag & ECHO)) return read_plain_line(prompt, line);

  size_t usable = line.capacity < longest_line ? line.capacity : longest_line;
  // The newline and the NUL need the last two bytes.
  editor_call call(prompt, line, editor, usable - 2);
  if (editor.flags & line_editor::history_on) editor.history_position = editor.history_count;
  line.clear();

  struct termios raw = saved;
  raw.c_lflag &= ~(ICANON | ECHO | ECHONL | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw.c_cc[VINTR] = _POSIX_VDISABLE;
  tcsetattr_stdin(&raw);

  struct sigaction resize = {}, previous;
  resize.sa_handler = note_window_change;  // no SA_RESTART: the wait for a key ends
  sigset_t winch, old_mask;
  sigemptyset(&winch);
  sigaddset(&winch, SIGWINCH);
  sigprocmask(SIG_BLOCK, &winch, &old_mask);
  sigaction(SIGWINCH, &resize, &previous);
  window_changed = 0;
  get_terminal_size(0, &call.width, nullptr);

  call.put(view(prompt, call.prompt_len));
  if (call.prompt_len && call.column_of(0) == 0) call.put("\r\n");
  int result = call.edit();
  if (result > 0) {
    call.remember(line.str());
    line.add('\n');
    result = (int)line.size();
  } else {
    call.remember(view());
  }
  call.flush();
  call.matches.release();
  tcsetattr_stdin(&saved);
  sigaction(SIGWINCH, &previous, nullptr);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  return result;
}
