// ls: lists files and directory contents, sorted by name in byte order;
// -l in the POSIX long format (owner and group names from /etc/passwd
// and /etc/group, times as "Mon dd HH:MM" or "Mon dd  YYYY"), -R into
// subdirectories, columns to the terminal's width. The small listing
// of the build option TESSERA_SMALL_LS is files/ls_small.cpp.
#if !TESSERA_SMALL_LS
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>
#include "core/arena.h"
#include "core/modes.h"
#include "core/tessera.h"
#include "core/users.h"

namespace {

constexpr option_spec ls_options{
    "1AaCcdFghiklnopQqRrSstUux",
    // Of the layouts (but -1 after -l), sorts and times the last given
    // wins; -g, -n and -o are -l with a field left out or numeric.
    "l-1Cx:1-Cx:C-1lx:x-1lC:gl-1Cx:nl-1Cx:ol-1Cx:c-u:u-c:t-SU:S-tU:U-tS"};

enum class layout_kind { one_per_line, columns, across, long_form };
enum class sort_kind { name, time, size, none };
enum class time_kind { modified, changed, accessed };
enum class quoting { raw, question_marks, c_style };

struct ls_settings {
  layout_kind layout;
  sort_kind sort;
  time_kind time;
  quoting quote;
  bool reverse, recursive, all, almost_all, directories_as_files;
  bool inode, blocks, human, numeric, show_owner, show_group;
  bool slash, classify;  // -p, -F
  unsigned width;        // of a line, for the columns
};

// What a listing shows of a file's status: struct stat's fields, with
// only the time that is shown or sorted by (half its size, for a
// directory of many files).
struct file_status {
  mode_t st_mode;
  uid_t st_uid;
  gid_t st_gid;
  nlink_t st_nlink;
  off_t st_size;
  blkcnt_t st_blocks;
  dev_t st_rdev;
  ino_t st_ino;
  struct timespec time;
};

// One name of a listing. The status is there only when it was needed
// (st null otherwise: type is then the directory's DT_ value). key: the
// name's first eight bytes, big-endian, which order most names with
// one compare.
struct ls_entry {
  const char* name;
  const file_status* st;
  uint64_t key;
  uint32_t len;
  unsigned char type;
};

// The widths of the fields of one group, so that its columns line up.
struct field_widths {
  int inode, blocks, links, owner, group, size, major, minor;
};

// A user's or group's name; null when it has none.
struct id_name {
  uint32_t id;
  const char* name;
};

ls_settings opt;
arena names;  // entries' names and status, released after each group
int status;

template <class T>
constexpr T larger(T a, T b) {
  return a > b ? a : b;
}

unsigned char type_of_mode(mode_t mode) { return (unsigned char)IFTODT(mode); }
unsigned char entry_type(const ls_entry& e) { return e.st ? type_of_mode(e.st->st_mode) : e.type; }
bool is_dir(const ls_entry& e) { return entry_type(e) == DT_DIR; }

// The status of a file, kept in the arena; null (errno set) when it
// cannot be examined.
const file_status* status_of(int dir_fd, const char* name, int flags) {
  struct stat st;
  if (fstatat(dir_fd, name, &st, flags) != 0) return nullptr;
  file_status* f = names.make<file_status>();
  *f = {st.st_mode, st.st_uid, st.st_gid, st.st_nlink, st.st_size, st.st_blocks, st.st_rdev, st.st_ino,
        opt.time == time_kind::changed ? st.st_ctim : opt.time == time_kind::accessed ? st.st_atim : st.st_mtim};
  return f;
}

uint64_t key_of(const char* name, size_t len) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8; i++) key = key << 8 | (i < len ? (unsigned char)name[i] : 0);
  return key;
}

