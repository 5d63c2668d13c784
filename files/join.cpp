// join [-a 1|2] [-v 1|2] [-e EMPTY] [-o LIST] [-t CHAR] [-1 FIELD]
// [-2 FIELD] FILE1 FILE2: for each pair of lines of the two files
// (sorted on their join fields) whose join fields are equal, prints the
// join field, the other fields of the line of FILE1, then those of
// FILE2; or the fields LIST names ("1.3,2.1,0": FILE.FIELD, 0 the join
// field), EMPTY for the missing ones. -a prints the lines of a file
// that pair with none too, -v only those. Fields are separated by runs
// of blanks (leading ones ignored, written as one space) or by CHAR.
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include "core/reader.h"
#include "core/tessera.h"

namespace {

char separator;  // 0: blanks

void split(view line, growable_array<view>& fields) {
  fields.clear();
  const char* p = line.begin();
  const char* end = line.end();
  if (separator) {
    for (;;) {
      const char* q = (const char*)memchr(p, separator, (size_t)(end - p));
      fields.push({p, (size_t)((q ? q : end) - p)});
      if (!q) return;
      p = q + 1;
    }
  }
  for (;;) {
    while (p < end && (*p == ' ' || *p == '\t')) p++;
    if (p == end) return;
    const char* q = p;
    while (q < end && *q != ' ' && *q != '\t') q++;
    fields.push({p, (size_t)(q - p)});
    p = q;
  }
}

int compare(view a, view b) {
  size_t n = a.len < b.len ? a.len : b.len;
  int order = n ? memcmp(a.ptr, b.ptr, n) : 0;
  return order ? order : (a.len > b.len) - (a.len < b.len);
}

// One input: the lines that share a join field (the group), and the
// first line after them.
struct join_input {
  reader in;
  uint32_t field;  // 0-based
  byte_string next;  // the line read ahead
  bool has_next = false;
  growable_array<byte_string> group;
  uint32_t group_size = 0;
  growable_array<view> fields;

  join_input(int fd, uint32_t join_field) : in(fd), field(join_field) {}
  view key(const byte_string& line) {
    split(line.str(), fields);
    return field < fields.size() ? fields[field] : view{};
  }
  bool read_ahead() {
    view line;
    has_next = in.next_line(line);
    next.clear();
    if (has_next) next.add(line);
    return has_next;
  }
  // The next group, from the line read ahead on.
  void read_group() {
    group_size = 0;
    if (!has_next) return;
    do {
      if (group_size == group.size()) group.push();
      byte_string& slot = group[group_size++];
      slot.clear();
      slot.add(next.str());
      read_ahead();
    } while (has_next && compare(key(group[0]), key(next)) == 0);
  }
  void release() {
    for (byte_string& s : group) s.release();
    group.release();
    next.release();
    fields.release();
    in.release();
  }
};

struct output_field {
  int file;  // 0: the join field; else 1 or 2
  uint32_t field;
};

growable_array<output_field> format;
char* empty_text;
bool has_format;

void put(view v) { fwrite_unlocked(v.ptr, 1, v.len, stdout); }

// Prints one output line from the fields of a line of each file (either
// may be missing, for an unpaired line).
void print_line(join_input* files, const byte_string* lines[2]) {
  growable_array<view> f[2];
  view key;
  for (int i = 0; i < 2; i++)
    if (lines[i]) {
      split(lines[i]->str(), f[i]);
      if (key.empty() && files[i].field < f[i].size()) key = f[i][files[i].field];
    }
  char sep = separator ? separator : ' ';
  bool first = true;
  auto field = [&](view v, bool present) {
    if (!first) putc_unlocked(sep, stdout);
    first = false;
    put(present || !empty_text ? v : view(empty_text));
  };
  if (has_format) {
    for (const output_field& o : format) {
      if (o.file == 0) {
        field(key, lines[0] || lines[1]);
        continue;
      }
      const growable_array<view>& from = f[o.file - 1];
      bool present = lines[o.file - 1] && o.field < from.size();
      field(present ? from[o.field] : view{}, present);
    }
  } else {
    field(key, true);
    for (int i = 0; i < 2; i++)
      for (uint32_t k = 0; lines[i] && k < f[i].size(); k++)
        if (k != files[i].field) field(f[i][k], true);
  }
  putc_unlocked('\n', stdout);
  f[0].release();
  f[1].release();
}

uint32_t field_number(const char* s) { return number_u32_dec_range(s, 1, UINT32_MAX) - 1; }

void parse_format(char* list) {
  has_format = true;
  for (char* item; (item = strsep(&list, ", \t"));) {
    if (!*item) continue;
    output_field o{0, 0};
    if (strcmp(item, "0") != 0) {
      if ((item[0] != '1' && item[0] != '2') || item[1] != '.') error_msg_and_die("invalid field specifier: '%s'", item);
      o.file = item[0] - '0';
      o.field = field_number(item + 2);
    }
    format.push(o);
  }
}

}  // namespace

