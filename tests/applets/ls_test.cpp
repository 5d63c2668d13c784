// ls against GNU ls on the same tree (LC_ALL=C, TZ=UTC, COLUMNS fixed,
// GNU's tabs off): sorting, the long format with owners and times, the
// layouts, -R and the quoting of odd names; then what differs on purpose
// (messages, status), the terminal's defaults and bad output.
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include "tests/applets/files_fixture.h"

namespace {

// A tree with every kind of file, odd names, sizes for -h, times old,
// recent and in the future, and (as root) devices and an owner without a
// name.
std::string fixture() {
  static std::string dir;
  if (!dir.empty()) return dir;
  dir = make_temp_dir();
  run_result r = script_in(dir, R"SH(
set -e
mkdir t; cd t
printf hello > plain; chmod 4755 plain; printf x > .hidden; : > empty; chmod 000 empty
ln plain hard; ln -s plain link; ln -s nowhere dangling; ln -s sub lsub; mkfifo fifo
mkdir -p sub/deep/er sticky; chmod 1777 sticky; chmod 2750 sub; : > sub/deep/f; : > sub/.dot
printf x > 'with"quote'; : > 'with space'; : > $'new\nline'; : > $'esc\033'; : > 'back\slash'
: > exe; chmod 755 exe; seq 1 5000 > blocks
for s in 1023 1024 1025 1536 10239 10240 1048575 1048577 5368709120; do truncate -s $s size$s; done
if [ "$(id -u)" = 0 ]; then mknod null c 1 3; mknod disk b 7 200; mknod big c 300 70000; : > nobody; chown 54321:54321 nobody; fi
find . -exec touch -h -d @1600000000 {} +
touch -d '1 hour ago' recent; touch -d '2 hours ago' -a recent; touch -d '+400 days' future
touch -h -d @1600000100 link
)SH");
  if (r.status != 0) ADD_FAILURE() << r.err;
  return dir;
}

run_result ls_in(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ls"};
  argv.insert(argv.end(), args.begin(), args.end());
  run_options opts;
  opts.cwd = dir;
  opts.env = {"LC_ALL=C", "TZ=UTC", "COLUMNS=70"};
  return run_applet(argv, opts);
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> w;
  std::stringstream s(text);
  for (std::string f; s >> f;) w.push_back(f);
  return w;
}

}  // namespace

// Options and operands with no directories among the operands of a long
// listing (see below): exactly GNU's output.
TEST(Ls, AsGnuLs) {
  if (small_ls_build()) GTEST_SKIP() << "ls built with TESSERA_SMALL_LS";
  if (!have_program("ls")) GTEST_SKIP() << "needs GNU ls to compare with";
  std::string t = fixture() + "/t";
  const char* flags[] = {"",    "-a",  "-A",  "-1",  "-l",   "-la", "-ln", "-lo",  "-lg", "-li", "-ls", "-lh",
                         "-lsh", "-lt", "-ltr", "-lS", "-lSr", "-lc", "-lu", "-lct", "-lut", "-t", "-S", "-r",
                         "-c",  "-u",  "-F",  "-p",  "-lF",  "-s",  "-i",  "-si",  "-sh", "-C", "-x", "-Cs",
                         "-Ci", "-CF", "-xr", "-q",  "-Q",   "-lQ", "-R",  "-lR",  "-aR", "-Rr", "-U", "-lU",
                         "-d",  "-ld", "-1 -l", "-l -1", "-x -C", "-t -S", "-S -t", "-C -l", "-Ur", "-lUr"};
  const char* operands[] = {"", "sub", "sub sticky", "plain link lsub size1025 sub", "lsub", "*"};
  size_t index = 0;
  for (const char* f : flags) {
    index++;  // each flag starts the operands at another place of the spread
    for (const char* ops : operands) {
      if (!table_case_runs(index++)) continue;
      std::string args = std::string(f) + " " + ops;
      bool long_form = strchr(f, 'l');
      // GNU sizes the long fields of the file operands over the directory
      // operands too; this ls over the files it shows.
      if (long_form && (!strcmp(ops, "*") || strstr(ops, " sub"))) continue;
      std::string gnu = script_in(t, "COLUMNS=70 ls -T0 --color=never " + args).out;
      std::string cmd = "COLUMNS=70 run ls " + args;
      run_result ours = script_in(t, cmd);
      EXPECT_EQ(ours.out, gnu) << "ls " << args;
      EXPECT_EQ(ours.err, "") << "ls " << args;
    }
  }
}

// Where the two differ on purpose: a missing operand's message names it
// as every message does, with status 1; the long fields of the files
// among the operands are as wide as those files need.
TEST(Ls, Differences) {
  if (small_ls_build()) GTEST_SKIP() << "ls built with TESSERA_SMALL_LS";
  std::string t = fixture() + "/t";
  run_result r = ls_in(t, {"plain", "missing", "empty"});
  EXPECT_EQ(r.out, "empty\nplain\n");
  EXPECT_EQ(r.err, "ls: missing: No such file or directory\n");
  EXPECT_EQ(r.status, 1);
  r = ls_in(t, {"-ln", "plain", "sub"});
  std::vector<std::string> lines;
  std::stringstream s(r.out);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(lines[0].find(" 5 ")), " 5 Sep 13  2020 plain");
  EXPECT_EQ(lines[2], "sub:");
}