int compare_entries(const void* pa, const void* pb) {
  const ls_entry& a = *(const ls_entry*)pa;
  const ls_entry& b = *(const ls_entry*)pb;
  int order = 0;
  if (opt.sort == sort_kind::time) {
    const struct timespec &ta = a.st->time, &tb = b.st->time;
    order = ta.tv_sec != tb.tv_sec ? (ta.tv_sec < tb.tv_sec ? 1 : -1)
                                   : ta.tv_nsec != tb.tv_nsec ? (ta.tv_nsec < tb.tv_nsec ? 1 : -1) : 0;
  } else if (opt.sort == sort_kind::size && a.st->st_size != b.st->st_size) {
    order = a.st->st_size < b.st->st_size ? 1 : -1;
  }
  if (!order) order = a.key != b.key ? (a.key < b.key ? -1 : 1) : strcmp(a.name, b.name);
  return opt.reverse ? -order : order;
}

// -U keeps the directory's order, -r or not.
void sort_group(growable_array<ls_entry>& group) {
  if (opt.sort != sort_kind::none && group.size() > 1) qsort(&group[0], group.size(), sizeof(ls_entry), compare_entries);
}

// ---- Names as shown.

constexpr bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The columns a name takes: UTF-8 continuation bytes take none, nor do
// control bytes printed as they are.
size_t name_width(view name) {
  size_t w = opt.quote == quoting::c_style ? 2 : 0;
  for (size_t i = 0; i < name.len; i++) {
    unsigned char c = (unsigned char)name.ptr[i];
    if (opt.quote == quoting::c_style && (c == '"' || c == '\\' || is_control(c)))
      w += strchr("\a\b\t\n\v\f\r", c) && c ? 2 : c == '"' || c == '\\' ? 2 : 4;
    else if ((c & 0xc0) != 0x80 && (opt.quote != quoting::raw || !is_control(c)))
      w++;
  }
  return w;
}

void print_name(view name) {
  if (opt.quote == quoting::raw) {
    fwrite_unlocked(name.ptr, 1, name.len, stdout);
    return;
  }
  bool c_style = opt.quote == quoting::c_style;
  if (c_style) putc_unlocked('"', stdout);
  for (size_t i = 0; i < name.len; i++) {
    unsigned char c = (unsigned char)name.ptr[i];
    if (c_style && (c == '"' || c == '\\')) {
      putc_unlocked('\\', stdout), putc_unlocked(c, stdout);
    } else if (!is_control(c)) {
      putc_unlocked(c, stdout);
    } else if (!c_style) {
      putc_unlocked('?', stdout);
    } else if (const char* e = c ? strchr("\a\b\t\n\v\f\r", c) : nullptr) {
      putc_unlocked('\\', stdout), putc_unlocked("abtnvfr"[e - "\a\b\t\n\v\f\r"], stdout);
    } else {
      printf("\\%03o", c);
    }
  }
  if (c_style) putc_unlocked('"', stdout);
}

// The mark of -F (all kinds) or -p (directories), or 0.
char indicator(mode_t mode) {
  if (S_ISDIR(mode)) return opt.slash || opt.classify ? '/' : 0;
  if (!opt.classify) return 0;
  if (S_ISLNK(mode)) return '@';
  if (S_ISFIFO(mode)) return '|';
  if (S_ISSOCK(mode)) return '=';
  return S_ISREG(mode) && (mode & 0111) ? '*' : 0;
}

char entry_indicator(const ls_entry& e) {
  if (e.st) return indicator(e.st->st_mode);
  return e.type == DT_DIR ? indicator(S_IFDIR) : 0;
}

// ---- Fields.

growable_array<id_name> user_names, group_names;

void pad_right(text& out, view field, int width) {
  out.repeat(' ', width > (int)field.len ? width - field.len : 0).add(field);
}

// The name of a user or group, found once; null when it has none.
template <class Lookup>
const char* id_name_of(growable_array<id_name>& cache, uint32_t id) {
  for (const id_name& n : cache)
    if (n.id == id) return n.name;
  Lookup found;
  // The cache outlives the groups: its names are on the heap.
  const char* name = found.find_id(id) ? xstrdup(found.entry.name.ptr) : nullptr;
  found.release();
  cache.push({id, name});
  return name;
}

int decimal_width(uint64_t n) {
  int w = 1;
  while (n >= 10) n /= 10, w++;
  return w;
}

