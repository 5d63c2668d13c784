// The crontab(5) line parser and the schedule's match against a time.
#include "sysadmin/cron_table.h"
#include <errno.h>
#include <stdlib.h>
#include "core/xfuncs.h"

namespace {

// Turns crontab text into schedules and tests them against a time. parse_cron_line tells
// environment lines from jobs; a job's five fields, written out or supplied by an @keyword, go
// through parse_field, which makes a mask where bit N stands for the value N.
// cron_schedule::matches then looks up the bits of a given time. Names, values, users and commands
// in the result are views into the caller's text, which must outlive them. read_cron_table loads a
// whole table, up to a size limit.
struct field_rule {
  const char* error;  // the message of a bad field
  int low, high;
  const char* names;  // three letters a value, from low on, or null
};

// The order is that of the fields on a line, and parse_cron_line pairs them by index. Weekdays go
// up to 7 because Sunday may be written 0 or 7.
constexpr field_rule field_rules[5] = {
    {"bad minute", 0, 59, nullptr},
    {"bad hour", 0, 23, nullptr},
    {"bad day of month", 1, 31, nullptr},
    {"bad month", 1, 12, "janfebmaraprmayjunjulaugsepoctnovdec"},
    {"bad day of week", 0, 7, "sunmontuewedthufrisat"},
};

// The @keywords and the five fields each stands for.
struct keyword {
  const char* name;
  const char* fields;
};
constexpr keyword keywords[] = {
    {"yearly", "0 0 1 1 *"}, {"annually", "0 0 1 1 *"}, {"monthly", "0 0 1 * *"},
    {"weekly", "0 0 * * 0"}, {"daily", "0 0 * * *"},    {"midnight", "0 0 * * *"},
    {"hourly", "0 * * * *"},
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

view skip_blanks(view v) {
  while (v.len && is_blank(v[0])) v = v.skip(1);
  return v;
}

// The next blank-separated word of v, which is moved past it.
view next_word(view& v) {
  v = skip_blanks(v);
  size_t n = 0;
  while (n < v.len && !is_blank(v[n])) n++;
  view word = v.first(n);
  v = v.skip(n);
  return word;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// A number or a name of the field at the start of v (moved past it), or -1.
int take_value(view& v, const field_rule& rule) {
  // Stopping once n passes 1000 keeps it from overflowing; digits left over make the field bad.
  // Range checks are left to the caller.
  if (v.len && v[0] >= '0' && v[0] <= '9') {
    int n = 0;
    while (v.len && v[0] >= '0' && v[0] <= '9' && n <= 1000) n = n * 10 + (v[0] - '0'), v = v.skip(1);
    return n;
  }
  if (!rule.names || v.len < 3) return -1;
  // For months "mar" is at i = 2, giving 1 + 2 = 3. Only three letters are taken, so "march"
  // leaves "ch", which parse_field rejects.
  for (int i = 0; rule.names[i * 3]; i++) {
    const char* name = rule.names + i * 3;
    if (lower(v[0]) == name[0] && lower(v[1]) == name[1] && lower(v[2]) == name[2]) {
      v = v.skip(3);
      return rule.low + i;
    }
  }
  return -1;
}

// A field "item,item..." where an item is "*", "N" or "N-M", each with an
// optional "/STEP". Sets the bits of the values; false when it is bad.
bool parse_field(view text, const field_rule& rule, uint64_t& bits) {
  // A line with too few fields gives empty ones, which fail here with that field's message.
  if (!text.len) return false;
  while (true) {
    int low, high;
    bool single = false;
    if (text.len && text[0] == '*') {
      low = rule.low, high = rule.high, text = text.skip(1);
    } else {
      low = high = take_value(text, rule);
      if (low < 0) return false;
      single = true;
      if (text.len && text[0] == '-') {
        single = false;
        text = text.skip(1);
        high = take_value(text, rule);
        // Catches a missing end, where high is -1, and reversed ranges such as "5-3"; a range does
        // not wrap round.
        if (high < low) return false;
      }
      if (low < rule.low || high > rule.high) return false;
    }
    int step = 1;
    if (text.len && text[0] == '/') {
      text = text.skip(1);
      // This rule has no names, so a step must be digits. A step of 0 is refused because the loop
      // below would never end.
      field_rule any = {nullptr, 0, 0, nullptr};
      step = take_value(text, any);
      if (step <= 0 || step > rule.high) return false;
      // In the minutes field "10/20" gives 10, 30 and 50.
      if (single) high = rule.high;  // "N/STEP": from N on
    }
    for (int v = low; v <= high; v += step) bits |= uint64_t(1) << v;
    if (!text.len) return true;
    if (text[0] != ',') return false;
    text = text.skip(1);
  }
}

bool is_name_char(char c, bool first) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (!first && c >= '0' && c <= '9');
}

}  // namespace

bool cron_schedule::matches(const tm& t) const {
  // tm_mon counts from 0 but the mask from 1.
  if (!(minutes >> t.tm_min & 1) || !(hours >> t.tm_hour & 1) || !(months >> (t.tm_mon + 1) & 1)) return false;
  bool day = days >> t.tm_mday & 1, weekday = weekdays >> t.tm_wday & 1;
  // With a star in either day field both must match, so "0 0 13 * *" runs on the 13th alone. With
  // none, one is enough: "0 0 13 * 5" runs on each 13th and each Friday.
  if (any_day || any_weekday) return day && weekday;
  return day || weekday;
}

cron_line parse_cron_line(view text, bool with_user) {
  cron_line line;
  text = skip_blanks(text);
  if (!text.len || text[0] == '#') return line;
  // An environment line: a name, blanks, "=", a value.
  if (is_name_char(text[0], true)) {
    size_t n = 1;
    while (n < text.len && is_name_char(text[n], false)) n++;
    line.name = text.first(n);
    view rest = skip_blanks(text.skip(n));
    if (!rest.len || rest[0] != '=') return line.kind = cron_line::bad, line.error = "bad environment line", line;
    view value = skip_blanks(rest.skip(1));
    while (value.len && is_blank(value[value.len - 1])) value.len--;
    // Blanks were trimmed first, so those inside the quotes survive. Only a matching pair is
    // removed.
    if (value.len >= 2 && (value[0] == '"' || value[0] == '\'') && value[value.len - 1] == value[0])
      value = {value.ptr + 1, value.len - 2};
    line.value = value;
    line.kind = cron_line::environment;
    return line;
  }
  // The kind stays bad until the very end, so each early return below only has to set the message.
  line.kind = cron_line::bad;
  view fields[5];
  if (text[0] == '@') {
    view word = next_word(text).skip(1);
    if (word.equals("reboot")) {
      line.when.at_reboot = true;
    } else {
      const keyword* k = keywords;
      while (k != keywords + sizeof keywords / sizeof *keywords && !word.equals(k->name)) k++;
      if (k == keywords + sizeof keywords / sizeof *keywords) return line.error = "bad @keyword", line;
      view spelled = k->fields;
      for (view& f : fields) f = next_word(spelled);
    }
  } else {
    for (view& f : fields) f = next_word(text);
  }
  if (!line.when.at_reboot) {
    uint64_t bits[5] = {};
    for (int i = 0; i < 5; i++)
      if (!parse_field(fields[i], field_rules[i], bits[i])) return line.error = field_rules[i].error, line;
    line.when.minutes = bits[0];
    line.when.hours = uint32_t(bits[1]);
    line.when.days = uint32_t(bits[2]);
    line.when.months = uint16_t(bits[3]);
    // Bit 7 is folded onto bit 0: "5,7" is 0xa0 and becomes 0x21, Friday and Sunday.
    line.when.weekdays = uint8_t((bits[4] | bits[4] >> 7) & 0x7f);  // 7 is Sunday too
    line.when.any_day = fields[2].find('*');
    line.when.any_weekday = fields[4].find('*');
    line.when.frequent = fields[0].find('*') || fields[1].find('*');
  }
  if (with_user && !(line.user = next_word(text)).len) return line.error = "no user", line;
  line.command = skip_blanks(text);
  if (!line.command.len) return line.error = "no command", line;
  line.kind = cron_line::job;
  return line;
}

char* read_cron_table(int fd, size_t& size) {
  constexpr size_t limit = 1 << 20;
  // Allowing one byte over the limit tells a table of exactly 1 MiB, which is accepted, from a
  // larger one, which fails with EFBIG. The caller frees the buffer returned.
  size = limit + 1;
  char* table = read_fd_to_buffer(fd, &size);
  if (table && size > limit) {
    free(table);
    errno = EFBIG;
    return nullptr;
  }
  return table;
}
