// The crontab(5) format, shared by crond and crontab: a line is blank, a
// comment ("#..."), an environment setting "NAME = value" or a job, five
// time fields (or an @keyword), the user in /etc/crontab, then the command.
#pragma once
#include <stdint.h>
#include <time.h>
#include <stddef.h>
#include "core/view.h"

// When a job runs: a bit per minute (0-59), hour (0-23), day of the month
// (1-31), month (1-12) and day of the week (0-6, Sunday 0).
struct cron_schedule {
  uint64_t minutes = 0;
  uint32_t hours = 0, days = 0;
  uint16_t months = 0;
  uint8_t weekdays = 0;
  // A field written with "*" (even "*/2") leaves its day rule open: when
  // both day fields are restricted, either one matching runs the job.
  bool any_day = false, any_weekday = false;
  bool at_reboot = false;  // @reboot: once, when crond starts
  bool frequent = false;   // a "*" in the minute or hour field

  bool matches(const tm& t) const;
};

struct cron_line {
  enum kind_t : uint8_t { empty, environment, job, bad } kind = empty;
  cron_schedule when;
  view user, command;  // a job's; user only in a table with a user field
  view name, value;    // an environment line's, quotes taken off
  const char* error = nullptr;  // what is wrong with a bad line
};

// Parses one line (without its newline). with_user: /etc/crontab's form,
// with the user's name after the time fields.
cron_line parse_cron_line(view line, bool with_user);

// Where the users' tables live, one file named after each user.
constexpr const char* cron_spool_dir = "/var/spool/cron/crontabs";

// Reads a whole table, at most 1 MiB: its bytes (NUL-terminated) and
// size, or null with errno (EFBIG for a larger one).
char* read_cron_table(int fd, size_t& size);

// Calls each(line_number, line) for every line of table.
template <class F>
void for_each_cron_line(view table, bool with_user, F each) {
  unsigned number = 0;
  while (table.len) {
    const char* nl = table.find('\n');
    size_t n = nl ? size_t(nl - table.ptr) : table.len;
    each(++number, parse_cron_line(table.first(n), with_user));
    table = table.skip(n + 1);
  }
}