// The name of the owner or group; null when it is shown as a number (-n,
// or an id without a name).
const char* owner_name(const file_status& st, bool group) {
  if (opt.numeric) return nullptr;
  return group ? id_name_of<group_lookup>(group_names, st.st_gid) : id_name_of<user_lookup>(user_names, st.st_uid);
}

// The owner or group field: a name left-justified, a number right-justified.
void add_owner(text& out, const file_status& st, bool group, int width) {
  const char* name = owner_name(st, group);
  if (name) {
    out.add(name).repeat(' ', (size_t)larger(0, width - (int)strlen(name)));
  } else {
    text_buffer<16> number;
    number.add_decimal(group ? st.st_gid : st.st_uid);
    pad_right(out, number.str(), width);
  }
}

int owner_width(const file_status& st, bool group) {
  const char* name = owner_name(st, group);
  return name ? (int)strlen(name) : decimal_width(group ? st.st_gid : st.st_uid);
}

// Sizes and blocks, in bytes or (-h) in the human form.
void add_amount(text& out, uint64_t bytes, uint64_t unit) {
  if (opt.human)
    add_human_size(out, bytes);
  else
    out.add_decimal((int64_t)((bytes + unit - 1) / unit));
}

void add_blocks(text& out, const file_status& st) { add_amount(out, (uint64_t)st.st_blocks * 512, 1024); }
void add_size(text& out, const file_status& st) { add_amount(out, (uint64_t)st.st_size, 1); }

int width_of(void (*add)(text&, const file_status&), const file_status& st) {
  text_buffer<32> t;
  add(t, st);
  return (int)t.size();
}

void add_inode(text& out, const file_status& st, int width) {
  text_buffer<24> n;
  n.add_decimal((int64_t)st.st_ino);
  pad_right(out, n.str(), width);
  out.add(' ');
}

void add_two_digits(text& out, int n, char lead) { out.add(n < 10 ? lead : (char)('0' + n / 10)).add((char)('0' + n % 10)); }

// "Mon dd HH:MM" for the last six months, else "Mon dd  YYYY". Files
// of one second share their text (a directory unpacked at once).
void add_time(text& out, const struct timespec& when, time_t now) {
  static constexpr char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  constexpr time_t six_months = 31556952 / 2;
  static time_t last = -1;
  static text_buffer<32> shown;
  if (when.tv_sec != last || last == -1) {
    last = when.tv_sec;
    shown.clear();
    struct tm tm;
    if (!localtime_r(&when.tv_sec, &tm)) {
      shown.add_decimal((int64_t)when.tv_sec);
    } else {
      shown.add(view{months + 3 * tm.tm_mon, 3}).add(' ');
      add_two_digits(shown, tm.tm_mday, ' ');
      shown.add(' ');
      if (when.tv_sec > now - six_months && when.tv_sec <= now) {
        add_two_digits(shown, tm.tm_hour, '0');
        add_two_digits(shown.add(':'), tm.tm_min, '0');
      } else {
        shown.add(' ').add_decimal((int64_t)tm.tm_year + 1900);
      }
    }
  }
  out.add(shown.str());
}

field_widths widths_of(const growable_array<ls_entry>& group) {
  field_widths w{};
  for (const ls_entry& e : group) {
    if (!e.st) continue;
    const file_status& st = *e.st;
    if (opt.inode) w.inode = larger(w.inode, decimal_width(st.st_ino));
    if (opt.blocks) w.blocks = larger(w.blocks, width_of(add_blocks, st));
    if (opt.layout != layout_kind::long_form) continue;
    w.links = larger(w.links, decimal_width(st.st_nlink));
    if (opt.show_owner) w.owner = larger(w.owner, owner_width(st, false));
    if (opt.show_group) w.group = larger(w.group, owner_width(st, true));
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      w.major = larger(w.major, decimal_width(major(st.st_rdev)));
      w.minor = larger(w.minor, decimal_width(minor(st.st_rdev)));
    } else {
      w.size = larger(w.size, opt.human ? width_of(add_size, st) : decimal_width((uint64_t)st.st_size));
    }
  }
  if (w.major) w.size = larger(w.size, w.major + 2 + w.minor);
  return w;
}

