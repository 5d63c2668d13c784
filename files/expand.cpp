// expand [-i] [-t N|LIST] [FILE]... turns tabs into spaces up to the next
// tab stop (every 8 columns, every N, or at the columns of LIST, then one
// space each); -i only in the blanks that start a line.
// unexpand [-a] [-t N|LIST] [FILE]... turns the blanks that start a line
// (with -a, or -t, all runs of two or more that reach a tab stop) into tabs.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "core/tessera.h"

namespace {

struct tab_stops {
  growable_array<size_t> at;  // one entry: the distance between stops

  // The next stop after column, or 0 past the last of a list.
  size_t next(size_t column) const {
    if (at.size() == 1) return column + at[0] - column % at[0];
    for (size_t stop : at)
      if (stop > column) return stop;
    return 0;
  }
};

tab_stops parse_stops(char* list) {
  tab_stops stops;
  for (char* item; list && (item = strsep(&list, ", "));) {
    if (!*item) continue;
    size_t stop = number_u32_dec_range(item, 1, UINT32_MAX);
    if (!stops.at.empty() && stop <= stops.at[stops.at.size() - 1]) error_msg_and_die("tab sizes must be ascending");
    stops.at.push(stop);
  }
  if (stops.at.empty()) stops.at.push(8);
  return stops;
}

void put(view v) { fwrite_unlocked(v.ptr, 1, v.len, stdout); }
void spaces(size_t n) {
  while (n--) putc_unlocked(' ', stdout);
}

void expand_line(view line, const tab_stops& stops, bool initial_only) {
  size_t column = 0;
  for (size_t i = 0; i < line.len; i++) {
    char c = line[i];
    if (c == '\t') {
      size_t stop = stops.next(column);
      if (!stop) stop = column + 1;
      spaces(stop - column);
      column = stop;
      continue;
    }
    if (initial_only && c != ' ') {
      put(line.skip(i));
      return;
    }
    putc_unlocked(c, stdout);
    column = c == '\b' ? (column ? column - 1 : 0) : column + 1;
  }
}

void unexpand_line(view line, const tab_stops& stops, bool all) {
  size_t column = 0;
  size_t blanks = 0;     // the pending run of blanks since the last stop
  bool had_tab = false;  // it holds a tab
  bool lone = false;     // a lone space reached a stop: a tab if more blanks follow
  for (size_t i = 0; i < line.len; i++) {
    char c = line[i];
    bool blank = c == ' ' || c == '\t';
    if (lone) putc_unlocked(blank && stops.next(column) ? '\t' : ' ', stdout);  // no stop after the list: a space
    lone = false;
    if (blank) {
      size_t stop = stops.next(column);
      size_t after = c == ' ' ? column + 1 : stop ? stop : column + 1;
      blanks++;
      had_tab |= c == '\t';
      if (stop && after == stop) {
        if (blanks > 1 || had_tab) putc_unlocked('\t', stdout);
        else lone = true;
        blanks = 0, had_tab = false;
      }
      column = after;
      continue;
    }
    // Blanks that reach no stop stay as they were.
    put({line.ptr + i - blanks, blanks});
    blanks = 0, had_tab = false;
    if (!all) {
      put(line.skip(i));
      return;
    }
    putc_unlocked(c, stdout);
    column = c == '\b' ? (column ? column - 1 : 0) : column + 1;
  }
  if (lone) putc_unlocked(' ', stdout);
  put({line.end() - blanks, blanks});
}

}  // namespace

int expand_main(int argc, char** argv) {
  (void)argc;
  bool unexpand = applet_name[0] == 'u';
  static constexpr option_spec expand_options{"t:ia"};
  char* list = nullptr;
  auto opts = parse_options<expand_options>(argv, &list);
  tab_stops stops = parse_stops(list);
  // unexpand: -t means -a.
  bool flag = unexpand ? opts.has<'a'>() || list : opts.has<'i'>();
  auto each = [&](view line, bool newline) {
    if (unexpand) unexpand_line(line, stops, flag);
    else expand_line(line, stops, flag);
    if (newline) putc_unlocked('\n', stdout);
  };
  int status = for_each_line(argv + optind, each);
  stops.at.release();
  return status;
}
