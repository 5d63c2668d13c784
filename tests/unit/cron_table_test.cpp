// The crontab line parser and the schedule's match: a table of lines and
// the times each runs at or not, and the lines refused with their reason.
#include <gtest/gtest.h>
#include <string>
#include "sysadmin/cron_table.h"

namespace {

// A time from "YYYY-MM-DD HH:MM" with its day of the week worked out.
tm at(const char* text) {
  // Zeroed first because the text supplies only five fields, while timegm reads the seconds too.
  tm t = {};
  sscanf(text, "%d-%d-%d %d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min);
  // struct tm counts years from 1900 and months from 0, so "2027-03-14" is stored as 127 and 2.
  t.tm_year -= 1900, t.tm_mon -= 1;
  // Both conversions work in UTC, so the machine's time zone cannot move the hour or the day.
  time_t when = timegm(&t);
  // Converting back fills in tm_wday, 5 for Friday 2027-01-01, which the day of week rows depend
  // on.
  gmtime_r(&when, &t);
  return t;
}

struct match_case {
  const char* line;
  const char* time;
  bool runs;
};

// Several lines appear twice, with a time that runs and one that does not. "0-10/5,30" stands for
// minutes 0, 5, 10 and 30, so 10:10 runs and 10:11 does not. "10/20" has no end and goes on to 30
// and 50, so 19:50 runs and 19:00 does not.
TEST(CronTable, Matches) {
  // 2027-01-01 is a Friday; 2027-03-14 a Sunday.
  const match_case cases[] = {
      {"* * * * * cmd", "2027-01-01 00:00", true},
      {"5 * * * * cmd", "2027-01-01 10:05", true},
      {"5 * * * * cmd", "2027-01-01 10:06", false},
      {"0-10/5,30 * * * * cmd", "2027-01-01 10:10", true},
      {"0-10/5,30 * * * * cmd", "2027-01-01 10:30", true},
      {"0-10/5,30 * * * * cmd", "2027-01-01 10:11", false},
      {"*/15 */6 * * * cmd", "2027-01-01 18:45", true},
      {"*/15 */6 * * * cmd", "2027-01-01 19:45", false},
      {"10/20 * * * * cmd", "2027-01-01 19:50", true},
      {"10/20 * * * * cmd", "2027-01-01 19:00", false},
      {"0 0 * jan-mar * cmd", "2027-03-14 00:00", true},
      {"0 0 * APR,Dec * cmd", "2027-03-14 00:00", false},
      {"0 0 * * sun cmd", "2027-03-14 00:00", true},
      {"0 0 * * 7 cmd", "2027-03-14 00:00", true},
      {"0 0 * * mon-fri cmd", "2027-03-14 00:00", false},
      {"0 0 * * Mon-Fri cmd", "2027-01-01 00:00", true},
      // Both day fields restricted: either one matching runs the job.
      {"0 0 13 * fri cmd", "2027-01-01 00:00", true},
      {"0 0 1 * sun cmd", "2027-01-01 00:00", true},
      {"0 0 2 * sun cmd", "2027-01-01 00:00", false},
      // A field written with "*" is not restricted: both must match.
      {"0 0 */2 * sun cmd", "2027-01-01 00:00", false},
      {"0 0 13 * * cmd", "2027-01-01 00:00", false},
      {"@yearly cmd", "2027-01-01 00:00", true},
      {"@annually cmd", "2027-01-01 00:01", false},
      {"@monthly cmd", "2027-03-01 00:00", true},
      {"@weekly cmd", "2027-03-14 00:00", true},
      {"@weekly cmd", "2027-01-01 00:00", false},
      {"@daily cmd", "2027-03-14 00:00", true},
      {"@midnight cmd", "2027-03-14 01:00", false},
      {"@hourly cmd", "2027-03-14 07:00", true},
      {"@reboot cmd", "2027-03-14 00:00", false},
  };
  for (const match_case& c : cases) {
    cron_line line = parse_cron_line(c.line, false);
    // Fatal, unlike the checks below: a line that is not a job has no schedule or command to test.
    ASSERT_EQ(line.kind, cron_line::job) << c.line;
    EXPECT_EQ(line.when.matches(at(c.time)), c.runs) << c.line << " at " << c.time;
    // The command is a pointer with a length, so the string is built from both.
    EXPECT_EQ(std::string(line.command.ptr, line.command.len), "cmd");
  }
}

TEST(CronTable, LineKinds) {
  cron_line l = parse_cron_line("  # a comment", false);
  EXPECT_EQ(l.kind, cron_line::empty);
  EXPECT_EQ(parse_cron_line(" \t", false).kind, cron_line::empty);
  // Blanks around the name and the value are dropped, and so are the quotes, but the blank between
  // the quotes stays.
  l = parse_cron_line("MAILTO = \"a b\" ", false);
  ASSERT_EQ(l.kind, cron_line::environment);
  EXPECT_EQ(std::string(l.name.ptr, l.name.len), "MAILTO");
  EXPECT_EQ(std::string(l.value.ptr, l.value.len), "a b");
  l = parse_cron_line("PATH=/bin:/usr/bin", false);
  EXPECT_EQ(std::string(l.value.ptr, l.value.len), "/bin:/usr/bin");
  // Passing true makes the parser expect a user name between schedule and command. The double
  // blanks around it are skipped, and the command then runs to the end of the line with its own
  // blanks kept.
  l = parse_cron_line("17 * * * *  root  cd / && run-parts /etc/cron.hourly", true);
  ASSERT_EQ(l.kind, cron_line::job);
  EXPECT_EQ(std::string(l.user.ptr, l.user.len), "root");
  EXPECT_EQ(std::string(l.command.ptr, l.command.len), "cd / && run-parts /etc/cron.hourly");
  l = parse_cron_line("@reboot\talice echo hi", true);
  ASSERT_EQ(l.kind, cron_line::job);
  // No clock time matches @reboot, as the table in Matches shows, so this flag is what tells such
  // a job apart.
  EXPECT_TRUE(l.when.at_reboot);
  EXPECT_EQ(std::string(l.user.ptr, l.user.len), "alice");
}

// The error names the field where parsing stopped. In "* * * cmd" the command is read as the
// fourth field, hence "bad month". 99999999999 does not fit 32 bits and must be refused, not
// wrapped into a valid minute.
TEST(CronTable, BadLines) {
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"60 * * * * cmd", "bad minute"},       {"* 24 * * * cmd", "bad hour"},
      {"* * 0 * * cmd", "bad day of month"},  {"* * 32 * * cmd", "bad day of month"},
      {"* * * 13 * cmd", "bad month"},        {"* * * foo * cmd", "bad month"},
      {"* * * * 8 cmd", "bad day of week"},   {"* * * * fri-mon cmd", "bad day of week"},
      {"*/0 * * * * cmd", "bad minute"},      {"1,,2 * * * * cmd", "bad minute"},
      {"5-1 * * * * cmd", "bad minute"},      {"99999999999 * * * * cmd", "bad minute"},
      {"* * * cmd", "bad month"},             {"* * * * *", "no command"},
      {"@often cmd", "bad @keyword"},         {"garbage", "bad environment line"},
      {"* * * * * ", "no command"},
  };
  for (auto& c : cases) {
    cron_line l = parse_cron_line(c.line, false);
    EXPECT_EQ(l.kind, cron_line::bad) << c.line;
    EXPECT_STREQ(l.error, c.error) << c.line;
  }
  // The user is looked for before the command, so a line lacking both reports the user.
  EXPECT_STREQ(parse_cron_line("@daily", true).error, "no user");
  // A single word after the schedule counts as the user, which leaves the command missing.
  EXPECT_STREQ(parse_cron_line("* * * * * root", true).error, "no command");
}

}  // namespace
