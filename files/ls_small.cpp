// ls, the small listing of the build option TESSERA_SMALL_LS: no sorting
// (operands and members come in the reverse of the order they were met),
// no owner names and no times; columns are laid out for 80 characters.
#if TESSERA_SMALL_LS
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include "core/arena.h"
#include "core/tessera.h"
#include "core/modes.h"

namespace {

enum class layout_kind { unset, columns, long_form, one_per_line };

struct ls_flags {
  layout_kind layout = layout_kind::unset;
  bool inode = false, blocks = false, mode = false, link_count = false, numeric_ids = false;
  bool size = false, name = true, link_target = false, headers = false;
  bool dot_files = false, dot_entries = false, directories_as_files = false, across = false;
  bool only_uid = false, quote = false;  // -g, -Q
};

struct ls_entry {
  const char* name;  // as printed
  const char* path;  // for messages and link targets; null: dir "/" name, made when needed
  struct stat st;
};

// One group of entries, shown in the reverse of the order they were added.
struct ls_group {
  growable_array<ls_entry> entries;
  const char* dir;  // the directory of the members, or null for operands
  uint32_t size() const { return entries.size(); }
  const ls_entry& operator[](uint32_t i) const { return entries[entries.size() - 1 - i]; }
};

constexpr int screen_width = 80;
constexpr char ls_letters[] = "Cadil1gnsxQAk";

int print_name(const ls_flags& f, const char* text) {
  if (!f.quote) return printf("%s", text);
  int n = 2;
  putchar('"');
  for (const char* p = text; *p; p++, n++) {
    if (*p == '"') putchar('\\'), n++;
    putchar(*p);
  }
  putchar('"');
  return n;
}

// The entry, its parts as the flags say; the number of characters printed.
int print_entry(const ls_flags& f, const ls_group& group, const ls_entry& e) {
  char* target = nullptr;
  if (f.link_target && S_ISLNK(e.st.st_mode)) {
    char* joined = e.path ? nullptr : join_path(group.dir, e.name);
    target = read_link_warn(e.path ? e.path : joined);
    free(joined);
  }
  int n = 0;
  if (f.inode) n += printf("%7llu ", (unsigned long long)e.st.st_ino);
  if (f.blocks) n += printf("%4llu ", (unsigned long long)e.st.st_blocks / 2);
  if (f.mode) n += printf("%-10s ", mode_string(e.st.st_mode));
  if (f.link_count) n += printf("%4lu ", (unsigned long)e.st.st_nlink);
  if (f.numeric_ids) {
    n += f.only_uid ? printf("%-8u", (unsigned)e.st.st_uid)
                    : printf("%-8u %-8u", (unsigned)e.st.st_uid, (unsigned)e.st.st_gid);
  }
  if (f.size) {
    if (S_ISBLK(e.st.st_mode) || S_ISCHR(e.st.st_mode))
      n += printf("%4u, %3u ", major(e.st.st_rdev), minor(e.st.st_rdev));
    else
      n += printf("%9llu ", (unsigned long long)e.st.st_size);
  }
  if (f.name) n += print_name(f, e.name);
  if (target) {
    n += printf(" -> ");
    n += print_name(f, target);
    free(target);
  }
  return n;
}

void show_group(const ls_flags& f, const ls_group& group) {
  uint32_t count = group.size();
  int width = 0;
  uint32_t columns = 1, rows = count;
  if (f.layout == layout_kind::columns) {
    size_t longest = 0;
    for (const ls_entry& e : group.entries) longest = strlen(e.name) > longest ? strlen(e.name) : longest;
    width = (int)longest + 2 + (f.inode ? 8 : 0) + (f.blocks ? 5 : 0);
    uint32_t fit = (uint32_t)(screen_width / width);
    if (fit > 1) {
      columns = fit;
      rows = count / columns;
      if (rows * columns < count) rows++;
    }
  }
  for (uint32_t r = 0; r < rows; r++) {
    int position = 0;
    bool first = true;
    for (uint32_t c = 0; c < columns; c++) {
      uint32_t index = f.across ? r * columns + c : r + c * rows;
      if (index >= count) continue;
      if (!first) {
        // Up to the column's start; past it (a wide entry), one blank.
        int gap = (int)c * width - position;
        if (gap < 1) gap = 1;
        position += printf("%*s", gap, "");
      }
      first = false;
      position += print_entry(f, group, group[index]);
    }
    putchar('\n');
  }
}

bool make_entry(ls_group& group, const char* name, const char* path, int dir_fd, const char* stat_name,
                bool follow) {
  struct stat st;
  if (fstatat(dir_fd, stat_name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    if (path) {
      perror_msg("%s", path);
    } else {
      char* joined = join_path(group.dir, name);
      perror_msg("%s", joined);
      free(joined);
    }
    return false;
  }
  ls_entry& e = group.entries.push();
  e.name = name;
  e.path = path;
  e.st = st;
  return true;
}

ls_flags flags_from(uint32_t bits) {
  // The options in the order of the option string, whatever their order
  // on the command line: of -C, -l and -1 the last here wins.
  ls_flags f;
  for (int i = 0; ls_letters[i]; i++) {
    if (!(bits & (1u << i))) continue;
    switch (ls_letters[i]) {
      case 'C': f.layout = layout_kind::columns, f.name = true; break;
      case 'a': f.dot_files = f.dot_entries = true; break;
      case 'd': f.directories_as_files = true; break;
      case 'i': f.inode = true; break;
      case 'l':
        f.layout = layout_kind::long_form;
        f.mode = f.link_count = f.size = f.name = f.link_target = true;
        break;
      case '1': f.layout = layout_kind::one_per_line, f.name = true; break;
      case 'g': f.only_uid = true; break;
      case 'n': f.numeric_ids = true; break;
      case 's': f.blocks = true; break;
      case 'x': f.across = true; break;
      case 'Q': f.quote = true; break;
      case 'A': f.dot_files = true; break;
      default: break;  // -k: blocks are always 1024 bytes
    }
  }
  if (f.layout != layout_kind::long_form) f.numeric_ids = false;
  if (f.layout == layout_kind::unset) f.layout = isatty(1) ? layout_kind::columns : layout_kind::one_per_line;
  return f;
}

}  // namespace

int ls_main(int argc, char** argv) {
  static constexpr option_spec ls_options{ls_letters, ""};
  auto opts = parse_options<ls_options>(argv);
  const ls_flags f = flags_from(opts.bits);
  char** operands = argv + optind;
  int count = argc - optind;
  static char dot[] = ".";
  static char* only_dot[] = {dot, nullptr};
  if (count == 0) operands = only_dot, count = 1;
  const bool headers = count > 1;
  int status = 0;

  // Operand links are followed only in columns without -s.
  const bool follow = f.layout == layout_kind::columns && !f.blocks;
  ls_group given{};
  for (int i = 0; i < count; i++)
    if (!make_entry(given, operands[i], operands[i], AT_FDCWD, operands[i], follow)) status = 1;

  if (f.directories_as_files) {
    if (given.size()) show_group(f, given);
  } else {
    ls_group files{}, dirs{};
    // Pushed last first, so that both keep the order of given.
    for (uint32_t i = given.size(); i-- > 0;) (S_ISDIR(given[i].st.st_mode) ? dirs : files).entries.push(given[i]);
    bool printed = files.size() > 0;
    if (printed) show_group(f, files);
    arena names;
    for (uint32_t d = 0; d < dirs.size(); d++) {
      const ls_entry& dir_entry = dirs[d];
      if (headers) printf("%s%s:\n", printed ? "\n" : "", dir_entry.path);
      printed = true;
      directory dir;
      dir.with_dots = f.dot_entries;
      if (!dir.open(dir_entry.path)) {
        errno = dir.error;
        perror_msg("can't open '%s'", dir_entry.path);
        status = 1;
        continue;
      }
      ls_group members{};
      members.dir = dir_entry.path;
      arena_mark mark;
      names.set_mark(mark);
      while (const dirent* m = dir.next()) {
        if (m->d_name[0] == '.' && !f.dot_files) continue;
        const char* name = names.strdup(m->d_name);
        if (!make_entry(members, name, nullptr, dir.fd(), name, false)) status = 1;
      }
      if (members.size()) show_group(f, members);
      dir.close();
      members.entries.release();
      names.pop_mark(mark);
    }
    files.entries.release();
    dirs.entries.release();
  }
  given.entries.release();
  return status;
}
#endif
