// vi [FILE]: the screen editor, drawn with plain VT100 sequences.
//
// The file lives in one gap buffer as its bytes, each line ended by a
// newline (a file without a final newline gets one here and loses it
// again on writing, so an unchanged file is written back byte for byte;
// NUL bytes and CRs are plain data). Positions are byte offsets. Every
// change goes through `editor::replace`, which records it for undo and
// moves the marks. The screen is computed whole after each command into
// rows of cells and compared with what the terminal shows: rows that moved
// are scrolled, only rows that differ are written, from their first
// differing cell, and the cursor goes by the shortest sequence, so a
// keystroke costs the terminal a few bytes.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include "core/tessera.h"

namespace {

// Runs an interactive editing session: vi_main loads the file, puts the terminal in raw mode and
// calls editor::command until quitting is set. Each command takes its keys from key(), which
// redraws only when no typed key is waiting, and becomes a motion, an operator over a range, an
// insert session or an ex line. Edits go through replace(), which records them and calls apply();
// undo() calls apply() directly, so it records nothing. Cursor, marks, top and the line cache are
// byte offsets into the same buffer, so a change that bypassed apply() would leave them on the
// wrong text.
constexpr size_t npos = (size_t)-1;
// Keeps the low five bits, as a terminal does for a control key: 'C' is 0x43, so ctrl('C') is 3,
// and ctrl('H') is 8.
constexpr int ctrl(char c) { return c & 0x1f; }

// The text: bytes with a movable gap where edits happen.
struct gap_buffer {
  char* data = nullptr;
  // Text before the gap sits at [0, gap) and the rest at [gap_end, cap). Bytes inside the gap are
  // leftovers and mean nothing.
  size_t cap = 0, gap = 0, gap_end = 0;  // the gap is [gap, gap_end)

  size_t size() const { return cap - (gap_end - gap); }
  // A position at or after the gap is shifted by the gap's width: with the gap at [3, 7), position
  // 2 is data[2] and position 3 is data[7].
  char operator[](size_t i) const { return data[i < gap ? i : i + (gap_end - gap)]; }

  void move_gap(size_t to) {
    if (to < gap) {
      // The bytes between the target and the gap slide to the gap's far side. With the gap at [5,
      // 8) and to = 3, two bytes go from offset 3 to offset 6 and the gap becomes [3, 6). memmove
      // is needed since the two ranges overlap when the way is longer than the gap.
      memmove(data + gap_end - (gap - to), data + to, gap - to);
      gap_end -= gap - to;
    } else if (to > gap) {
      memmove(data + gap, data + gap_end, to - gap);
      gap_end += to - gap;
    }
    gap = to;
  }
  void make_room(size_t n) {
    if (gap_end - gap >= n) return;
    // Growing by an eighth of the text plus 4096 keeps a long run of small inserts from copying
    // everything each time. As the gap is narrower than n here, the new capacity is larger than
    // the old one, and the tail can be moved to its end after the realloc.
    size_t tail = cap - gap_end, grown = size() + n + size() / 8 + 4096;
    data = (char*)xrealloc(data, grown);
    memmove(data + grown - tail, data + gap_end, tail);
    gap_end = grown - tail;
    cap = grown;
  }
  // Removes n bytes at `at` and puts v there. Deleting is only widening the gap over the bytes
  // after it; nothing is copied for it. v must not point into this buffer, because moving or
  // growing the gap can shift those bytes before they are copied. at + n may not pass size().
  void replace(size_t at, size_t n, view v) {
    move_gap(at);
    gap_end += n;
    make_room(v.len);
    if (v.len) memcpy(data + gap, v.ptr, v.len);
    gap += v.len;
  }
  // [from, to) in one piece: the gap moves out of it when it is inside.
  const char* span(size_t from, size_t to) {
    // The gap goes to whichever end is nearer: for [2, 10) with the gap at 8 it moves two bytes,
    // to 10, rather than six, to 2. The pointer returned holds only until the next call that moves
    // the gap or grows the buffer.
    if (from < gap && to > gap) move_gap(to - gap < gap - from ? to : from);
    return data + from + (from < gap ? 0 : gap_end - gap);
  }
  // The first c at or after from (size() if none), the last before `before` (npos if none).
  size_t find(size_t from, char c) const {
    // Searches the piece before the gap, then the piece after it, so memchr never runs over the
    // gap's stale bytes. `from` may equal size(), which leaves nothing to search and gives size().
    if (from < gap) {
      if (auto* p = (const char*)memchr(data + from, c, gap - from)) return (size_t)(p - data);
      from = gap;
    }
    size_t off = gap_end - gap;
    auto* p = (const char*)memchr(data + from + off, c, cap - from - off);
    return p ? (size_t)(p - data) - off : size();
  }
  size_t rfind(size_t before, char c) const {
    size_t off = gap_end - gap;
    // `before` itself is not looked at. The piece after the gap is tried first as it holds the
    // higher positions: with the gap at [3, 7) and before = 5, the bytes data[7] and data[8] are
    // searched, and a hit at data[8] is position 4.
    if (before > gap) {
      if (auto* p = (const char*)memrchr(data + gap_end, c, before - gap))
        return (size_t)(p - data) - off;
      before = gap;
    }
    auto* p = (const char*)memrchr(data, c, before);
    return p ? (size_t)(p - data) : npos;
  }
  size_t count_lines(size_t from, size_t to) const {
    size_t n = 0;
    // find gives size() when no newline is left, and that is not below `to`, so the loop ends
    // there too. The count is of newlines in [from, to), not of started lines.
    for (size_t p = from; (p = find(p, '\n')) < to; p++) n++;
    return n;
  }
};

// One recorded change: `removed` bytes at pos replaced by `inserted`
// bytes, both kept in the undo text from offset `text` on.
struct edit_record {
  size_t pos, removed, inserted, text, cursor;
  // Records with the same group number are undone and redone together. The two flags keep no_lines
  // from before and after the change, since the buffer's bytes alone cannot tell an empty file
  // from one holding a single empty line.
  uint32_t group;
  bool empty_before, empty_after;
};

struct yank_register {
  byte_string text;
  bool linewise = false;
};

// Where a move goes and how an operator takes the text up to it.
struct motion {
  size_t to;
  // Linewise widens both ends to whole lines and takes precedence. Inclusive adds the character at
  // `to`; with neither, the text ends just before it. From the a of "abc", a motion to c takes
  // "ab", or "abc" when inclusive.
  bool linewise = false, inclusive = false;
};

enum class mode { command, insert, replace };

struct option_entry {
  char name[11], abbreviation[3];
  bool numeric;
};
constexpr option_entry option_table[] = {
    {"autoindent", "ai", false}, {"ignorecase", "ic", false}, {"list", "", false},
    {"number", "nu", false},     {"tabstop", "ts", true},      {"shiftwidth", "sw", true},
    {"wrapscan", "ws", false},
};
// These index both option_table and editor::options, so the three must keep one order: the initial
// values there are tab stop 8, shift width 8 and wrapscan on, the rest off.
enum { opt_autoindent, opt_ignorecase, opt_list, opt_number, opt_tabstop, opt_shiftwidth,
       opt_wrapscan, option_count };

// The handlers do no more than set a flag, which the key loop and refresh() look at later; drawing
// or saving from inside a handler could meet the buffer halfway through a change.
volatile sig_atomic_t window_changed, hung_up;
void note_window_change(int) { window_changed = 1; }
void note_hangup(int) { hung_up = 1; }

// Bytes from 0x80 up count as word characters, so a word with multi-byte UTF-8 letters is not
// split in the middle. Setting bit 0x20 folds capitals onto small letters, so one range test
// serves both.
bool word_char(unsigned char c) { return c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c >= 0x80; }
bool blank(char c) { return c == ' ' || c == '\t'; }
bool space(char c) { return blank(c) || c == '\n'; }

struct editor {
  gap_buffer buf;
  bool no_lines = false;         // the buffer's one "\n" stands for an empty file
  bool missing_newline = false;  // the file's last line had no newline
  bool readonly = false;
  char* file_name = nullptr;
  size_t cursor = 0, want_col = 0;
  mode current = mode::command;

  growable_array<edit_record> history;
  byte_string undo_text;
  // history_top is the number of records now applied; those from it on can be redone. saved_at is
  // the value history_top had at the last write, or UINT32_MAX once that state can no longer be
  // reached. group goes up by one for each command.
  uint32_t history_top = 0, saved_at = 0, group = 0;
  // Counts calls of apply(), undo and redo included. command() compares it to learn whether
  // anything was edited, and a walk_memo is ignored once its number differs.
  unsigned long changes = 0;

  // npos stands for a mark that is not set; load() puts all of them in that state. Index 26 is
  // reached under the name 'z' + 1.
  size_t marks[27] = {};  // a-z and the previous context ('')
  growable_array<size_t> tracked;  // the lines :g still has to visit
  yank_register registers[27];      // a-z and the unnamed one
  unsigned options[option_count] = {0, 0, 0, 0, 8, 8, 1};

  regexp pattern;
  byte_string pattern_text;
  bool search_backward = false;
  int find_key = 0, find_char = 0;  // the last f F t T and its character

  // queue holds keys to be taken before the terminal is asked, keylog those of the command being
  // read, and dot_keys those of the last command that "." repeats. Counts typed before the command
  // are not among the keys: dot_count keeps them.
  growable_array<int> queue, keylog, dot_keys;
  uint32_t queue_pos = 0;
  size_t dot_count = 0;
  bool recording = false, quitting = false;
  bool indent_only = false;  // the line being typed holds only the autoindent put there
  key_pending pending;

  // The screen.
  unsigned rows = 24, cols = 80;
  // One entry for each terminal row, the message row included: shown is what the terminal displays
  // now, want what it should display. Writing to the terminal without updating shown leaves
  // remains that refresh() will not notice.
  growable_array<byte_string> shown, want;
  size_t top = 0, top_skip = 0;  // first line on the screen and its rows scrolled off
  size_t bottom = 0;             // the start of the line after the last one drawn whole
  unsigned cursor_row = 0, cursor_col = 0;
  unsigned term_row = UINT_MAX, term_col = 0;  // where the terminal's cursor is (row UINT_MAX: not known)
  bool cursor_seen = false;
  byte_string message, command_line, out;
  const char* command_prompt = nullptr;  // the ex line or search being typed
  struct termios saved_modes = {};
  size_t cache_pos = 0, cache_line = 1;  // a known line number, for line_of

  // ----- lines
  size_t size() const { return buf.size(); }
  char at(size_t p) const { return buf[p]; }
  // On the first line rfind gives npos, and npos + 1 wraps to 0, which is that line's start. A p
  // on a newline belongs to the line which that newline ends, as rfind looks only before p.
  size_t bol(size_t p) const { return buf.rfind(p, '\n') + 1; }
  size_t eol(size_t p) const { return buf.find(p, '\n'); }
  size_t next_line(size_t p) const {
    size_t e = eol(p) + 1;
    return e < size() ? e : npos;
  }
  // b - 1 is the newline that ends the line above, so its own line start is the answer. At the
  // start of the text there is none, and the result is npos.
  size_t prev_line(size_t p) const {
    size_t b = bol(p);
    return b ? bol(b - 1) : npos;
  }
  // A newline is not blank, so the loop cannot leave the line: for an empty line or one of blanks
  // alone the result is its newline.
  size_t first_nonblank(size_t p) const {
    for (p = bol(p); blank(at(p)); p++) {
    }
    return p;
  }
  size_t line_of(size_t p) {
    // Counting restarts from the top when that is nearer than the cached position: with the cache
    // at 1000, p = 400 counts over 400 bytes from the start instead of 600 backwards. Otherwise
    // the newlines between p and the cache are added or taken off.
    if (p < cache_pos / 2) cache_pos = 0, cache_line = 1;
    if (p >= cache_pos)
      cache_line += buf.count_lines(cache_pos, p);
    else
      cache_line -= buf.count_lines(p, cache_pos);
    cache_pos = p;
    return cache_line;
  }
  // The line of the last byte. For an empty file this gives 1 because of the newline that stands
  // in for it, so callers take no_lines off to get 0.
  size_t line_count() { return line_of(size() - 1); }
  // The start of line n (1 is the first); the last line for n past it.
  size_t line_start(size_t n) {
    size_t p = 0;
    // n counts from 1, so 1 leaves the loop at once with position 0, and 3 steps over two line
    // ends. The break keeps p on the last line when there are fewer lines than asked for.
    while (--n && p < size()) {
      size_t e = eol(p) + 1;
      if (e >= size()) break;
      p = e;
    }
    return p;
  }
  // The text of [from, to) with a NUL after it for as long as the view is used.
  view text(size_t from, size_t to) {
    // span may move the gap, so this is not const, and a view from an earlier call may go stale.
    // Copy the bytes before the next edit or the next call of text().
    const char* p = buf.span(from, to);
    return {p, to - from};
  }
  void copy_out(size_t from, size_t to, byte_string& into) { into.add(text(from, to)); }

