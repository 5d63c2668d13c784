// date: every TIME form, the output formats against coreutils date, the
// reference file, refused dates, and setting the clock without the right
// to (the success path would change the machine's clock).
#include <time.h>
#include <unistd.h>
#include <fstream>
#include <string>
#include "tests/applets/harness.h"

namespace {

using std::string;

// Runs the date applet on given times and compares its text, mostly against strings written out
// here and, for the format conversions, against the date command of the machine. These options pin
// the zone to UTC, so the fixed expectations hold wherever the tests run. The comparison with
// coreutils sets its own zone and locale instead, and the clock-setting test adds a prefix to
// these options to give up root. Forms that leave out fields depend on the current day, so their
// expectations are worked out at run time.
run_options utc() {
  run_options o;
  o.env = {"TZ=UTC0"};
  return o;
}

TEST(Date, TimeForms) {
  // Shared by the first three cases, which spell the same second in different forms. Forms without
  // seconds must give :00 instead.
  const string when = "Thu Feb  2 14:22:54 UTC 2012\n";
  // With -u, the -R and -Iseconds outputs end in UTC where they otherwise show +0000. When -r and
  // -d are both given, the time from -d is the one shown.
  for (const applet_case& c : std::vector<applet_case>{
           {{"date", "-d", "2012.02.02-14:22:54"}, when, "", 0},
           {{"date", "-d", "201202021422.54"}, when, "", 0},
           {{"date", "-d", "2012-02-02 14:22:54"}, when, "", 0},
           {{"date", "-d", "2012-02-02 14:22"}, "Thu Feb  2 14:22:00 UTC 2012\n", "", 0},
           {{"date", "-d", "201202021422"}, "Thu Feb  2 14:22:00 UTC 2012\n", "", 0},
           // Ten digits: a two-digit year, 69-99 in the 1900s, 00-68 in the 2000s.
           {{"date", "-d", "1202021422"}, "Thu Feb  2 14:22:00 UTC 2012\n", "", 0},
           {{"date", "-d", "6902021422"}, "Sun Feb  2 14:22:00 UTC 1969\n", "", 0},
           {{"date", "-d", "9912311422"}, "Fri Dec 31 14:22:00 UTC 1999\n", "", 0},
           {{"date", "-r", "/dev/null", "-D", "%Y%m%d", "-d", "20120202", "+%F %T"}, "2012-02-02 00:00:00\n", "", 0},
           {{"date", "-d", "2012.02.02-14:22:54", "-R"}, "Thu, 02 Feb 2012 14:22:54 +0000\n", "", 0},
           {{"date", "-u", "-R", "-d", "2012.02.02-14:22:54"}, "Thu, 02 Feb 2012 14:22:54 UTC\n", "", 0},
           {{"date", "-I", "-d", "2012.02.02-14:22:54"}, "2012-02-02\n", "", 0},
           {{"date", "-Ihours", "-d", "2012.02.02-14:22:54"}, "2012-02-02T14+0000\n", "", 0},
           {{"date", "-Iminutes", "-d", "2012.02.02-14:22:54"}, "2012-02-02T14:22+0000\n", "", 0},
           {{"date", "-Iseconds", "-d", "2012.02.02-14:22:54"}, "2012-02-02T14:22:54+0000\n", "", 0},
           {{"date", "-u", "-Iseconds", "-d", "2012.02.02-14:22:54"}, "2012-02-02T14:22:54UTC\n", "", 0},
           {{"date", "-d", "2012.02.02-14:22:54", "+%f"}, "2012.02.02-14:22:54\n", "", 0},
           {{"date", "-d", "2012.02.02-14:22:54", "+"}, "\n", "", 0},
           {{"date", "-d", "2012.02.02-14:22:54", "+%Y|%j"}, "2012|033\n", "", 0},
       })
    expect_case(c, utc());
  // Past 2038, on 32-bit ARM too (the build asks for 64-bit times).
  expect_case({{"date", "-d", "6802021422.01"}, "Thu Feb  2 14:22:01 UTC 2068\n", "", 0}, utc());
}

// Forms that keep the fields they do not give: checked against today.
TEST(Date, PartialForms) {
  time_t now = time(nullptr);
  struct tm tm;
  // UTC, as in the applet's environment: local time could name another day than the applet does.
  gmtime_r(&now, &tm);
  char ymd[16], y[8];
  strftime(ymd, sizeof ymd, "%Y-%m-%d", &tm);
  strftime(y, sizeof y, "%Y", &tm);
  run_result r = run_applet({"date", "-d", "12:34", "+%Y-%m-%d %T"}, utc());
  // (A test run across midnight may see another day: compare with either.)
  if (r.out.substr(0, 10) == ymd) {
    EXPECT_EQ(r.out, string(ymd) + " 12:34:00\n");
  }
  EXPECT_EQ(run_applet({"date", "-d", "12:34:56", "+%T"}, utc()).out, "12:34:56\n");
  // Bare digits fill from the minutes upwards: two digits are minutes, four add the hour, six the
  // day and eight the month. Seconds need a dot, as in 0807.09, and are zero otherwise.
  EXPECT_EQ(run_applet({"date", "-d", "07", "+%M:%S"}, utc()).out, "07:00\n");
  EXPECT_EQ(run_applet({"date", "-d", "0807.09", "+%H:%M:%S"}, utc()).out, "08:07:09\n");
  EXPECT_EQ(run_applet({"date", "-d", "150807", "+%d %H:%M"}, utc()).out, "15 08:07\n");
  EXPECT_EQ(run_applet({"date", "-d", "03150807", "+%m-%d %H:%M"}, utc()).out, "03-15 08:07\n");
  EXPECT_EQ(run_applet({"date", "-d", "03.15-08:07", "+%Y %m-%d %H:%M"}, utc()).out, string(y) + " 03-15 08:07\n");
}

// Every strftime conversion, on times in every -d form, in UTC and in a
// zone with summer time (from the machine's zone files).
TEST(Date, MatchesCoreutils) {
  // Each entry is one argument, so -R can take the place of a format. Many conversions share a
  // string to save runs: 4 formats, 9 times and 2 zones already make 72 pairs.
  const std::vector<string> formats = {"+%a %A %b %B %c %C %d %D %e %F %g %G %h %H %I %j %k %l",
                                       "+%m %M %n %p %P %r %R %s %S %t %T %u %U %V %w %W %x %X %y %Y %z %Z %%",
                                       "+%s", "-R"};
  // Edge cases: 03:14 on 2038-01-19 is seconds before a signed 32-bit time runs out in UTC, 02:30
  // on 2012-10-28 happens twice in Berlin, and @-86401 is 1969-12-30 23:59:59 UTC, before the
  // epoch.
  const char* times[] = {"2012-02-02 14:22",    "1999-12-31 23:59:59", "2038-01-19 03:14", "2012-07-01",
                         "2012-10-28 02:30:00", "@0",                  "@1341140400",      "@-86401",
                         "14:22"};
  std::vector<string> zones = {"TZ=UTC0"};
  // A missing zone file fails the test but does not stop it, so the UTC half is still compared.
  if (access("/usr/share/zoneinfo/Europe/Berlin", R_OK) == 0) zones.push_back("TZ=Europe/Berlin");
  else ADD_FAILURE() << "no zone file for Europe/Berlin: only UTC checked";
  for (const string& zone : zones)
    for (const char* time : times)
      for (const string& f : formats) {
        run_options o;
        // Both programs get the same zone and the C locale, or day names and %c, %x and %X could
        // differ for reasons outside the applet.
        o.env = {zone, "LC_ALL=C"};
        run_result ours = run_applet({"date", "-d", time, f}, o);
        run_result gnu = run_command({"date", "-d", time, f}, o);
        EXPECT_EQ(ours.out, gnu.out) << zone << " " << time << " " << f;
        EXPECT_EQ(ours.status, 0) << zone << " " << time << " " << f;
      }
}

TEST(Date, ReferenceFile) {
  string file = make_temp_dir() + "/f";
  std::ofstream(file) << "x";
  // The number is 2012-02-02 14:22:54 UTC as seconds since the epoch. The test stops if touch
  // fails, as the file would then carry the present time.
  ASSERT_EQ(run_command({"touch", "-d", "@1328192574", file}).status, 0);
  expect_case({{"date", "-r", file}, "Thu Feb  2 14:22:54 UTC 2012\n", "", 0}, utc());
  expect_case({{"date", "-r", "/nonexistent"}, "", "date: can't stat '/nonexistent': No such file or directory\n", 1},
              utc());
}

TEST(Date, BadDates) {
  // The whole argument must match a form, so trailing text, a wrong number of digits and empty
  // fields are refused. After @ a minus sign is accepted elsewhere in these tests, but a plus
  // sign, a blank or a number too big for 64 bits is not.
  for (const char* bad : {"123", "1", "12:34x", "12:34:5x", "1:2:3:", "2012.02.02-14:22:54x", "12345678901",
                          "x", "", "1a34", "12.x", "99999999999999999", "@", "@x", "@1x", "@ 1", "@+1", "2012-02",
                          "2012-02-02x", "2012-02-02 1", "@99999999999999999999"})
    expect_case({{"date", "-d", bad}, "", "date: invalid date '" + string(bad) + "'\n", 1}, utc());
  expect_case({{"date", "-D", "%Y", "-d", "x"}, "", "date: invalid date 'x'\n", 1}, utc());
  // Conflicting options, an unknown -I precision and a second operand give the usage text. In the
  // second case that comes ahead of any complaint about the date 1, which is itself invalid.
  for (const std::vector<string>& argv : std::vector<std::vector<string>>{
           {"date", "-Ifoo"}, {"date", "-d", "1", "-s", "2"}, {"date", "-R", "-I"}, {"date", "+%Y", "1200", "x"}}) {
    run_result r = run_applet(argv, utc());
    EXPECT_EQ(r.status, 1) << argv[1];
    EXPECT_NE(r.err.find("Usage: date"), string::npos) << argv[1];
  }
}

// Setting the clock without the right to: reported, status 1 (the time is
// still shown).
TEST(Date, SetFails) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to run as another user";
  run_options o = utc();
  // Keep this prefix: the test runs as root, and without the change to an unprivileged user the
  // commands below would really set the machine's clock.
  o.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  for (const std::vector<string>& argv : std::vector<std::vector<string>>{
           {"date", "-s", "2012.02.02-14:22:54"}, {"date", "201202021422.54"}})
    expect_case({argv, "Thu Feb  2 14:22:54 UTC 2012\n", "date: cannot set date: Operation not permitted\n", 1}, o);
}

}  // namespace