// The inode and block fields of any layout.
void add_number_fields(text& out, const ls_entry& e, const field_widths& w) {
  if (opt.inode) add_inode(out, *e.st, w.inode);
  if (opt.blocks) {
    text_buffer<32> b;
    add_blocks(b, *e.st);
    pad_right(out, b.str(), w.blocks);
    out.add(' ');
  }
}

void print_long(const ls_entry& e, const field_widths& w, int dir_fd, time_t now) {
  const file_status& st = *e.st;
  static text_buffer<512> line;  // not cleared for every line: it is written over
  line.clear();
  add_number_fields(line, e, w);
  line.add(mode_string(st.st_mode)).add(' ');
  text_buffer<24> n;
  n.add_decimal((int64_t)st.st_nlink);
  pad_right(line, n.str(), w.links);
  line.add(' ');
  for (int group = 0; group < 2; group++) {
    if (!(group ? opt.show_group : opt.show_owner)) continue;
    add_owner(line, st, group, group ? w.group : w.owner);
    line.add(' ');
  }
  n.clear();
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    n.add_decimal(major(st.st_rdev));
    pad_right(line, n.str(), w.size - w.minor - 2);
    n.clear();
    n.add_decimal(minor(st.st_rdev));
    line.add(", ");
    pad_right(line, n.str(), w.minor);
  } else {
    add_size(n, st);
    pad_right(line, n.str(), w.size);
  }
  line.add(' ');
  add_time(line, st.time, now);
  line.add(' ');
  fwrite_unlocked(line.buf, 1, line.size(), stdout);
  print_name({e.name, e.len});
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    ssize_t got = readlinkat(dir_fd, e.name, target, sizeof target);
    if (got < 0) {
      perror_msg("%s: cannot read link", e.name);
    } else {
      fputs_unlocked(" -> ", stdout);
      print_name({target, (size_t)got});
      struct stat to;
      if (opt.classify && fstatat(dir_fd, e.name, &to, 0) == 0)
        if (char c = indicator(to.st_mode)) putc_unlocked(c, stdout);
    }
  } else if (char c = indicator(st.st_mode)) {
    putc_unlocked(c, stdout);
  }
  putc_unlocked('\n', stdout);
}

// A short entry: inode, blocks, name, mark; its width.
void print_short(const ls_entry& e, const field_widths& w) {
  text_buffer<64> fields;
  if (e.st) add_number_fields(fields, e, w);
  fwrite_unlocked(fields.buf, 1, fields.size(), stdout);
  print_name({e.name, e.len});
  if (char c = entry_indicator(e)) putc_unlocked(c, stdout);
}

size_t short_width(const ls_entry& e, const field_widths& w) {
  return (opt.inode ? w.inode + 1 : 0) + (opt.blocks ? w.blocks + 1 : 0) + name_width({e.name, e.len}) +
         (entry_indicator(e) ? 1 : 0);
}

void pad(size_t from, size_t to) {
  for (; from < to; from++) putc_unlocked(' ', stdout);
}