  // ----- changes
  void replace(size_t pos, size_t n, view ins) {
    // A new change after an undo drops the records that could have been redone, and their text. If
    // the saved state was among them no undo or redo leads back to it, so saved_at gets a value
    // that history_top will not match and modified() stays true.
    if (history_top < history.size()) {
      undo_text.shorten(history[history_top].text);
      history.shorten(history_top);
      if (saved_at > history_top) saved_at = UINT32_MAX;
    }
    edit_record* last = history_top ? &history[history_top - 1] : nullptr;
    // An insertion that starts where the same command's last insertion ended extends that record:
    // typing "abc" makes one record of three bytes, not three. The saved_at test prevents this
    // right after a write, as the text would change while history_top still equalled saved_at, and
    // the file would look unmodified.
    if (last && saved_at != history_top && last->group == group && !n && !last->removed &&
        last->pos + last->inserted == pos) {
      undo_text.add(ins);
      last->inserted += ins.len;
    } else {
      edit_record& r = history.push();
      // The record and the old bytes have to be stored before apply() overwrites them. In
      // undo_text the removed bytes come first and the inserted ones right after, the order in
      // which undo() takes them apart.
      r = {pos, n, ins.len, undo_text.size(), cursor, group, no_lines, false};
      copy_out(pos, pos + n, undo_text);
      undo_text.add(ins);
      history_top++;
    }
    apply(pos, n, ins);
    // Deleting everything would leave no line for the cursor to stand on, so a lone newline is put
    // in and flagged as standing for nothing. It is recorded in the same group, so one undo takes
    // back both steps; the flag is set after the call because inserting clears it.
    if (!size()) {
      replace(0, 0, "\n");
      no_lines = true;
    }
    history[history_top - 1].empty_after = no_lines;
  }
  void apply(size_t pos, size_t n, view ins) {
    if (ins.len) no_lines = false;
    changes++;
    if (pos < cache_pos) cache_pos = 0, cache_line = 1;
    auto adjust = [&](size_t& m) {
      // A position inside the removed bytes falls back to pos, and one after them moves by the
      // difference. For 5 bytes at 10 replaced by 2, a mark at 12 goes to 10 and one at 20 to 17.
      // A mark at pos itself stays.
      if (m != npos && m > pos) m = m < pos + n ? pos : m - n + ins.len;
    };
    // A line of :g's that the change removes whole is gone.
    for (auto& m : tracked)
      if (m != npos && m >= pos && m < pos + n && eol(m) < pos + n) m = npos;
    // The test on the tracked lines above needs the old text to find their ends, so it must run
    // before this. The marks are numbers only and can be moved afterwards.
    buf.replace(pos, n, ins);
    for (auto& m : marks) adjust(m);
    for (auto& m : tracked) adjust(m);
    // If the change removed the newline before the top line, the shifted offset is now in the
    // middle of a line; bol brings it back to a line start, which layout() relies on. This needs
    // the buffer already changed.
    if (top > pos) top = bol(top < pos + n ? pos : top - n + ins.len), top_skip = 0;
  }
  void insert(size_t pos, view v) { replace(pos, 0, v); }
  void erase(size_t from, size_t to) { replace(from, to - from, {}); }
  // Also becomes false again when undo or redo leads back to the state last written.
  bool modified() const { return history_top != saved_at; }

  void undo(bool again) {
    uint32_t end = again ? history.size() : 0;
    if (history_top == end) {
      say(again ? "Already at newest change" : "Already at oldest change");
      return;
    }
    // Undo looks at the record below history_top, redo at the one on it. All records of that group
    // are then walked, newest first for undo and oldest first for redo, because each position is
    // valid only in the text as it was when its record was made.
    uint32_t g = history[again ? history_top : history_top - 1].group;
    while (history_top != end && history[again ? history_top : history_top - 1].group == g) {
      edit_record& r = history[again ? history_top++ : --history_top];
      // With text 40, 3 bytes removed and 2 inserted, the removed bytes are at 40 to 42 and the
      // inserted ones at 43 and 44. Undo puts the first run back in place of the second, redo the
      // other way round.
      view removed(undo_text.data + r.text, r.removed), inserted(removed.end(), r.inserted);
      if (again) {
        apply(r.pos, r.removed, inserted);
        // apply() clears no_lines whenever it inserts something, so the recorded flag has to be
        // set after it.
        no_lines = r.empty_after;
        cursor = r.pos + r.inserted;
      } else {
        apply(r.pos, r.inserted, removed);
        no_lines = r.empty_before;
        cursor = r.pos;
      }
    }
    clamp();
  }

  // ----- messages and the screen
  void say(const char* fmt, ...) TESSERA_PRINTF(2, 3) {
    va_list ap;
    va_start(ap, fmt);
    // Each message replaces the one before. Nothing is written here: refresh() puts it on the last
    // row the next time the screen is drawn.
    message.clear();
    text_buffer<256> t;
    t.vaddf(fmt, ap);
    message.add(t.str());
    va_end(ap);
  }
  void beep() { out.add('\a'); }
  void flush() {
    full_write(1, out.data, out.len);
    out.clear();
  }
  void clear_screen() {
    out.add("\033[H\033[2J");
    term_row = term_col = 0;
    // The terminal is blank now, and emptying shown says so: the next refresh() draws each row
    // that has text.
    for (auto& r : shown) r.clear();
  }
  void resize() {
    // Cleared before the size is read, so a further change of size sets it again instead of being
    // lost.
    window_changed = 0;
    unsigned w, h;
    get_terminal_size(1, &w, &h);
    for (auto& r : shown) r.release();
    for (auto& r : want) r.release();
    shown.clear();
    want.clear();
    rows = h, cols = w;
    for (unsigned i = 0; i < rows; i++) shown.push(), want.push();
    clear_screen();
  }
  unsigned text_rows() const { return rows - 1; }
  unsigned number_width() const { return options[opt_number] && cols > 16 ? 8 : 0; }  // none on a narrow screen
  // The cells of byte c at column col.
  unsigned cells(unsigned char c, size_t col, char* into) const {
    if (c == '\t' && !options[opt_list]) {
      // A tab reaches to the next multiple of the tab stop: at column 5 with stops of 8 it takes 3
      // cells. The option is limited to 32, so the 40-byte buffers the callers pass are large
      // enough.
      unsigned n = (unsigned)(options[opt_tabstop] - col % options[opt_tabstop]);
      memset(into, ' ', n);
      return n;
    }
    if (c < 0x20 || c == 0x7f) {
      // Flipping bit 0x40 gives the usual caret form: byte 1 shows as ^A and 0x7f as ^?.
      into[0] = '^', into[1] = (char)(c ^ 0x40);
      return 2;
    }
    if (c >= 0x80) return (unsigned)snprintf(into, 8, "\\x%02x", c);
    into[0] = (char)c;
    return 1;
  }
  // Walks the line that starts at `line` up to position `to` or to the
  // character whose cells cover column `goal`, whichever comes first,
  // giving where it stopped and the column there. It goes on from the last
  // walk kept in memo when that is on the same unchanged line and not past
  // the goal, or back from it over plain characters: moving along a line
  // of a gigabyte costs the way moved. (The cursor and the top of the
  // screen keep a memo each.)
  struct walk_memo {
    size_t line = npos, pos = 0, col = 0;
    unsigned long changes = 0;
    unsigned layout = 0;
  } cursor_memo, top_memo;
  void walk(walk_memo& memo, size_t line, size_t to, size_t goal, size_t& pos, size_t& col) {
    size_t ts = options[opt_tabstop];
    bool list = options[opt_list];
    // Packs the options that decide cell widths into one number, so a memo taken under another tab
    // stop or list setting is not used. Tab stops are at most 32 and stay clear of bit 8.
    unsigned layout = (unsigned)ts | (unsigned)list << 8;
    pos = line, col = 0;
    if (memo.line == line && memo.changes == changes && memo.layout == layout) {
      if (memo.pos <= to && memo.col <= goal) {
        pos = memo.pos, col = memo.col;
      } else if (goal == SIZE_MAX && to < memo.pos) {
        // Going back, the widths of tabs depend on columns not known yet, so the shortcut holds
        // only if each byte between is printable ASCII, one cell wide: then the column is the
        // memo's less the distance. Anything else leaves pos at the line's start and walks from
        // there.
        size_t q = to;
        while (q < memo.pos && (unsigned char)(at(q) - 0x20) < 0x5f) q++;
        if (q == memo.pos) pos = to, col = memo.col - (memo.pos - to);
      }
    }
    while (pos < to) {
      // Goes through the text in pieces that do not cross the gap, so the inner loop can read
      // bytes through a plain pointer.
      size_t end = pos < buf.gap && to > buf.gap ? buf.gap : to;
      const unsigned char* s = (const unsigned char*)buf.data + pos + (pos < buf.gap ? 0 : buf.gap_end - buf.gap);
      for (size_t i = 0; i < end - pos; i++) {
        unsigned char c = s[i];
        // These widths must agree with what cells() produces: 1 for printable, up to the next stop
        // for a tab, 2 for caret forms, 4 for \xNN. If they differed, the cursor would be drawn
        // away from its character.
        size_t w = c >= 0x20 && c < 0x7f ? 1 : c == '\t' && !list ? ts - col % ts : c < 0x80 ? 2 : 4;
        // Stops before the character that reaches over the goal: for goal 5 and a tab at column 0
        // with stops of 8, the answer is the tab itself, at column 0. A goal of SIZE_MAX turns
        // this test off.
        if (col + w > goal) {
          pos += i;
          memo = {line, pos, col, changes, layout};
          return;
        }
        col += w;
      }
      pos = end;
    }
    memo = {line, pos, col, changes, layout};
  }
  size_t column_of(size_t p) {
    size_t pos, col;
    walk(cursor_memo, bol(p), p, SIZE_MAX, pos, col);
    return col;
  }
  // The position on p's line whose cells cover column col (the line's end if shorter).
  size_t at_column(size_t p, size_t col) {
    size_t pos, c;
    // want_col may be SIZE_MAX after "$"; the walk then runs to the line's end, and clamp() later
    // steps back onto the last character.
    walk(cursor_memo, bol(p), eol(p), col, pos, c);
    return pos;
  }
  // The rows line p takes on the screen, counted up to limit.
  size_t line_rows(size_t p, size_t limit) const {
    char cell[40];
    size_t width = cols - number_width(), col = 0, e = eol(p);
    for (; p < e && col / width < limit; p++) col += cells((unsigned char)at(p), col, cell);
    if (options[opt_list]) col++;
    // Rounds up: 81 cells on 80 columns take 2 rows. A line without cells still takes one row.
    return col ? (col + width - 1) / width : 1;
  }