int join_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec join_options{"a:v:e:o:t:1:2:", "a::v::=2"};
  string_list *unpaired = nullptr, *only_unpaired = nullptr;
  char *tab = nullptr, *list = nullptr, *field1 = nullptr, *field2 = nullptr;
  parse_options<join_options>(argv, &unpaired, &only_unpaired, &empty_text, &list, &tab, &field1, &field2);
  argv += optind;
  bool print_unpaired[2] = {}, print_paired = !only_unpaired;
  for (string_list** l : {&unpaired, &only_unpaired})
    while (char* number = string_list_pop(l)) {
      if (strcmp(number, "1") != 0 && strcmp(number, "2") != 0) error_msg_and_die("invalid file number: '%s'", number);
      print_unpaired[number[0] - '1'] = true;
    }
  if (tab) {
    if (tab[0] && tab[1]) error_msg_and_die("multi-character tab '%s'", tab);
    separator = tab[0] ? tab[0] : '\n';  // -t '': the whole line is the field
  }
  if (list) parse_format(list);
  int fds[2];
  for (int i = 0; i < 2; i++)
    if ((fds[i] = open_input_or_stdin(argv[i])) < 0) return 1;
  join_input files[2] = {join_input(fds[0], field1 ? field_number(field1) : 0),
                         join_input(fds[1], field2 ? field_number(field2) : 0)};
  for (join_input& f : files) {
    f.read_ahead();
    f.read_group();
  }
  while (files[0].group_size || files[1].group_size) {
    int order = !files[0].group_size ? 1 : !files[1].group_size ? -1
                : compare(files[0].key(files[0].group[0]), files[1].key(files[1].group[0]));
    if (order == 0 && print_paired) {
      for (uint32_t a = 0; a < files[0].group_size; a++)
        for (uint32_t b = 0; b < files[1].group_size; b++) {
          const byte_string* lines[2] = {&files[0].group[a], &files[1].group[b]};
          print_line(files, lines);
        }
    }
    for (int i = 0; i < 2; i++) {
      // The group of the smaller key (of both when they are equal) is done.
      if (order == 0 || (order < 0) == (i == 0)) {
        if (order != 0 && print_unpaired[i])
          for (uint32_t k = 0; k < files[i].group_size; k++) {
            const byte_string* lines[2] = {i == 0 ? &files[0].group[k] : nullptr, i == 1 ? &files[1].group[k] : nullptr};
            print_line(files, lines);
          }
        files[i].read_group();
      }
    }
  }
  int status = 0;
  for (int i = 0; i < 2; i++) {
    if (files[i].in.failed) {
      perror_msg("read error: %s", argv[i]);
      status = 1;
    }
    files[i].release();
    if (fds[i] > 0) close(fds[i]);
  }
  format.release();
  return status;
}