// The fields that the comparison cannot pin on every machine: devices,
// an owner without a name, times in the last six months and the future.
TEST(Ls, LongFields) {
  if (small_ls_build()) GTEST_SKIP() << "ls built with TESSERA_SMALL_LS";
  std::string t = fixture() + "/t";
  std::vector<std::string> future = words(ls_in(t, {"-l", "future"}).out);
  ASSERT_EQ(future.size(), 9u);
  EXPECT_EQ(future[7].size(), 4u) << "a year, not a time: " << future[7];
  std::vector<std::string> recent = words(ls_in(t, {"-l", "recent"}).out);
  ASSERT_EQ(recent.size(), 9u);
  EXPECT_EQ(recent[7].size(), 5u) << "a time, not a year: " << recent[7];
  EXPECT_EQ(recent[7][2], ':');
  if (!running_as_root()) GTEST_SKIP() << "devices and owners need root";
  run_options opts;
  opts.cwd = t;
  opts.env = {"TZ=UTC"};
  expect_case({{"ls", "-l", "disk", "null", "big"},
               "crw-r--r-- 1 root root 300, 70000 Sep 13  2020 big\n"
               "brw-r--r-- 1 root root   7,   200 Sep 13  2020 disk\n"
               "crw-r--r-- 1 root root   1,     3 Sep 13  2020 null\n", "", 0},
              opts);
  expect_case({{"ls", "-lg", "nobody", "plain"},
               "-rw-r--r-- 1 54321 0 Sep 13  2020 nobody\n-rwsr-xr-x 2 root  5 Sep 13  2020 plain\n", "", 0},
              opts);
}

// On a terminal: columns to its width (TIOCGWINSZ before COLUMNS), and
// control bytes shown as '?'.
TEST(Ls, OnATerminal) {
  if (small_ls_build()) GTEST_SKIP() << "ls built with TESSERA_SMALL_LS";
  if (!have_program("script")) GTEST_SKIP() << "needs script for a terminal";
  std::string d = make_temp_dir();
  script_in(d, "for i in $(seq 10 29); do : > name$i; done; : > $'a\\033[31mred'");
  run_result r = script_in(d, "COLUMNS=200 script -qec \"stty cols 40; $EMU $APPLETS/ls\" /dev/null");
  std::string got = r.out;
  got.erase(std::remove(got.begin(), got.end(), '\r'), got.end());
  EXPECT_EQ(got,
            "a?[31mred  name15  name21  name27\n"
            "name10     name16  name22  name28\n"
            "name11     name17  name23  name29\n"
            "name12     name18  name24\n"
            "name13     name19  name25\n"
            "name14     name20  name26\n");
  // Elsewhere COLUMNS, then 80; names as they are.
  run_options opts;
  opts.cwd = d;
  opts.env = {"COLUMNS=80"};
  std::string eighty = run_applet({"ls", "-C"}, opts).out;
  EXPECT_NE(eighty.find("\033"), std::string::npos);
  opts.env = {"COLUMNS="};
  EXPECT_EQ(run_applet({"ls", "-C"}, opts).out, eighty);
  opts.env = {"COLUMNS=40"};
  EXPECT_NE(run_applet({"ls", "-C"}, opts).out, eighty);
}

TEST(Ls, UnreadableDirectory) {
  if (small_ls_build()) GTEST_SKIP() << "ls built with TESSERA_SMALL_LS";
  std::string d = make_temp_dir();
  script_in(d, "mkdir -p locked/in open; : > open/f; chmod 000 locked");
  run_options opts;
  opts.cwd = d;
  if (!unprivileged_prefix(opts.prefix)) GTEST_SKIP() << "needs setpriv to give up root";
  expect_case({{"ls", "open", "locked"}, "locked:\n\nopen:\nf\n", "ls: can't open 'locked': Permission denied\n", 1},
              opts);
  expect_case({{"ls", "-R"}, ".:\nlocked\nopen\n\n./locked:\n\n./open:\nf\n",
               "ls: can't open './locked': Permission denied\n", 1},
              opts);
  expect_case({{"ls", "-l", "locked/in"}, "", "ls: locked/in: Permission denied\n", 1}, opts);
}

// Output that cannot be written is a failure (in either build).
TEST(Ls, WriteErrorIsReported) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, "run ls / > /dev/full; echo \"status $?\"");
  EXPECT_EQ(r.out, "status 1\n");
  EXPECT_EQ(r.err, "ls: standard output: No space left on device\n");
}

TEST(Ls, Usage) {
  if (small_ls_build()) GTEST_SKIP() << "ls built with TESSERA_SMALL_LS";
  run_result r = run_applet({"ls", "-z"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ls: invalid option -- 'z'\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Usage: ls [-1AaCcdFghiklnopQqRrSstUux] [FILE]..."), std::string::npos) << r.err;
}