  // Lays the text out from top into want; notes where the cursor is.
  void layout() {
    cursor_seen = false;
    size_t width = cols - number_width(), p = top, row = 0;
    unsigned tr = text_rows();
    char cell[40];
    bool first = true;
    for (auto& r : want) r.clear();
    size_t line = options[opt_number] ? line_of(top) : 0;
    while (row < tr) {
      if (p >= size()) {
        want[(uint32_t)row++].add('~');
        continue;
      }
      size_t skip = first ? top_skip : 0;
      // Lines below the first are drawn whole or not at all; rows left for a line that does not
      // fit show "@". Asking line_rows for one row more than remains is enough to know, without
      // measuring a huge line to its end.
      if (!first && line_rows(p, tr - row + 1) > tr - row) {
        while (row < tr) want[(uint32_t)row++].add('@');
        break;
      }
      first = false;
      size_t e = eol(p), col = 0, r0 = row;  // r0: the row of the line's first cells
      auto row_of = [&](size_t c) { return r0 + c / width - skip; };
      auto put = [&](const char* s, unsigned n) {
        for (unsigned i = 0; i < n; i++, col++) {
          if (col / width < skip) continue;
          size_t r = row_of(col);
          if (r >= tr) return;
          // The first row of a line has its number in front; each further row gets the same width
          // in blanks, so the text stays aligned and the cursor column can add number_width() on
          // every row.
          if (col % width == 0 && col && number_width()) want[(uint32_t)r].addf("%*s", (int)number_width(), "");
          want[(uint32_t)r].add(s[i]);
        }
      };
      if (number_width() && !skip) want[(uint32_t)r0].addf("%6zu  ", line);
      size_t i = p;
      // The walk stops at the character covering the first visible column, which may begin on the
      // row above, as a tab or \xNN can; put() drops the cells that fall on rows scrolled off.
      if (skip) walk(top_memo, p, e, skip * width, i, col);  // the rows scrolled off are not laid out
      for (;; i++) {
        bool here = i == cursor;
        unsigned n = i < e ? cells((unsigned char)at(i), col, cell) : options[opt_list] ? (cell[0] = '$', 1) : 0;
        // On the newline of a line with text the cursor is shown only while inserting; in command
        // mode it belongs on a character. On an empty line the newline is the one place it can be.
        if (here && (i < e || current != mode::command || i == p)) {
          // In command mode the cursor on a tab is drawn on the tab's last cell, while inserting
          // on its first, where new text would appear.
          size_t c = col + (n && current == mode::command && at(i) == '\t' && !options[opt_list] ? n - 1 : 0);
          if (c / width >= skip && row_of(c) < tr) {
            cursor_seen = true;
            cursor_row = (unsigned)row_of(c);
            cursor_col = (unsigned)(c % width + number_width());
          }
        }
        put(cell, n);
        if (i >= e || row_of(col) >= tr) break;  // the rest is below the screen
      }
      size_t used = col ? (col + width - 1) / width : 1;
      // When text fills a row exactly and the cursor is behind it in insert mode, the cursor needs
      // a cell on the next row: with 80 columns and 80 cells the line takes 2 rows.
      if (col && col % width == 0 && cursor == e && current != mode::command) used++;
      row = r0 + (used > skip ? used - skip : 1);
      if (row <= tr && i >= e) bottom = e + 1;
      p = e + 1;
      line++;
    }
    if (row > tr && bottom <= top) bottom = eol(top) + 1;
  }
  // Moves top so that the cursor is on the screen.
  void scroll_to_cursor() {
    // Each round lays the screen out and, if the cursor is not on it, picks another top and tries
    // again. The limit keeps a very small screen from looping for ever.
    for (int tries = 0; tries < 3; tries++) {
      layout();
      if (cursor_seen) return;
      size_t tr = text_rows(), line = bol(cursor);
      if (cursor < top) {
        // Back by less than a screen scrolls; further centres.
        size_t lines = 0;
        // Counts lines, not rows, and gives up at a screen's worth, so a jump back over a large
        // file does not step through all of it.
        for (size_t q = top; q != npos && q > line && lines < tr; q = prev_line(q)) lines++;
        top = line, top_skip = 0;
        if (lines >= tr) place_line(tr / 2 + 1);
        continue;
      }
      size_t lines = 0;
      for (size_t q = bottom; q < line && lines < tr; q = eol(q) + 1) lines++;
      // Going down by less than a screen puts the cursor on the last text row, so the text scrolls
      // by the least needed; further away it is placed near the middle.
      place_line(lines < tr ? tr : tr / 2 + 1);
    }
  }
  // Puts the cursor's row on screen row `rows_above` - 1 (counted from 1).
  void place_line(size_t rows_above) {
    size_t line = bol(cursor), width = cols - number_width();
    // Rows of the cursor's own line down to the one it is on. If these alone reach the wanted row,
    // the line's first rows are scrolled off: with 30 used and row 23 wanted, top_skip is 7.
    size_t used = column_of(cursor) / width + 1;
    if (used >= rows_above) {
      top = line, top_skip = used - rows_above;
      return;
    }
    // A line as long as the screen starts at the top; near the end, the
    // last line goes to the bottom: no rows of ~.
    size_t below = line_rows(line, text_rows()) - used;
    if (below + used >= text_rows()) {
      top = line, top_skip = 0;
      return;
    }
    for (size_t q = next_line(line); q != npos && below < text_rows(); q = next_line(q)) below += line_rows(q, text_rows());
    // When the text ends before the screen does, the cursor is placed lower to fill it. With 23
    // text rows, 4 rows below the cursor and row 12 wanted, row 19 is used.
    if (below + rows_above < text_rows()) rows_above = text_rows() - below;
    size_t q;
    // Takes in whole lines above as long as they fit over the cursor's row; one that does not fit
    // stays out, so the cursor may end up somewhat higher than asked.
    while ((q = prev_line(line)) != npos) {
      size_t r = line_rows(q, rows_above);
      if (used + r > rows_above) break;
      used += r;
      line = q;
    }
    top = line, top_skip = 0;
  }
  void refresh() {
    if (window_changed) resize();
    scroll_to_cursor();
    byte_string& status = want[rows - 1];
    status.clear();
    if (command_prompt) {
      status.add(command_prompt).add(command_line.str());
    } else {
      status.add(message.str());
    }
    // The last column of the message row stays free, as the cursor may have to stand behind the
    // text and writing the final cell could make the terminal scroll.
    if (status.len >= cols) status.shorten(cols - 1);
    // Must come before the comparison of rows: it updates shown to what scrolling left on the
    // terminal, and only what still differs is drawn.
    scroll_rows();
    for (unsigned r = 0; r < rows; r++) {
      byte_string &w = want[r], &s = shown[r];
      if (w.str().equals(s.str())) continue;
      // Finds the common start of both rows, so only the cells from the first difference on are
      // sent. The end of the row is erased only if the old text was longer.
      size_t i = 0;
      while (i < w.len && i < s.len && w.data[i] == s.data[i]) i++;
      move_to(r, (unsigned)i);
      out.add(w.str().skip(i));
      if (w.len < s.len) out.add("\033[K");
      term_col = (unsigned)w.len;
      if (term_col >= cols) term_row = UINT_MAX;  // the terminal may wrap or not
      s.clear();
      s.add(w.str());
    }
    if (command_prompt)
      move_to(rows - 1, (unsigned)status.len);
    else
      move_to(cursor_row, cursor_col);
    flush();
  }
  // Moves the terminal's cursor by the shortest sequence that does it.
  void move_to(unsigned r, unsigned c) {
    if (r == term_row && c == term_col) return;
    text_buffer<24> best, other;
    // The absolute form works from any position, also when the terminal's cursor is not known, so
    // it is the starting candidate; a relative one replaces it only when strictly shorter.
    best.addf("\033[%u;%uH", r + 1, c + 1);
    auto consider = [&] {
      if (other.size() < best.size()) best.clear(), best.add(other.str());
      other.clear();
    };
    if (r == term_row) {
      if (c == 0) other.add('\r'), consider();
      if (c < term_col) {
        // One backspace is one byte, while ESC [ n D takes at least four, so up to three steps
        // back use backspaces.
        if (term_col - c <= 3) {
          for (unsigned i = c; i < term_col; i++) other.add('\b');
        } else {
          other.addf("\033[%uD", term_col - c);
        }
      } else if (c <= shown[r].len && c - term_col <= 4) {
        // The cells on the way, written again.
        other.add(shown[r].str().skip(term_col).first(c - term_col));
      } else {
        other.addf("\033[%uC", c - term_col);
      }
      consider();
    } else if (term_row != UINT_MAX && c == term_col) {
      // A bare newline keeps the column, because set_terminal() turns output processing off; with
      // it on, the cursor would be taken to column 0.
      if (r == term_row + 1) other.add('\n');
      else other.addf("\033[%u%c", r > term_row ? r - term_row : term_row - r, r > term_row ? 'B' : 'A');
      consider();
    } else if (term_row != UINT_MAX && r == term_row + 1 && c == 0) {
      other.add("\r\n");
      consider();
    }
    out.add(best.str());
    term_row = r, term_col = c;
  }
  // When the text moved up or down by some rows, scrolls the text rows of
  // the terminal by as many, so that only the rows that came in are drawn.
  void scroll_rows() {
    unsigned tr = text_rows(), best = 0;
    int by = 0;
    // Counts the rows that would already be right if the screen moved by d: wanted row r is
    // compared with shown row r + d, so a positive d means that the text moves up. Empty rows do
    // not count, as they match anywhere and cost nothing.
    auto same = [&](int d) {
      unsigned n = 0;
      for (unsigned r = 0; r < tr; r++) {
        int from = (int)r + d;
        if (from >= 0 && from < (int)tr && shown[(uint32_t)from].len && want[r].str().equals(shown[(uint32_t)from].str())) n++;
      }
      return n;
    };
    unsigned now = same(0);
    for (int d = 1 - (int)tr; d < (int)tr; d++)
      if (d && same(d) > best) best = same(d), by = d;
    // The scroll sequences cost bytes too, so the move must put at least three more rows in place
    // than leaving the screen as it is.
    if (best <= now + 2) return;
    // The scrolling region covers the text rows only, which keeps the message row where it is.
    // Setting it also moves the terminal's cursor, hence the unknown position next.
    out.addf("\033[1;%ur", tr);
    term_row = UINT_MAX;
    if (by > 0) {
      // A newline on the last row of the region scrolls it up by one, and ESC M on the first row
      // scrolls it down by one, so the cursor has to be put there first.
      move_to(tr - 1, 0);
      for (int i = 0; i < by; i++) out.add('\n');
      for (unsigned r = 0; r < tr; r++) {
        shown[r].clear();
        if (r + (unsigned)by < tr) shown[r].add(shown[r + (unsigned)by].str());
      }
    } else {
      move_to(0, 0);
      for (int i = 0; i < -by; i++) out.add("\033M");
      // Runs from the bottom up because each row copies from one above it; going down would read
      // rows already overwritten. The loop for scrolling up runs the other way for the same
      // reason.
      for (unsigned r = tr; r-- > 0;) {
        shown[r].clear();
        if (r >= (unsigned)-by) shown[r].add(shown[r + (unsigned)by].str());
      }
    }
    // Leaving the scrolling region puts the cursor home.
    out.add("\033[r");
    term_row = term_col = 0;
  }