// Columns as wide as their widest name and two blanks, as many as fit:
// filled down the columns, or across with -x.
void print_columns(const growable_array<ls_entry>& group, const field_widths& w) {
  uint32_t n = group.size();
  size_t max_columns = larger<size_t>(1, n < opt.width / 3 + 1 ? n : opt.width / 3 + 1);
  growable_array<size_t> widths;  // the entries' widths
  for (const ls_entry& e : group) widths.push(short_width(e, w));
  // For each count of columns c + 1: the widths of its columns (from
  // column_widths[c * (c + 1) / 2]) and the length of its widest line.
  // The most columns whose lines are shorter than the screen win.
  growable_array<size_t> column_widths;
  growable_array<size_t> line_len;
  for (size_t c = 0; c < max_columns; c++) line_len.push(0);
  for (size_t i = 0; i < max_columns * (max_columns + 1) / 2; i++) column_widths.push(0);
  bool across = opt.layout == layout_kind::across;
  size_t columns = 1;
  for (size_t c = 0; c < max_columns; c++) {
    size_t rows = (n + c) / (c + 1);
    size_t* cw = &column_widths[(uint32_t)(c * (c + 1) / 2)];
    for (uint32_t i = 0; i < n && line_len[(uint32_t)c] < opt.width; i++) {
      size_t col = across ? i % (c + 1) : i / rows;
      size_t real = widths[i] + (col == c ? 0 : 2);
      if (cw[col] < real) line_len[(uint32_t)c] += real - cw[col], cw[col] = real;
    }
    if (line_len[(uint32_t)c] < opt.width) columns = c + 1;
  }
  const size_t* cw = &column_widths[(uint32_t)((columns - 1) * columns / 2)];
  size_t rows = (n + columns - 1) / columns;
  for (size_t r = 0; r < rows; r++) {
    size_t pos = 0;
    for (size_t c = 0; c < columns; c++) {
      size_t i = across ? r * columns + c : r + c * rows;
      if (i >= n) break;
      print_short(group[(uint32_t)i], w);
      size_t next = across ? i + 1 : i + rows;
      if (next >= n || (across && c + 1 == columns)) break;
      pad(pos + widths[(uint32_t)i], pos + cw[c]);
      pos += cw[c];
    }
    putc_unlocked('\n', stdout);
  }
  widths.release();
  column_widths.release();
  line_len.release();
}

// Shows a group; with_total for a directory's members in the long form
// or with -s.
void show_group(const growable_array<ls_entry>& group, int dir_fd, bool with_total) {
  field_widths w = widths_of(group);
  if (with_total && (opt.layout == layout_kind::long_form || opt.blocks)) {
    uint64_t blocks = 0;
    for (const ls_entry& e : group) blocks += (uint64_t)e.st->st_blocks;
    text_buffer<32> total;
    add_amount(total.add("total "), blocks * 512, 1024);
    puts(total.c_str());
  }
  if (!group.size()) return;
  if (opt.layout == layout_kind::long_form) {
    static const time_t now = time(nullptr);  // one for the whole listing, as the times are cached
    for (const ls_entry& e : group) print_long(e, w, dir_fd, now);
  } else if (opt.layout == layout_kind::one_per_line) {
    for (const ls_entry& e : group) {
      print_short(e, w);
      putc_unlocked('\n', stdout);
    }
  } else {
    print_columns(group, w);
  }
}

// ---- Operands and directories.

// What needs the status of every member; without it the directory's
// types do.
bool needs_status() {
  return opt.layout == layout_kind::long_form || opt.inode || opt.blocks || opt.classify ||
         opt.sort == sort_kind::time || opt.sort == sort_kind::size;
}

// A member's status, or a message with its path.
bool stat_member(ls_entry& e, int dir_fd, const char* dir_path) {
  const file_status* st = status_of(dir_fd, e.name, AT_SYMLINK_NOFOLLOW);
  if (!st) {
    char* path = join_path(dir_path, e.name);
    perror_msg("%s", path);
    free(path);
    status = 1;
    return false;
  }
  e.st = st;
  return true;
}

// Lists one directory; its subdirectories are pushed (last first) on
// pending with -R.
void list_directory(const char* path, growable_array<char*>& pending) {
  directory dir;
  dir.with_dots = opt.all;
  if (!dir.open(path)) {
    errno = dir.error;
    perror_msg("can't open '%s'", path);
    status = 1;
    return;
  }
  arena_mark mark;
  names.set_mark(mark);
  growable_array<ls_entry> group;
  bool want_status = needs_status();
  while (const dirent* m = dir.next()) {
    if (m->d_name[0] == '.' && !opt.all && !opt.almost_all) continue;
    ls_entry e{};
    e.len = (uint32_t)strlen(m->d_name);
    e.name = names.strdup({m->d_name, e.len});
    e.type = m->d_type;
    e.key = key_of(e.name, e.len);
    bool need = want_status || (e.type == DT_UNKNOWN && (opt.recursive || opt.slash));
    if (!need || stat_member(e, dir.fd(), path)) group.push(e);
  }
  if (dir.error) {
    errno = dir.error;
    perror_msg("%s", path);
    status = 1;
  }
  sort_group(group);
  show_group(group, dir.fd(), true);
  if (opt.recursive)
    for (uint32_t i = group.size(); i-- > 0;)
      if (is_dir(group[i]) && !is_dot_or_dotdot(group[i].name)) pending.push(join_path(path, group[i].name));
  group.release();
  dir.close();
  names.pop_mark(mark);
}