  // ----- keys
  void set_terminal(bool raw) {
    if (!raw) {
      tcsetattr(0, TCSANOW, &saved_modes);
      return;
    }
    struct termios t = saved_modes;
    // Without ISIG, Ctrl-C and Ctrl-Z arrive as keys instead of signals; command() handles Ctrl-Z
    // itself. Without ICRNL below, Enter arrives as a carriage return, which is why the key
    // handling tests for both '\r' and '\n'.
    t.c_lflag &= ~(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    t.c_iflag &= ~(IXON | ICRNL | INLCR);
    t.c_oflag &= ~OPOST;  // a newline moves down only
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &t);
  }
  int terminal_key() {
    for (;;) {
      int k = read_key(0, pending);
      // The end of the input is treated like a hangup: no more keys can come, so unsaved text is
      // put into a recovery file before leaving.
      if (hung_up || k == key_eof) save_and_leave();
      if (k != key_signal) return k;
      if (window_changed) refresh();
    }
  }
  // Makes keys the next ones read.
  void unread(view keys) {
    // The given keys go in front of those still queued, not behind, so an alias expanded in the
    // middle of a "." replay is read before the rest of that replay.
    growable_array<int> rest;
    for (char c : keys) rest.push(c);
    for (uint32_t i = queue_pos; i < queue.size(); i++) rest.push(queue[i]);
    queue.release();
    queue = rest;
    queue_pos = 0;
  }
  int key() {
    int k;
    if (queue_pos < queue.size()) {
      k = queue[queue_pos++];
    } else {
      queue.clear();
      queue_pos = 0;
      // Keys already typed are taken before the screen is drawn again.
      struct pollfd typed = {0, POLLIN, 0};
      // A paste or fast typing is worked off without drawing in between. pending may hold bytes
      // already taken from the terminal, which poll cannot see, so it is asked first.
      if (!pending.count && poll(&typed, 1, 0) <= 0) refresh();
      k = terminal_key();
    }
    // Keys from the queue are logged as well as typed ones, so a command replayed by "." can be
    // repeated again.
    if (recording) keylog.push(k);
    return k;
  }
  // The terminal went away: the buffer goes to a recovery file.
  [[noreturn]] void save_and_leave() {
    int status = 0;
    if (modified()) {
      char name[PATH_MAX];
      // The recovery file is made beside the edited one, or in /tmp when that is not possible.
      // mkstemp gives it a new name, so an earlier recovery file is not overwritten.
      snprintf(name, sizeof name, "%s.recover.XXXXXX", file_name ? file_name : "vi");
      int fd = mkstemp(name);
      if (fd < 0) {
        snprintf(name, sizeof name, "/tmp/vi.recover.XXXXXX");
        fd = mkstemp(name);
      }
      // The exit status is nonzero when the unsaved text could not be stored, and the close is
      // checked too, as a write error may only show there.
      status = fd < 0 || !write_out(fd, 0, size(), true) || close(fd) != 0;
    }
    set_terminal(false);
    _exit(status);
  }

  // ----- files
  bool write_out(int fd, size_t from, size_t to, bool whole) {
    if (no_lines && whole) return true;
    // Leaves out the newline that reading added. This applies only to the whole buffer: a range is
    // written as complete lines.
    if (whole && missing_newline) to--;
    for (size_t p = from; p < to;) {
      // Cuts at the gap, so each piece already lies in one run and span() need not move anything:
      // at most two writes, whatever the size of the file.
      size_t part = p < buf.gap ? (to < buf.gap ? to : buf.gap) - p : to - p;
      if (full_write(fd, buf.span(p, p + part), part) != (ssize_t)part) return false;
      p += part;
    }
    return true;
  }
  // Reads path into the buffer at pos as whole lines; false (with a
  // message) if it cannot be read. A missing file is empty.
  bool read_file(const char* path, size_t pos, bool* fresh) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before fstat could tell that it
    // is not a regular file. The flag is taken off again further down, before reading.
    int fd = open(path, O_RDONLY | O_NONBLOCK);
    struct stat st;
    if (fd < 0) {
      // A non-null fresh means that the whole buffer is being loaded; it is set for a missing
      // file, which then counts as success. For :r, with a null fresh, a missing file is an error.
      if (errno == ENOENT && fresh) return *fresh = true;
      say("\"%s\" %s", path, strerror(errno));
      return false;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      say("\"%s\" %s", path, S_ISDIR(st.st_mode) ? "is a directory" : "is not a regular file");
      close(fd);
      return false;
    }
    fcntl(fd, F_SETFL, 0);
    byte_string all;
    // One byte more than the file's size lets the first read take it all in one go; later reads
    // are smaller as they normally only find the end.
    size_t chunk = (size_t)st.st_size + 1 > 65536 ? (size_t)st.st_size + 1 : 65536;
    ssize_t n;
    while ((n = safe_read(fd, all.reserve(chunk), chunk)) > 0) all.extend((size_t)n), chunk = 65536;
    close(fd);
    if (n < 0) {
      say("\"%s\" read error: %s", path, strerror(errno));
      all.release();
      return false;
    }
    bool unended = all.len && all.data[all.len - 1] != '\n';
    if (unended) all.add('\n');
    if (fresh) {
      // A whole new buffer: the bytes read become it, with a gap after them.
      free(buf.data);
      size_t len = all.len;
      buf.data = all.take();
      // Set up with no gap and the text taking all of the capacity; make_room() then opens a gap
      // at the end.
      buf.cap = buf.gap_end = len;
      buf.gap = len;
      buf.make_room(len / 16 + 4096);
      missing_newline = unended;
      if (!len) {
        buf.replace(0, 0, "\n");
        no_lines = true;
      }
      say("\"%s\" %zu lines, %lld bytes", path, line_count() - no_lines, (long long)st.st_size);
      return true;
    }
    // For :r the text goes in through replace(), so it can be undone; it already ends in a
    // newline, which keeps the line after it separate.
    insert(pos, all.str());
    say("\"%s\" %zu lines, %zu bytes", path, buf.count_lines(pos, pos + all.len), all.len - unended);
    all.release();
    return true;
  }
  void load(const char* path) {
    // path may not be file_name itself, since that is freed before path is copied. The ex command
    // :e passes a copy for this reason.
    free(file_name);
    file_name = path ? xstrdup(path) : nullptr;
    free(buf.data);
    buf = {};
    history.clear();
    undo_text.clear();
    history_top = saved_at = 0;
    cursor = top = top_skip = 0;
    cache_pos = 0, cache_line = 1;
    no_lines = missing_newline = readonly = false;
    for (auto& m : marks) m = npos;
    bool fresh = false;
    // Without a name, after a failed read and for a new file, the buffer still gets its one
    // newline, flagged as standing for an empty text.
    if (!path || !read_file(path, 0, &fresh) || fresh) {
      if (!buf.data) buf.replace(0, 0, "\n");
      no_lines = true;
      if (fresh) say("\"%s\" [New file]", path);
    }
    // A missing file is not read-only: it may be created on writing. The note is appended to the
    // message of read_file(), so it has to come after the read.
    if (path && access(path, W_OK) != 0 && errno != ENOENT) {
      readonly = true;
      message.add(" [Read only]");
    }
  }
  // Writes [from, to) to path: whole lines into a temporary file beside
  // it, renamed over it with its mode, so a failed write leaves the old
  // file as it was. Files that are not regular (a device) are written in place.
  bool write_file(const char* path, size_t from, size_t to, bool force) {
    bool whole = from == 0 && to == size();
    // The name is compared as text. Writing to any other existing file needs "!", and so does a
    // read-only file of one's own.
    bool own = file_name && strcmp(path, file_name) == 0;
    if (own && readonly && !force) {
      say("\"%s\" is read-only (use :w! to override)", path);
      return false;
    }
    char real[PATH_MAX];
    struct stat st;
    bool exists = stat(path, &st) == 0;
    if (exists && !own && !force) {
      say("\"%s\" exists (use :w! to overwrite)", path);
      return false;
    }
    // Follows symbolic links to the actual file; renaming over the given name would replace the
    // link instead of what it points to. If there is no such file yet, the name is used as it
    // stands.
    if (!realpath(path, real)) snprintf(real, sizeof real, "%s", path);
    int fd = -1;
    char temp[PATH_MAX + 16];
    temp[0] = 0;
    if (!exists || S_ISREG(st.st_mode)) {
      snprintf(temp, sizeof temp, "%s.XXXXXX", real);
      fd = mkstemp(temp);
      if (fd < 0) {
        say("\"%s\" %s", temp, strerror(errno));
        return false;
      }
      // mkstemp creates the file with mode 0600, so the old file's mode is copied, or a new file
      // gets what open would have given it under the umask.
      fchmod(fd, exists ? st.st_mode & 07777 : 0666 & ~umask_now());
      // If the owner cannot be kept, the set-user-id, set-group-id and sticky bits are dropped: a
      // set-user-id program must not turn into one of another owner.
      if (exists && fchown(fd, st.st_uid, st.st_gid) != 0) fchmod(fd, st.st_mode & 0777);
    } else if ((fd = open(real, O_WRONLY | O_TRUNC)) < 0) {
      say("\"%s\" %s", path, strerror(errno));
      return false;
    }
    // The data must be on disk before the rename, or a crash could leave the name pointing at an
    // incomplete file and the old contents gone.
    bool ok = write_out(fd, from, to, whole) && (!temp[0] || fsync(fd) == 0);
    int error = errno;
    // close comes first in the expression so that it runs even after a failed write. errno was
    // saved above, as close and unlink may overwrite it.
    ok = close(fd) == 0 && ok;
    if (ok && temp[0] && rename(temp, real) != 0) ok = false, error = errno;
    if (!ok) {
      if (temp[0]) unlink(temp);
      say("\"%s\" not written: %s", path, strerror(error));
      return false;
    }
    size_t bytes = to - from - (whole && missing_newline) - (whole && no_lines);
    say("\"%s\" %zu lines, %zu bytes written", path, no_lines && whole ? 0 : buf.count_lines(from, to), bytes);
    // Only a complete write to the buffer's own file makes it unmodified; writing a range or to
    // another name leaves the changes unsaved.
    if (own && whole) saved_at = history_top;
    return true;
  }
  static mode_t umask_now() {
    // The umask can be read only by setting it, so it is set to 0 for a moment and put back at
    // once.
    mode_t m = umask(0);
    umask(m);
    return m;
  }

  // ----- the command line at the bottom
  // Reads a line after prompt; false when given up with ESC or a
  // backspace over nothing.
  bool read_command_line(const char* prompt) {
    command_line.clear();
    // While the prompt is set, refresh() shows it with the typed text on the last row and puts the
    // cursor there. It must be cleared on each way out, or the row would stay taken.
    command_prompt = prompt;
    bool ok = false;
    for (;;) {
      int k = key();
      if (k == '\r' || k == '\n') {
        ok = true;
        break;
      }
      if (k == 0x1b || k == ctrl('C')) break;
      if (k == 0x7f || k == ctrl('H')) {
        if (!command_line.len) break;
        command_line.shorten(command_line.len - 1);
      } else if (k == ctrl('U')) {
        command_line.clear();
      } else if (k == ctrl('V')) {
        command_line.add((char)key());
      } else if (k >= 0) {
        command_line.add((char)k);
      }
    }
    command_prompt = nullptr;
    message.clear();
    return ok;
  }

  // ----- cursor
  // In command mode the cursor sits on a character, not on the newline
  // of a line that has some.
  void clamp() {
    if (cursor >= size()) cursor = size() - 1;
    // In "abc\n" a cursor on the newline at 3 goes back to 2; on an empty line it stays on the
    // newline, as there is nothing else.
    if (at(cursor) == '\n' && cursor > bol(cursor)) cursor--;
  }
  void set_mark(int name, size_t p) {
    if (name == '\'' || name == '`') name = 'z' + 1;
    if (name >= 'a' && name <= 'z' + 1) marks[name - 'a'] = p;
  }
  void jumped(size_t from) { set_mark('\'', from); }

  // ----- search
  bool compile(view source) {
    // An empty pattern means the last one. It is still compiled anew, because ignorecase may have
    // changed since; set_options() passes an empty source for just that.
    if (source.len) {
      pattern_text.clear();
      pattern_text.add(source);
    } else if (!pattern.compiled) {
      say("No previous regular expression");
      return false;
    }
    pattern.release();
    text_buffer<128> why;
    if (!pattern.compile(pattern_text.c_str(), options[opt_ignorecase] ? REG_ICASE : 0, &why)) {
      say("%s", why.c_str());
      return false;
    }
    return true;
  }
  // Matches the pattern in p's line from offset `from`; the match in m.
  bool match_line(size_t p, size_t from, regmatch_t* m, size_t n) {
    size_t b = bol(p), e = eol(p);
    // The line is brought into one piece with its newline, which is overwritten by a NUL for the
    // search and restored afterwards. Nothing may return in between, or two lines would be lost to
    // each other. Offsets in m count from the line's start, also when `from` is not 0.
    char* s = (char*)buf.span(b, e + 1);
    s[e - b] = 0;
    bool found = pattern.search({s, e - b}, from, m, n);
    s[e - b] = '\n';
    return found;
  }
  // The next match after p (before it, backward); npos when there is none.
  size_t find_match(size_t p, bool backward) {
    regmatch_t m[1];
    size_t line = bol(p), start = line;
    bool wrapped = false;
    for (;;) {
      if (!backward) {
        // Forward, the search starts one character behind p, so a match at the cursor is not found
        // again; on later lines it starts at column 0.
        size_t from = line == start && !wrapped ? p - line + 1 : 0;
        if (from <= eol(line) - line && match_line(line, from, m, 1)) {
          size_t hit = line + (size_t)m[0].rm_so;
          if (wrapped && line == start && hit > p) return npos;
          return hit;
        }
        size_t next = next_line(line);
        if (wrapped && line == start) return npos;
        if (next == npos) {
          if (!options[opt_wrapscan]) return npos;
          next = 0, wrapped = true;
        }
        line = next;
        if (wrapped && line == start) {
          // Having gone all the way round, the starting line is searched from its first column, so
          // the only match in the text is found again even if the cursor is on it.
          if (match_line(line, 0, m, 1)) return line + (size_t)m[0].rm_so;
          return npos;
        }
      } else {
        // The last match in the line before limit.
        size_t limit = line == start && !wrapped ? p - line : npos, best = npos, from = 0;
        while (from <= eol(line) - line && match_line(line, from, m, 1) && (size_t)m[0].rm_so < limit) {
          best = (size_t)m[0].rm_so;
          from = best + 1;
        }
        if (best != npos) return line + best;
        if (wrapped && line == start) return npos;
        size_t prev = prev_line(line);
        if (prev == npos) {
          if (!options[opt_wrapscan]) return npos;
          prev = bol(size() - 1), wrapped = true;
        }
        line = prev;
      }
    }
  }
  bool search_motion(motion& m, bool backward, size_t count) {
    size_t p = cursor;
    while (count--) {
      p = find_match(p, backward);
      if (p == npos) {
        say("Pattern not found: %s", pattern_text.c_str());
        return false;
      }
    }
    m.to = p;
    return true;
  }

  // ----- moves
  int klass(size_t p, bool big) const {
    char c = at(p);
    if (space(c)) return 0;
    // Class 0 is white space, 1 a word, 2 punctuation; big joins the last two. In "foo.bar" w
    // stops at the dot, while W goes past all of it.
    return big || word_char((unsigned char)c) ? 1 : 2;
  }
  bool empty_line(size_t p) const { return at(p) == '\n' && (p == 0 || at(p - 1) == '\n'); }
  size_t word_forward(size_t p, bool big) const {
    size_t end = size() - 1;
    int k = klass(p, big);
    // Passes the rest of the current run, then the white space after it, but stops at an empty
    // line, which counts as a word. A start on an empty line first has to step off it, or it would
    // stay there.
    if (k)
      while (p < end && klass(p, big) == k) p++;
    else if (empty_line(p) && p < end)
      p++;
    while (p < end && klass(p, big) == 0 && !empty_line(p)) p++;
    return p;
  }
  size_t word_end(size_t p, bool big) const {
    size_t end = size() - 1;
    // The step comes first, so that a cursor already on a word's end goes on to the end of the
    // next word.
    if (p < end) p++;
    while (p < end && klass(p, big) == 0) p++;
    int k = klass(p, big);
    while (p < end && k && klass(p + 1, big) == k) p++;
    return p;
  }
  size_t word_back(size_t p, bool big) const {
    if (p) p--;
    while (p && klass(p, big) == 0 && !empty_line(p)) p--;
    int k = klass(p, big);
    while (p && k && klass(p - 1, big) == k) p--;
    return p;
  }
  size_t paragraph(size_t p, bool forward, size_t count) const {
    while (count--) {
      size_t q = p;
      // Over empty lines, then to the next empty line (or the end).
      if (forward) {
        while (q < size() - 1 && empty_line(q)) q++;
        while (q < size() - 1 && !empty_line(q)) q = eol(q) + 1 < size() ? eol(q) + 1 : size() - 1;
      } else {
        q = bol(q);
        while (q && empty_line(q)) q = prev_line(q);
        while (q && !empty_line(q)) q = prev_line(q);
      }
      p = q;
    }
    return p;
  }
  // A sentence starts after . ! or ? (and closing brackets or quotes)
  // followed by a line end or two blanks, and at a paragraph's first word.
  bool sentence_start(size_t p) const {
    if (p == 0) return true;
    // A sentence's first character has white space before it and none at itself. The other place
    // accepted here is the first of a run of empty lines.
    if (space(at(p)) || !space(at(p - 1))) return empty_line(p) && !empty_line(p - 1);
    size_t q = p - 1;
    while (q && blank(at(q))) q--;
    if (at(q) == '\n' && (q == 0 || at(q - 1) == '\n')) return true;
    // True when a line end or at least two blanks follow: with the dot at 1 and p at 4 there are
    // two blanks and 3 < 4, while p at 3 has only one and fails.
    bool ended = at(q) == '\n' || q + 2 < p;
    while (q && strchr(")]\"'\n", at(q))) q--;
    return ended && strchr(".!?", at(q));
  }
  size_t sentence(size_t p, bool forward, size_t count) const {
    while (count--) {
      do forward ? p++ : p--;
      while ((forward ? p < size() - 1 : p > 0) && !sentence_start(p));
    }
    return p;
  }
  bool match_bracket(size_t& p) {
    static constexpr char pairs[] = "()[]{}";
    size_t e = eol(p), q = p;
    while (q < e && !strchr(pairs, at(q))) q++;
    if (q >= e) return false;
    char open = at(q);
    // Openers have even places in pairs and are followed by their partner, so they search forward;
    // closers have odd ones and search back. For "]" at 3 the direction is -1 and the partner is
    // "[" at 2.
    int index = (int)(strchr(pairs, open) - pairs), dir = index % 2 ? -1 : 1;
    char other = pairs[index + dir];
    size_t depth = 0;
    for (;;) {
      char c = at(q);
      // Only brackets of the same kind are counted. The starting bracket makes the depth 1, and
      // the partner that brings it back to 0 is the match. p is left alone when there is none.
      if (c == open) depth++;
      if (c == other && --depth == 0) break;
      if (dir < 0 ? q == 0 : q + 1 >= size()) return false;
      q += (size_t)dir;
    }
    p = q;
    return true;
  }
  size_t screen_line(size_t n, bool from_bottom) {
    size_t p = top, last = top;
    // Uses top and bottom as the last layout() left them. The count stops at the first or last
    // line on the screen, so 99H goes to the last one.
    for (size_t q = top; q < bottom && q != npos; q = next_line(q)) last = q;
    if (from_bottom) {
      p = last;
      while (--n && p > top) p = prev_line(p);
    } else {
      while (--n && p < last) p = next_line(p);
    }
    return p;
  }
  // Finds `what` on the line in the direction of f/t (F/T backward).
  bool find_on_line(int kind, int c, size_t count, size_t& p, bool repeat) {
    size_t b = bol(p), e = eol(p), q = p;
    bool back = kind == 'F' || kind == 'T', till = kind == 't' || kind == 'T';
    while (count--) {
      size_t start = q;
      // A repeated t/T that would stay in place skips the character next to it.
      if (repeat && till && count == 0 && start == p) {
        // After "tx" the cursor stands right before an x, and ";" would find that same x. In
        // "abxcx" from 0, tx goes to 1; the repeat starts at 2, finds the x at 4 and stops at 3.
        if (back ? q > b : q + 1 < e) q += back ? -1 : 1;
      }
      for (;;) {
        if (back ? q <= b : q + 1 >= e) return false;
        q += back ? -1 : 1;
        if ((unsigned char)at(q) == c) break;
      }
    }
    p = till ? q + (back ? 1 : -1) : q;
    return true;
  }

  // A move for key k (count given or 0); false if it cannot be made.
  bool move(int k, size_t count, bool has_count, motion& m, int op) {
    // op is the waiting operator or 0. Several moves depend on it, as an operator may reach the
    // end of a line where a bare cursor may not. The caller moves the cursor; only the target is
    // returned, in m.
    size_t n = count ? count : 1, p = cursor;
    m = {p};
    switch (k) {
      case 'h': case key_left: case ctrl('H'): case 0x7f:
        if (p == bol(p)) return false;
        m.to = p > bol(p) + n ? p - n : bol(p);
        return true;
      case 'l': case key_right: case ' ': {
        size_t e = eol(p);
        if (p + 1 >= e && !op) return false;
        // Under an operator the target may be the newline, so that "dl" on the last character
        // removes it; without one the cursor stops on the last character.
        m.to = p + n < e ? p + n : op ? e : e - 1;
        return true;
      }
      case 'j': case key_down: case ctrl('N'): case ctrl('J'): case '+': case '\r': case '_':
        // "_" counts the current line, so 3_ goes down two; this is how dd, yy and the like get
        // their lines.
        if (k == '_') n--;
        for (; n; n--) {
          size_t q = next_line(p);
          // Running out of lines is a failure only if no step could be made: 5j two lines above
          // the end goes down two. "_" always succeeds, for its first line is the current one.
          if (q == npos) return (k == '_' || p != cursor) && (m.to = p, m.linewise = true);
          p = q;
        }
        m.to = strchr("+\r_", k) ? first_nonblank(p) : at_column(p, want_col);
        m.linewise = true;
        return true;
      case 'k': case key_up: case ctrl('P'): case '-':
        for (; n; n--) {
          size_t q = prev_line(p);
          if (q == npos) return p != cursor && (m.to = p, m.linewise = true);
          p = q;
        }
        m.to = k == '-' ? first_nonblank(p) : at_column(p, want_col);
        m.linewise = true;
        return true;
      case '0': case key_home: m.to = bol(p); return true;
      case '^': m.to = first_nonblank(p); return true;
      case '$': case key_end:
        while (--n && next_line(p) != npos) p = next_line(p);
        m.to = eol(p) > bol(p) ? eol(p) - 1 : eol(p);
        m.inclusive = true;
        return true;
      case 'g':
        if (key() != 'g') return false;
        // "gg" is G with a count that defaults to 1, while a bare G goes to the last line.
        has_count = true, count = n;
        [[fallthrough]];
      case 'G':
        m.to = first_nonblank(has_count ? line_start(count) : bol(size() - 1));
        m.linewise = true;
        return true;
      case 'H': case 'L':
        m.to = first_nonblank(screen_line(n, k == 'L'));
        m.linewise = true;
        return true;
      case 'M': {
        size_t lines = 0;
        for (size_t q = top; q < bottom && q != npos; q = next_line(q)) lines++;
        m.to = first_nonblank(screen_line((lines + 1) / 2, false));
        m.linewise = true;
        return true;
      }
      case 'w': case 'W':
        for (; n; n--) p = word_forward(p, k == 'W');
        if (op && empty_line(cursor) && count <= 1) p = cursor + 1;
        else if (op && bol(p) != bol(cursor) && (n = first_nonblank(p)) >= p) {
          // A word move that ends at a line's start leaves that line alone.
          size_t q = prev_line(p);
          // In "ab cd\nef" the w from c leads to e, but "dw" there ends at the newline, so it
          // removes "cd" and does not join the lines.
          p = q == npos ? p : eol(q);
        }
        if (op && p == size() - 1 && klass(p, false)) p++;
        m.to = p;
        return p != cursor || op;
      case 'b': case 'B':
        for (; n; n--) p = word_back(p, k == 'B');
        m.to = p;
        return p != cursor;
      case 'e': case 'E':
        for (; n; n--) p = word_end(p, k == 'E');
        m.to = p;
        m.inclusive = true;
        return true;
      case 'f': case 'F': case 't': case 'T': {
        int c = key();
        if (c < 0 || c == 0x1b) return false;
        // Remembered even when the search fails, so ";" can try it on another line.
        find_key = k, find_char = c;
        // Forward finds take the character they land on, backward ones do not take the one under
        // the cursor: "dfx" removes the x, and "dFx" leaves the starting character.
        m.inclusive = k == 'f' || k == 't';
        return find_on_line(k, c, n, m.to, false);
      }
      case ';': case ',': {
        if (!find_key) return false;
        int kind = find_key;
        if (k == ',') kind = kind == 'f' ? 'F' : kind == 'F' ? 'f' : kind == 't' ? 'T' : 't';
        m.inclusive = kind == 'f' || kind == 't';
        return find_on_line(kind, find_char, n, m.to, true);
      }
      case '%':
        m.inclusive = true;
        return match_bracket(m.to);
      case '(': case ')': m.to = sentence(p, k == ')', n); return true;
      case '{': case '}': m.to = paragraph(p, k == '}', n); return true;
      case '\'': case '`': {
        int c = key();
        if (c == '\'' || c == '`') c = 'z' + 1;
        if (c < 'a' || c > 'z' + 1 || marks[c - 'a'] == npos) {
          say("Mark not set");
          return false;
        }
        m.to = marks[c - 'a'] < size() ? marks[c - 'a'] : size() - 1;
        // The quote form goes to the marked line and makes operators take whole lines; the
        // backquote form goes to the exact character.
        if (k == '\'') m.to = first_nonblank(m.to), m.linewise = true;
        return true;
      }
      case '/': case '?':
        if (!read_command_line(k == '/' ? "/" : "?")) return false;
        if (!compile(command_line.str())) return false;
        search_backward = k == '?';
        return search_motion(m, search_backward, n);
      case 'n': case 'N':
        if (!pattern.compiled) return say("No previous regular expression"), false;
        // N turns the direction of the last search round for this one move; search_backward itself
        // stays.
        return search_motion(m, search_backward != (k == 'N'), n);
      case '*': case '#': {
        size_t a = p, e = eol(p);
        while (a < e && !word_char((unsigned char)at(a))) a++;
        size_t b = a;
        while (b < e && word_char((unsigned char)at(b))) b++;
        if (a == b) return false;
        byte_string re;
        re.add("\\<").add(text(a, b)).add("\\>");
        bool ok = compile(re.str());
        re.release();
        search_backward = k == '#';
        if (ok) m = {a};
        size_t saved = cursor;
        // search_motion() starts from the cursor, so it is set to the word's first character for
        // the call and put back after it. Without this, "#" from the middle of a word would find
        // that same word.
        cursor = a;
        ok = ok && search_motion(m, search_backward, n);
        cursor = saved;
        return ok;
      }
    }
    return false;
  }
  bool far_move(int k) { return strchr("gG%'`/?nN*#HLM(){}", k) != nullptr; }