ls_settings settings_from(option_result<ls_options> o) {
  ls_settings s{};
  s.layout = o.has<'l'>() ? layout_kind::long_form
             : o.has<'1'>() ? layout_kind::one_per_line
             : o.has<'x'>() ? layout_kind::across
             : o.has<'C'>() || isatty(1) ? layout_kind::columns
                                         : layout_kind::one_per_line;
  s.time = o.has<'c'>() ? time_kind::changed : o.has<'u'>() ? time_kind::accessed : time_kind::modified;
  // As elsewhere, -c and -u sort by their time unless -l shows it.
  bool time_sort = o.has<'t'>() || ((o.has<'c'>() || o.has<'u'>()) && s.layout != layout_kind::long_form);
  s.sort = o.has<'U'>() ? sort_kind::none : o.has<'S'>() ? sort_kind::size : time_sort ? sort_kind::time : sort_kind::name;
  s.quote = o.has<'Q'>() ? quoting::c_style : o.has<'q'>() || isatty(1) ? quoting::question_marks : quoting::raw;
  s.reverse = o.has<'r'>();
  s.recursive = o.has<'R'>() && !o.has<'d'>();
  s.all = o.has<'a'>();
  s.almost_all = o.has<'A'>();
  s.directories_as_files = o.has<'d'>();
  s.inode = o.has<'i'>();
  s.blocks = o.has<'s'>();
  s.human = o.has<'h'>();
  s.numeric = o.has<'n'>();
  s.show_owner = !o.has<'g'>();
  s.show_group = !o.has<'o'>();
  s.slash = o.has<'p'>();
  s.classify = o.has<'F'>();
  get_terminal_size(1, &s.width, nullptr);
  return s;
}

}  // namespace

int ls_main(int argc, char** argv) {
  (void)argc;
  auto o = parse_options<ls_options>(argv);
  opt = settings_from(o);
  if (!isatty(1)) setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  static char dot[] = ".";
  static char* only_dot[] = {dot, nullptr};
  char** operands = argv[optind] ? argv + optind : only_dot;

  // Operands that are links to directories are followed unless -d, -F or
  // -l asks for the link itself.
  bool follow = !opt.directories_as_files && !opt.classify && opt.layout != layout_kind::long_form;
  growable_array<ls_entry> files, dirs;
  int count = 0;
  for (; operands[count]; count++) {
    ls_entry e{};
    e.name = operands[count];
    e.len = (uint32_t)strlen(e.name);
    e.key = key_of(e.name, e.len);
    const file_status* st = follow ? status_of(AT_FDCWD, e.name, 0) : nullptr;
    if (!st || !S_ISDIR(st->st_mode)) st = status_of(AT_FDCWD, e.name, AT_SYMLINK_NOFOLLOW);
    if (!st) {
      perror_msg("%s", e.name);
      status = 1;
      continue;
    }
    e.st = st;
    (S_ISDIR(st->st_mode) && !opt.directories_as_files ? dirs : files).push(e);
  }
  sort_group(files);
  sort_group(dirs);
  if (files.size()) show_group(files, AT_FDCWD, false);

  bool headers = count > 1 || opt.recursive;
  bool printed = files.size() > 0;
  growable_array<char*> pending;
  for (uint32_t d = dirs.size(); d-- > 0;) pending.push(xstrdup(dirs[d].name));
  while (pending.size()) {
    char* path = pending[pending.size() - 1];
    pending.shorten(pending.size() - 1);
    if (headers) {
      if (printed) putc_unlocked('\n', stdout);
      print_name({path, strlen(path)});
      fputs_unlocked(":\n", stdout);
    }
    printed = true;
    list_directory(path, pending);
    free(path);
  }
  pending.release();
  files.release();
  dirs.release();
  return status;
}
#endif