  // ----- operators
  struct range {
    size_t from, to;
    bool linewise;
  };
  void yank(range r, int reg) {
    bool append = reg >= 'A' && reg <= 'Z';
    yank_register& y = registers[append ? reg - 'A' : reg >= 'a' && reg <= 'z' ? reg - 'a' : 26];
    if (!append) y.text.clear();
    copy_out(r.from, r.to, y.text);
    // Appending to a linewise register, or appending lines to one, makes the whole linewise. The
    // text is copied to the unnamed register as well, so a plain p puts what was last yanked or
    // deleted.
    y.linewise = r.linewise || (append && y.linewise);
    if (&y != &registers[26]) {
      registers[26].text.clear();
      registers[26].text.add(y.text.str());
      registers[26].linewise = y.linewise;
    }
  }
  void shift(size_t from, size_t to, bool right, size_t count) {
    size_t sw = options[opt_shiftwidth] ? options[opt_shiftwidth] : 8, ts = options[opt_tabstop];
    for (size_t p = from; p < to && p < size(); p = eol(p) + 1) {
      size_t q = p, width = 0;
      // Measures the indent in columns, not bytes, so mixed tabs and blanks come out right. With
      // shift width and tab stop 8, an indent of 4 shifted right becomes 12: one tab and four
      // blanks.
      for (; blank(at(q)); q++) width = at(q) == '\t' ? (width / ts + 1) * ts : width + 1;
      if (at(q) == '\n' && right) continue;
      width = right ? width + sw * count : width > sw * count ? width - sw * count : 0;
      byte_string indent;
      for (; width >= ts; width -= ts) indent.add('\t');
      for (; width; width--) indent.add(' ');
      size_t old = q - p;
      if (!view(buf.span(p, q), old).equals(indent.str())) replace(p, old, indent.str());
      // The end of the range moves with each line's change in length, or the last lines would be
      // missed or too many shifted.
      to = to + indent.len - old;
      indent.release();
    }
  }
  // Puts register reg's text before or after the cursor, count times.
  void put(int reg, bool after, size_t count) {
    yank_register& y = registers[reg >= 'a' && reg <= 'z' ? reg - 'a' : reg >= 'A' && reg <= 'Z' ? reg - 'A' : 26];
    if (!y.text.len) {
      say("The register is empty");
      return;
    }
    byte_string all;
    for (size_t i = 0; i < count; i++) all.add(y.text.str());
    if (y.linewise) {
      size_t p = after ? eol(cursor) + 1 : bol(cursor);
      bool was_empty = no_lines;
      insert(p, all.str());
      if (was_empty) erase(p + all.len, size());
      cursor = first_nonblank(p);
    } else {
      size_t p = after && at(cursor) != '\n' ? cursor + 1 : cursor;
      insert(p, all.str());
      cursor = p + all.len - 1;
      if (all.str().find('\n')) cursor = p;
    }
    all.release();
  }
  void join(size_t count) {
    // 3J makes one line of three, which takes two joins; J and 2J both take one.
    size_t n = count > 2 ? count - 1 : 1;
    while (n--) {
      size_t e = eol(cursor);
      if (e + 1 >= size()) return beep();
      size_t q = e + 1;
      while (blank(at(q))) q++;
      // A single blank replaces the line end and the next line's indent. There is none before ")",
      // next to an empty line, or when this line already ends in a blank.
      bool gap = at(q) != '\n' && at(q) != ')' && e > bol(e) && !blank(at(e - 1));
      replace(e, q - e, gap ? " " : "");
      cursor = e;
    }
  }
  // Applies operator op to the text from the cursor to the move's end.
  void apply_operator(int op, motion m, int reg) {
    // The move may have gone either way, so the ends are put in order; from here on r is [from,
    // to).
    range r{cursor < m.to ? cursor : m.to, cursor < m.to ? m.to : cursor, m.linewise};
    if (!r.linewise && !m.inclusive && r.to > r.from && r.to == bol(r.to) && bol(r.from) != r.to) {
      // An exclusive move that ends at a line's start stops at the end of
      // the line before; from a line's first word on, it takes whole lines.
      r.to--;
      if (r.from <= first_nonblank(r.from)) r.linewise = true;
    }
    if (r.linewise) {
      r.from = bol(r.from);
      r.to = eol(r.to) + 1;
    } else if (m.inclusive && at(r.to) != '\n') {
      r.to++;
    }
    if (op == 'y') {
      yank(r, reg);
      cursor = r.from < cursor ? (r.linewise ? (m.to < cursor ? m.to : cursor) : r.from) : cursor;
      return;
    }
    if (op == '<' || op == '>') {
      shift(bol(r.from), r.to, op == '>', 1);
      cursor = first_nonblank(r.from);
      return;
    }
    // With nothing to take, c still starts inserting; the other operators stop before yank(), so
    // the register keeps its text.
    if (r.from == r.to && !r.linewise) {
      if (op == 'c') insert_mode('c', 1);
      return;
    }
    yank(r, reg);
    if (op == 'c' && r.linewise) {
      // The lines become one empty line, keeping the indent with autoindent.
      size_t keep = options[opt_autoindent] ? first_nonblank(r.from) - r.from : 0;
      // The last line's newline is left in place, which is what remains as the empty line to type
      // on.
      replace(r.from + keep, r.to - 1 - r.from - keep, {});
      cursor = r.from + keep;
      indent_only = keep != 0;
      insert_mode('c', 1);
      return;
    }
    erase(r.from, r.to);
    cursor = r.from;
    if (op == 'c') {
      insert_mode('c', 1);
      return;
    }
    if (r.linewise) cursor = first_nonblank(r.from < size() ? r.from : bol(size() - 1));
  }

  // ----- insert and replace modes
  size_t indent_of(size_t p) { return first_nonblank(p) - bol(p); }
  void insert_mode(int how, size_t count) {
    current = how == 'R' ? mode::replace : mode::insert;
    // start is where the typed text begins, for repeating it by a count; limit is as far left as
    // backspace, Ctrl-W and Ctrl-U may delete. An arrow key resets both and gives up the count, as
    // the text typed is no longer one run.
    size_t start = cursor, limit = cursor;
    byte_string replaced;  // what R typed over, for backspace
    for (;;) {
      int k = key();
      if (k == 0x1b || k == ctrl('C') || k == key_eof) break;
      if (k == key_left || k == key_right || k == key_up || k == key_down) {
        motion m;
        if (move(k, 1, false, m, 0)) cursor = m.to;
        start = limit = cursor;
        count = 1;
        continue;
      }
      if (k == 0x7f || k == ctrl('H')) {
        if (cursor > limit) {
          cursor--;
          if (current == mode::replace && replaced.len) {
            // For each character typed, replaced holds the one it overwrote, or a NUL where it was
            // added at the line's end. Backspace puts the old one back or just deletes the new
            // one.
            char c = replaced.data[replaced.len - 1];
            replaced.shorten(replaced.len - 1);
            if (c) replace(cursor, 1, view(&c, 1));
            else erase(cursor, cursor + 1);
          } else {
            erase(cursor, cursor + 1);
          }
          if (start > cursor) start = cursor;
        }
        continue;
      }
      if (k == ctrl('W') || k == ctrl('U')) {
        size_t p = cursor;
        if (k == ctrl('W')) {
          while (p > limit && blank(at(p - 1))) p--;
          while (p > limit && !blank(at(p - 1))) p--;
        } else {
          p = limit;
        }
        erase(p, cursor);
        cursor = p;
        if (start > cursor) start = cursor;
        continue;
      }
      if (k == ctrl('V')) k = key();
      if (k < 0) continue;
      char c = (char)k;
      if (c == '\r') c = '\n';
      if (c == '\n') {
        // A line of autoindent alone loses it when the next line starts.
        size_t b = bol(cursor);
        size_t indent = options[opt_autoindent] ? indent_of(cursor) : 0;
        // Splitting a line inside its indent carries over only the part left of the cursor.
        if (indent > cursor - b) indent = cursor - b;
        byte_string ins;
        // Copied before the erase below, which may remove the very indent it is taken from.
        ins.add('\n').add(text(b, b + indent));
        if (indent_only && at(cursor) == '\n') {
          erase(b, cursor);
          cursor = b;
        }
        insert(cursor, ins.str());
        cursor += ins.len;
        ins.release();
        limit = cursor;
        indent_only = indent != 0;
        continue;
      }
      indent_only = false;
      if (current == mode::replace && at(cursor) != '\n') {
        replaced.add(at(cursor));
        replace(cursor, 1, view(&c, 1));
      } else {
        if (current == mode::replace) replaced.add('\0');
        insert(cursor, view(&c, 1));
      }
      cursor++;
    }
    replaced.release();
    // A count repeats what was typed.
    if (count > 1 && cursor >= start) {
      byte_string typed, all;
      typed.add(text(start, cursor));
      if (how == 'o') all.add('\n');
      // 3ix has put in one x and adds two more here. For o and O each copy gets its own line, in
      // one insertion, so no more undo records than needed arise.
      for (size_t i = 1; i < count; i++) {
        if (how == 'o' && i > 1) all.add('\n');
        all.add(typed.str());
        if (how == 'O') all.add('\n');
      }
      size_t p = how == 'O' ? eol(cursor) + 1 : cursor;
      insert(p, all.str());
      cursor = p + all.len - (how == 'O');
      typed.release();
      all.release();
    }
    // An autoindent that nothing followed goes.
    if (indent_only && at(cursor) == '\n') {
      size_t b = bol(cursor);
      erase(b, cursor);
      cursor = b;
    }
    indent_only = false;
    current = mode::command;
    if (cursor > bol(cursor)) cursor--;
    clamp();
  }
  // Opens a line below (o) or above (O) and inserts into it.
  void open_line(bool below, size_t count) {
    size_t indent = options[opt_autoindent] ? indent_of(cursor) : 0, b = bol(cursor);
    byte_string ins;
    if (below) ins.add('\n');
    ins.add(text(b, b + indent));
    if (!below) ins.add('\n');
    size_t p = below ? eol(cursor) : b;
    bool was_empty = no_lines;
    insert(p, ins.str());
    if (was_empty) erase(p + ins.len - !below, size()), p = 0;
    cursor = below ? p + ins.len : p + indent;
    ins.release();
    indent_only = indent != 0;
    insert_mode(below ? 'o' : 'O', count);
  }

  // ----- the commands of command mode
  size_t read_count(int& k) {
    // A 0 counts as a digit only after another one; alone it is the move to the line's start. k
    // comes back as the first key that is no digit, and the limit keeps a long row of digits from
    // overflowing.
    size_t n = 0;
    while ((k >= '1' && k <= '9') || (n && k == '0')) {
      n = n * 10 + (size_t)(k - '0');
      if (n > 100000000) n = 100000000;
      k = key();
    }
    return n;
  }
  void command() {
    recording = false;
    int k = key();
    size_t count = read_count(k);
    // The count was read with recording off and is kept apart, so "." can be given another one.
    // The log starts with the command's own key.
    keylog.clear();
    keylog.push(k);
    recording = true;
    int reg = 0;
    if (k == '"') {
      reg = key();
      k = key();
      size_t more = read_count(k);
      // Counts on both sides of a register name multiply: 2"a3x stands for 6.
      if (more) count = count ? count * more : more;
    }
    // Commands that are short for an operator and a move.
    static constexpr char aliases[] = "xdlXdhsclDd$Cc$SccYyy";
    for (const char* a = aliases; *a; a += 3)
      if (k == a[0] || (k == key_delete && a[0] == 'x')) {
        unread(view(a + 1, 2));
        // Drops the short key from the log, as the two keys read in its place are logged by key();
        // otherwise "." would replay both.
        keylog.shorten(keylog.size() - 1);
        k = key();
        break;
      }
    // A new number for each command is what makes one u take back the whole of it, be it a long
    // insertion or a :g over many lines.
    group++;
    unsigned long before = changes;
    size_t n = count ? count : 1;
    bool keep_col = false, repeatable = true;
    motion m;
    switch (k) {
      case 0x1b: beep(); break;
      case ':': ex_command(); repeatable = false; break;
      case 'i': case 'a': case 'I': case 'A':
        if (k == 'a' && at(cursor) != '\n') cursor++;
        if (k == 'I') cursor = first_nonblank(cursor);
        if (k == 'A') cursor = eol(cursor);
        insert_mode(k, n);
        break;
      case 'o': case 'O': open_line(k == 'o', n); break;
      case 'R': insert_mode('R', n); break;
      case 'd': case 'c': case 'y': case '<': case '>': {
        int mk = key();
        size_t mcount = read_count(mk);
        // 2d3w acts on 6 words. With no count at all total stays 0, which tells G and its like
        // that none was given.
        size_t total = mcount ? (count ? count : 1) * mcount : count;
        if (mk == k) {
          // dd, cc, yy, >>, <<: whole lines.
          m = {cursor, true};
          // A shift of more lines than there are does nothing.
          size_t q = cursor;
          for (size_t i = 1; i < total && q != npos && (k == '<' || k == '>'); i++) q = next_line(q);
          if (q != npos && move('_', total ? total : 1, true, m, k)) apply_operator(k, m, reg);
          else beep();
          break;
        }
        // On a word, cw changes to the end of the word and keeps the blanks after it, unlike dw.
        if (k == 'c' && (mk == 'w' || mk == 'W') && klass(cursor, false)) mk = mk == 'w' ? 'e' : 'E';
        if (!move(mk, total, total != 0, m, k)) {
          beep();
          break;
        }
        apply_operator(k, m, reg);
        if (k != 'c') clamp();
        break;
      }
      case 'p': case 'P': put(reg, k == 'p', n); break;
      case 'J': join(n); break;
      case 'r': {
        int c = key();
        if (c < 0 || c == 0x1b) break;
        if (c == ctrl('V')) c = key();
        size_t e = eol(cursor);
        // With fewer characters left on the line than the count, nothing is replaced at all.
        if (cursor + n > e) {
          beep();
          break;
        }
        if (c == '\r' || c == '\n') {
          replace(cursor, n, "\n");
          cursor++;
          break;
        }
        byte_string with;
        for (size_t i = 0; i < n; i++) with.add((char)c);
        replace(cursor, n, with.str());
        with.release();
        cursor += n - 1;
        break;
      }
      case '~': {
        size_t e = eol(cursor);
        for (; n && cursor < e; n--, cursor++) {
          // Bit 0x20 is the difference between small and capital letters in ASCII; other bytes are
          // left alone and make no undo record.
          char c = at(cursor), t = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? c ^ 0x20 : c;
          if (t != c) replace(cursor, 1, view(&t, 1));
        }
        clamp();
        break;
      }
      case 'u': undo(false); repeatable = false; break;
      case ctrl('R'): undo(true); repeatable = false; break;
      case '.':
        repeatable = false;
        if (!dot_keys.size()) break;
        if (count) dot_count = count;
        // The stored command is put into the queue as if typed, its count first, and the next call
        // of command() reads it. A new count takes the old one's place for later repeats too.
        queue.clear(), queue_pos = 0;
        if (dot_count) {
          text_buffer<24> digits;
          digits.addf("%zu", dot_count);
          for (char c : digits.str()) queue.push(c);
        }
        for (int key : dot_keys) queue.push(key);
        break;
      case 'm': {
        int c = key();
        if (c >= 'a' && c <= 'z') set_mark(c, cursor);
        break;
      }
      case 'Z':
        if (key() == 'Z') {
          if (modified() && !write_file_named(nullptr, false)) break;
          quitting = true;
        }
        break;
      case ctrl('G'): {
        size_t lines = line_count() - no_lines, here = line_of(cursor);
        say("\"%s\"%s%s line %zu of %zu --%zu%%--", file_name ? file_name : "[No name]", modified() ? " [Modified]" : "",
            readonly ? " [Read only]" : "", here, lines, lines ? here * 100 / lines : 0);
        break;
      }
      case ctrl('L'): clear_screen(); break;
      case ctrl('Z'):
        set_terminal(false);
        out.addf("\033[%u;1H\r\n", rows);
        flush();
        // The process stops here; what follows runs when it is continued. The shell may have
        // changed the terminal and the screen by then, so both are set up afresh.
        raise(SIGTSTP);
        set_terminal(true);
        clear_screen();
        break;
      case ctrl('F'): case ctrl('B'): case key_page_down: case key_page_up: case ctrl('D'): case ctrl('U'): {
        // A page keeps two lines of the screen before; half a page moves
        // the cursor as far as the text.
        bool page = k != ctrl('D') && k != ctrl('U'), down = k == ctrl('F') || k == key_page_down || k == ctrl('D');
        size_t lines = page ? n * (text_rows() > 2 ? text_rows() - 2 : 1) : count ? count : text_rows() / 2;
        for (size_t i = 0; i < lines; i++) {
          size_t t = down ? next_line(top) : prev_line(top), c = down ? next_line(cursor) : prev_line(cursor);
          // Going down, top stays once the last line is on the screen, so paging does not run into
          // empty rows; the cursor can still move on.
          if (t != npos && (!down || bottom < size())) top = t;
          if (c != npos) cursor = c;
        }
        top_skip = 0;
        if (page) {
          cursor = top;
          for (size_t i = 1; !down && i < text_rows() && next_line(cursor) != npos; i++) cursor = next_line(cursor);
        }
        cursor = first_nonblank(cursor);
        break;
      }
      default:
        if (move(k, count, count != 0, m, 0)) {
          // The place left behind has to be marked before the cursor changes, so that '' leads
          // back to it.
          if (far_move(k)) jumped(cursor);
          cursor = m.to;
          keep_col = strchr("jkJ", k) || k == key_up || k == key_down || k == ctrl('P') || k == ctrl('N');
          // After "$" the wanted column is beyond any line, so j and k keep to the line ends until
          // another move sets it.
          if (k == '$' || k == key_end) want_col = SIZE_MAX;
        } else {
          beep();
        }
        repeatable = false;
    }
    if (current == mode::command) clamp();
    if (!keep_col && k != '$' && k != key_end) want_col = column_of(cursor);
    // Only a command that changed the text replaces what "." repeats; a yank, or an operator that
    // failed, leaves it as it was.
    if (repeatable && changes != before) {
      dot_keys.clear();
      for (int key : keylog) dot_keys.push(key);
      dot_count = count;
    }
    recording = false;
  }

  // ----- ex commands
  // Parses one address at s; false if there is none (npos in *line on an error).
  bool address(const char*& s, size_t& line) {
    const char* start = s;
    while (*s == ' ') s++;
    if (*s == '.') s++, line = line_of(cursor);
    else if (*s == '$') s++, line = line_count() - no_lines;
    else if (*s >= '0' && *s <= '9') line = strtoul(s, (char**)&s, 10);
    else if (*s == '\'' && s[1] >= 'a' && s[1] <= 'z') {
      size_t m = marks[s[1] - 'a'];
      // An error is told apart from no address by the npos in line: the callers stop there and
      // keep the message.
      if (m == npos) return say("Mark not set"), line = npos, false;
      line = line_of(m < size() ? m : size() - 1);
      s += 2;
    } else if (*s == '/' || *s == '?') {
      char delim = *s++;
      byte_string re;
      for (; *s && *s != delim; s++) {
        if (*s == '\\' && s[1] == delim) s++;
        re.add(*s);
      }
      if (*s) s++;
      bool ok = compile(re.str());
      re.release();
      // Starts from the end of the current line going forward and from its beginning going back,
      // so a match on the current line itself is reached only by wrapping round.
      size_t p = ok ? find_match(delim == '/' ? eol(cursor) : bol(cursor), delim == '?') : npos;
      if (ok && p == npos) say("Pattern not found");
      if (p == npos) return line = npos, false;
      line = line_of(p);
    } else if (*s != '+' && *s != '-') {
      s = start;
      return false;
    } else {
      line = line_of(cursor);
    }
    for (;;) {
      while (*s == ' ') s++;
      if (*s != '+' && *s != '-') break;
      char sign = *s++;
      size_t d = *s >= '0' && *s <= '9' ? strtoul(s, (char**)&s, 10) : 1;
      // Offsets add up, so "$-2+1" is the line before the last. Going below the first line gives
      // 0, which run_ex() then refuses for all but :r.
      line = sign == '+' ? line + d : line >= d ? line - d : 0;
    }
    return true;
  }
  void ex_command() {
    if (!read_command_line(":")) return;
    byte_string line;
    line.add(command_line.str());
    run_ex(line.data ? line.data : (char*)"", false);
    line.release();
  }
  bool write_file_named(const char* name, bool force) {
    if (!name || !*name) name = file_name;
    if (!name) return say("No file name"), false;
    return write_file(name, 0, size(), force);
  }
  // Runs one ex command; in_global: from :g, where :g may not nest.
  void run_ex(char* s, bool in_global) {
    size_t lines = line_count() - no_lines, a = line_of(cursor), b = a;
    int given = 0;
    while (*s == ' ' || *s == ':') s++;
    if (*s == '%') {
      s++, a = 1, b = lines, given = 2;
    } else if (address((const char*&)s, a)) {
      b = a, given = 1;
      while (*s == ',' || *s == ';') {
        // With ";" the cursor moves to the first address before the second is read: in "/foo/;+2"
        // the second is counted from the line with foo, while with "," it is counted from the
        // current line.
        if (*s++ == ';') cursor = line_start(a);
        if (!address((const char*&)s, b)) {
          if (b == npos) return;
          b = a;
        }
        given = 2;
      }
    } else if (a == npos) {
      return;
    }
    if (a == npos || b == npos) return;
    if (given && (a > lines || b > lines || (given && a == 0 && *s != 'r'))) {
      if (!(lines == 0 && a <= 1 && b <= 1)) return say("Out of range");
    }
    if (a > b) {
      size_t t = a;
      a = b, b = t;
    }
    while (*s == ' ') s++;
    // The command's name: letters, or one of & < >; a prefix of the name
    // in the table that is at least as long as its abbreviation.
    static constexpr struct {
      char name[11];
      // The first entry that fits wins, so the order of the table matters along with the least
      // length: "s" is substitute, and set needs "se". The enum below must follow the same order.
      uint8_t least;
    } commands[] = {{"write", 1}, {"wq", 2}, {"xit", 1}, {"quit", 1}, {"edit", 1}, {"read", 1},
                    {"delete", 1}, {"yank", 1}, {"substitute", 1}, {"&", 1}, {"global", 1},
                    {"vglobal", 1}, {"set", 2}};
    enum { c_write, c_wq, c_xit, c_quit, c_edit, c_read, c_delete, c_yank, c_substitute, c_again,
           c_global, c_vglobal, c_set, c_none };
    size_t len = 0;
    while (((s[len] | 0x20) >= 'a' && (s[len] | 0x20) <= 'z')) len++;
    if (!len && *s == '&') len = 1;
    int command = len ? 0 : c_none;
    for (; command < c_none; command++) {
      auto& c = commands[command];
      if (len >= c.least && len <= strlen(c.name) && strncmp(s, c.name, len) == 0) break;
    }
    if (len && command == c_none) return say("The %.*s command is unknown", (int)len, s);
    s += len;
    bool bang = *s == '!';
    if (bang) s++;
    while (*s == ' ') s++;
    // The range in bytes ends behind the newline of line b, so it covers whole lines; for address
    // 0 it is empty.
    size_t from = line_start(a ? a : 1), to = a && b ? eol(line_start(b)) + 1 : from;
    switch (command) {
      case c_none:
        if (given) jumped(cursor), cursor = first_nonblank(line_start(b ? b : 1));
        return;
      case c_xit:
        if (!modified() && !*s) {
          quitting = true;
          return;
        }
        [[fallthrough]];
      case c_write: case c_wq: {
        if (!file_name && *s && !given) file_name = xstrdup(s);  // a new buffer takes the name it is written to
        bool ok = given ? (*s || file_name) && write_file(*s ? s : file_name, from, to, bang) : write_file_named(s, bang);
        if (ok && command != c_write) quitting = true;
        return;
      }
      case c_quit:
        if (modified() && !bang) return say("No write since last change (use :q! to override)");
        quitting = true;
        return;
      case c_edit: {
        if (modified() && !bang) return say("No write since last change (use :e! to override)");
        char* path = *s ? xstrdup(s) : file_name ? xstrdup(file_name) : nullptr;
        if (!path) return say("No file name");
        load(path);
        free(path);
        return;
      }
      case c_read: {
        if (!*s && !file_name) return say("No file name");
        size_t p = given ? (a ? eol(line_start(a)) + 1 : 0) : eol(cursor) + 1;
        bool was_empty = no_lines;
        size_t before = size();
        if (read_file(*s ? s : file_name, p, nullptr)) {
          if (was_empty && size() > before) erase(size() - 1, size()), erase(0, 1);
          cursor = first_nonblank(was_empty ? 0 : p);
        }
        return;
      }
      case c_delete: case c_yank: {
        int reg = *s && !(*s >= '0' && *s <= '9') ? *s++ : 0;
        while (*s == ' ') s++;
        if (*s >= '0' && *s <= '9') {
          from = line_start(b);
          for (size_t n = strtoul(s, nullptr, 10); n > 1 && to < size(); n--) to = eol(to) + 1;
        }
        yank({from, to, true}, reg);
        if (command == c_delete) {
          erase(from, to);
          cursor = first_nonblank(from < size() ? from : bol(size() - 1));
        }
        return;
      }
      case c_substitute: case c_again: return substitute(s, from, to, command == c_again);
      case c_global: case c_vglobal:
        if (in_global) return say("A :g cannot run another");
        return global(s, given ? from : 0, given ? to : size(), bang || command == c_vglobal);
      default: return set_options(s);
    }
  }
  void set_options(char* s) {
    for (char* word = strtok(s, " "); word; word = strtok(nullptr, " ")) {
      char* value = strchr(word, '=');
      if (value) *value++ = 0;
      bool off = strncmp(word, "no", 2) == 0;
      size_t i = 0;
      for (; i < option_count; i++) {
        const option_entry& o = option_table[i];
        // "no" is taken off only for on and off options: "noic" is looked up as "ic".
        const char* w = off && !o.numeric ? word + 2 : word;
        if (strcmp(w, o.name) == 0 || (o.abbreviation[0] && strcmp(w, o.abbreviation) == 0)) break;
      }
      if (i == option_count) return say("No option named %s", word);
      if (option_table[i].numeric) {
        char* end;
        unsigned long v = value ? strtoul(value, &end, 10) : 0;
        // At least 1 keeps the tab stop from being a divisor of 0, and at most 32 fits the cell
        // buffers used for drawing.
        if (!value || *end || v < 1 || v > 32) return say("%s needs a number from 1 to 32", word);
        options[i] = (unsigned)v;
      } else {
        options[i] = !off;
        if (i == opt_ignorecase && pattern.compiled) compile({});
      }
    }
  }
  // :s/re/text/[g] over [from, to).
  void substitute(char* s, size_t from, size_t to, bool again) {
    // "&" brings no pattern, so it uses the last pattern and replacement; so does :s when no
    // usable delimiter follows it.
    char delim = again ? 0 : *s;
    static byte_string last_with;
    static bool has_with;
    bool all = false;
    if (delim && !(word_char((unsigned char)delim) || delim == '\\' || delim == ' ')) {
      s++;
      byte_string re;
      for (; *s && *s != delim; s++) {
        if (*s == '\\' && s[1]) {
          // An escaped delimiter becomes the plain character, so s/a\/b/x/ looks for a/b. Other
          // escapes keep their backslash for the regular expression.
          if (s[1] != delim) re.add('\\');
          s++;
        }
        re.add(*s);
      }
      bool ok = compile(re.str());
      re.release();
      if (!ok) return;
      last_with.clear();
      if (*s) s++;
      for (; *s && *s != delim; s++) {
        if (*s == '\\' && s[1] == delim) s++;
        last_with.add(*s);
      }
      has_with = true;
      if (*s) s++;
    } else if (!has_with || !pattern.compiled) {
      return say("No previous substitution");
    }
    for (; *s; s++) {
      if (*s == 'g') all = true;
    }
    view with = last_with.str();
    size_t groups = pattern.groups() < 9 ? pattern.groups() : 9, done = 0, last = npos;
    regmatch_t m[10];
    byte_string result;
    for (size_t p = from; p < to && p < size();) {
      size_t e = eol(p), len = e - p, off = 0;
      result.clear();
      bool changed = false;
      size_t after_match = npos;  // where a match that took something ended
      while (off <= len && match_line(p, off, m, groups + 1)) {
        const char* line = buf.span(p, e);
        if (m[0].rm_so == m[0].rm_eo && (size_t)m[0].rm_so == after_match) {
          // No empty match right after another match.
          if (off < len) result.add(line[off]);
          off++;
          after_match = npos;
          continue;
        }
        after_match = m[0].rm_so == m[0].rm_eo ? npos : (size_t)m[0].rm_eo;
        result.add(view(line + off, (size_t)m[0].rm_so - off));
        for (size_t i = 0; i < with.len; i++) {
          char c = with[i];
          if (c == '\\' && i + 1 < with.len) {
            c = with[++i];
            if (c >= '1' && c <= '9' && (size_t)(c - '0') <= groups) {
              regmatch_t& g = m[c - '0'];
              if (g.rm_so >= 0) result.add(view(line + g.rm_so, (size_t)(g.rm_eo - g.rm_so)));
              continue;
            }
            if (c == 'n' || c == 'r') c = '\n';
          } else if (c == '&') {
            result.add(view(line + m[0].rm_so, (size_t)(m[0].rm_eo - m[0].rm_so)));
            continue;
          } else if (c == '\r') {
            c = '\n';
          }
          result.add(c);
        }
        changed = true;
        off = (size_t)m[0].rm_eo;
        // An empty match does not move forward by itself, so one character is copied and stepped
        // over; otherwise the loop would find it again without end.
        if (m[0].rm_eo == m[0].rm_so) {
          if (off < len) result.add(line[off]);
          off++;
        }
        if (!all) break;
      }
      if (changed) {
        if (off < len) result.add(text(p + off, e));
        // The line is built aside and replaced as a whole, so the matches run on the old text and
        // each changed line makes one undo record.
        replace(p, len, result.str());
        done++;
        last = p;
        to = to + result.len - len;
        // Goes on behind the new text, including any line ends it brought in, so a replacement is
        // not searched again.
        e = p + result.len;
      }
      p = e + 1;
    }
    result.release();
    if (!done) {
      // Under :g the lines are tracked, and one without a match is no reason for a message.
      if (!tracked.capacity) say("Substitute pattern not found");
      return;
    }
    cursor = first_nonblank(last);
  }
  // :g/re/command: marks the lines first, then runs the command on each
  // line still there.
  void global(char* s, size_t from, size_t to, bool invert) {
    char delim = *s;
    if (!delim || word_char((unsigned char)delim) || delim == '\\') return say("Usage: g/pattern/command");
    byte_string re;
    for (s++; *s && *s != delim; s++) {
      if (*s == '\\' && s[1] == delim) s++;
      re.add(*s);
    }
    if (*s) s++;
    bool ok = compile(re.str());
    re.release();
    if (!ok) return;
    regmatch_t m[1];
    tracked.clear();
    for (size_t p = from; p < to && p < size(); p = eol(p) + 1)
      if (match_line(p, 0, m, 0) != invert) tracked.push(p);
    if (!tracked.size()) {
      tracked.release();
      return say("No match");
    }
    byte_string command;
    for (uint32_t i = 0; i < tracked.size(); i++) {
      // Read afresh in each round, as apply() moves these positions with every change. A line
      // deleted meanwhile holds npos, which is not below size() and is passed over.
      size_t p = tracked[i];
      if (p >= size()) continue;
      cursor = p;
      command.clear();
      // A new copy for each line, because run_ex() may write into its text: :set cuts it into
      // words.
      command.add(*s ? view(s) : view("p"));
      if (command.str().equals("p")) continue;
      run_ex(command.data, true);
      if (quitting) break;
    }
    command.release();
    tracked.release();
    clamp();
  }
};

// constinit makes the build fail if the initial state would need code at program start.
constinit editor vi;

}  // namespace

int vi_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec vi_options{"", "?1"};
  parse_options<vi_options>(argv);
  const char* path = argv[optind];
  // The terminal's modes are saved here before anything changes them; set_terminal() derives raw
  // mode from them and later restores them.
  if (!isatty(0) || !isatty(1) || tcgetattr(0, &vi.saved_modes) != 0)
    error_msg_and_die("standard input and output must be a terminal");
  if (path) {
    struct stat st;
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode))
      error_msg_and_die("%s: %s", path, S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file");
  }
  vi.load(path);
  // No flags are set, so a blocked read is interrupted by these signals rather than restarted, and
  // the key loop gets to look at the flags.
  struct sigaction on = {};
  on.sa_handler = note_window_change;
  sigaction(SIGWINCH, &on, nullptr);
  on.sa_handler = note_hangup;
  sigaction(SIGHUP, &on, nullptr);
  sigaction(SIGTERM, &on, nullptr);
  sigset_t winch;
  sigemptyset(&winch);
  sigaddset(&winch, SIGWINCH);
  // While blocked, a change of size waits instead of breaking into the drawing or a file being
  // written.
  sigprocmask(SIG_BLOCK, &winch, nullptr);
  vi.set_terminal(true);
  // Sizes shown and want to the terminal; command() must not run before this, as refresh() uses a
  // row for each terminal line.
  vi.resize();
  while (!vi.quitting) vi.command();
  vi.out.addf("\033[%u;1H\033[K", vi.rows);
  vi.flush();
  vi.set_terminal(false);
  return 0;
}
