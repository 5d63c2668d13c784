// The small ls of the build option TESSERA_SMALL_LS (skipped in other
// builds): against GNU ls where the two agree (with LC_ALL=C and TZ fixed: the
// names in the reverse of GNU's unsorted order, and the long fields of
// GNU's numeric long format), the exact formats of each field, the column
// layout, operands and headers, and the documented differences: no
// sorting, no "total" line, no owner names or times, raw names.
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <functional>
#include "tests/applets/files_fixture.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream s(line);
  for (std::string f; s >> f;) fields.push_back(f);
  return fields;
}

// A directory with every kind of file and fixed times.
std::string fixture() {
  static std::string dir;
  if (!dir.empty()) return dir;
  dir = make_temp_dir();
  run_result r = script_in(dir, R"SH(
set -e
mkdir t; cd t
printf hello > plain; chmod 4755 plain; printf x > .hidden; : > empty; chmod 000 empty
ln plain hard; ln -s plain link; ln -s nowhere dangling; mkfifo fifo
mkdir sub sticky; chmod 1777 sticky; chmod 2750 sub; printf 'quote"d' > 'with"quote'; : > 'with space'
seq 1 5000 > blocks
if [ "$(id -u)" = 0 ]; then mknod null c 1 3; mknod disk b 7 200; fi
find . -exec touch -h -d @1600000000 {} +
)SH");
  if (r.status != 0) ADD_FAILURE() << r.err;
  return dir;
}

run_result ls_in(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ls"};
  argv.insert(argv.end(), args.begin(), args.end());
  run_options opts;
  opts.cwd = dir;
  opts.env = {"LC_ALL=C", "TZ=UTC"};
  return run_applet(argv, opts);
}

std::string gnu_in(const std::string& dir, const std::string& command) {
  return script_in(dir, command).out;
}

std::string reversed(const std::string& text) {
  std::vector<std::string> lines = lines_of(text);
  std::reverse(lines.begin(), lines.end());
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

std::string id_text(const char* fmt, unsigned long long n) {
  char buf[32];
  snprintf(buf, sizeof buf, fmt, n);
  return buf;
}

}  // namespace

// The names and their order: GNU ls -U gives readdir's order, this ls
// the reverse of it.
TEST(LsSmall, NamesInTheReverseOfReaddirOrder) {
  if (!small_ls_build()) GTEST_SKIP() << "ls built without TESSERA_SMALL_LS";
  if (!have_program("ls")) GTEST_SKIP() << "needs GNU ls to compare with";
  std::string t = fixture() + "/t";
  for (auto flags : std::vector<std::string>{"", "-a", "-A", "-1", "-1a", "-C -1", "-d", "-i -d"}) {
    std::vector<std::string> args = fields_of(flags);
    std::string gnu = gnu_in(t, "ls -1U " + flags);
    run_result r = ls_in(t, args);
    EXPECT_EQ(r.out, reversed(gnu)) << "ls " << flags;
    EXPECT_EQ(r.status, 0) << "ls " << flags;
  }
}

// The long fields: GNU's numeric long format, without times and the
// "total" line, in the reverse order.
TEST(LsSmall, LongFieldsAsGnuLs) {
  if (!small_ls_build()) GTEST_SKIP() << "ls built without TESSERA_SMALL_LS";
  if (!have_program("ls")) GTEST_SKIP() << "needs GNU ls to compare with";
  std::string t = fixture() + "/t";
  for (auto flags : std::vector<std::string>{"-ln", "-lna", "-lni", "-lns"}) {
    std::vector<std::string> gnu = lines_of(gnu_in(t, "ls -U --time-style=+ " + flags + " | grep -v '^total '"));
    std::reverse(gnu.begin(), gnu.end());
    std::vector<std::string> ours = lines_of(ls_in(t, {flags}).out);
    ASSERT_EQ(ours.size(), gnu.size()) << flags;
    for (size_t i = 0; i < ours.size(); i++) EXPECT_EQ(fields_of(ours[i]), fields_of(gnu[i])) << flags << ": " << ours[i];
  }
}

TEST(LsSmall, FieldFormats) {
  if (!small_ls_build()) GTEST_SKIP() << "ls built without TESSERA_SMALL_LS";
  std::string t = fixture() + "/t";
  struct stat plain, blocks;
  ASSERT_EQ(lstat((t + "/plain").c_str(), &plain), 0);
  ASSERT_EQ(lstat((t + "/blocks").c_str(), &blocks), 0);
  std::string uid = id_text("%-8llu", getuid()), gid = id_text("%-8llu", getgid());
  const applet_case cases[] = {
      {{"ls", "-l", "plain"}, "-rwsr-xr-x    2         5 plain\n", "", 0},
      {{"ls", "-l", "-n", "plain"}, "-rwsr-xr-x    2 " + uid + " " + gid + "        5 plain\n", "", 0},
      {{"ls", "-l", "-n", "-g", "plain"}, "-rwsr-xr-x    2 " + uid + "        5 plain\n", "", 0},
      {{"ls", "-g", "-n", "plain"}, "plain\n", "", 0},
      {{"ls", "-1", "-l", "-n", "plain"}, "-rwsr-xr-x    2         5 plain\n", "", 0},
      {{"ls", "-l", "link", "dangling"}, "lrwxrwxrwx    1         7 dangling -> nowhere\n"
                                         "lrwxrwxrwx    1         5 link -> plain\n", "", 0},
      {{"ls", "-ld", "sticky", "sub", "fifo", "empty"},
       "----------    1         0 empty\nprw-r--r--    1         0 fifo\n"
       "drwxr-s---    2      4096 sub\ndrwxrwxrwt    2      4096 sticky\n", "", 0},
      {{"ls", "-i", "plain"}, id_text("%7llu", plain.st_ino) + " plain\n", "", 0},
      {{"ls", "-s", "blocks"}, id_text("%4llu", blocks.st_blocks / 2) + " blocks\n", "", 0},
      {{"ls", "-Q", "with\"quote", "link"}, "\"link\"\n\"with\\\"quote\"\n", "", 0},
      {{"ls", "-Ql", "link"}, "lrwxrwxrwx    1         5 \"link\" -> \"plain\"\n", "", 0},
      {{"ls", "-k", "-d", "sub"}, "sub\n", "", 0},
      {{"ls", "plain", "missing", "empty"}, "empty\nplain\n", "ls: missing: No such file or directory\n", 1},
  };
  run_options opts;
  opts.cwd = t;
  for (const auto& c : cases) expect_case(c, opts);
}

TEST(LsSmall, DevicesAsRoot) {
  if (!small_ls_build()) GTEST_SKIP() << "ls built without TESSERA_SMALL_LS";
  if (!running_as_root()) GTEST_SKIP() << "the fixture has devices only when made by root";
  run_options opts;
  opts.cwd = fixture() + "/t";
  expect_case({{"ls", "-l", "disk", "null"}, "crw-r--r--    1    1,   3 null\nbrw-r--r--    1    7, 200 disk\n", "", 0},
              opts);
}

// Operands: files first as one group (in reverse), then each directory
// with a header when there is more than one operand.
TEST(LsSmall, OperandsAndHeaders) {
  if (!small_ls_build()) GTEST_SKIP() << "ls built without TESSERA_SMALL_LS";
  std::string d = make_temp_dir();
  script_in(d, "mkdir a b e; : > a/ma; : > b/mb; : > f1; : > f2; : > .profile; ln -s a la; ln -s self self");
  run_options opts;
  opts.cwd = d;
  const applet_case cases[] = {
      {{"ls", "a"}, "ma\n", "", 0},
      {{"ls", "a", "b"}, "b:\nmb\n\na:\nma\n", "", 0},
      {{"ls", "f1", "f2", "a"}, "f2\nf1\n\na:\nma\n", "", 0},
      {{"ls", "missing", "a"}, "a:\nma\n", "ls: missing: No such file or directory\n", 1},
      {{"ls", "e", "a"}, "a:\nma\n\ne:\n", "", 0},
      {{"ls", "-d", "a", "f1"}, "f1\na\n", "", 0},
      // A link to a directory: the link itself one per line, its
      // members in columns (followed there unless -s).
      {{"ls", "la"}, "la\n", "", 0},
      {{"ls", "-C", "la"}, "ma\n", "", 0},
      {{"ls", "-C", "-s", "la"}, "   0 la\n", "", 0},
      // -l wins over -C, whatever their order.
      {{"ls", "-l", "-C", "la"}, "lrwxrwxrwx    1         1 la -> a\n", "", 0},
      // A link to itself: shown as a link, an error where it is followed.
      {{"ls", "self"}, "self\n", "", 0},
      {{"ls", "-C", "self"}, "", "ls: self: Too many levels of symbolic links\n", 1},
  };
  for (const auto& c : cases) expect_case(c, opts);
  run_result r = ls_in(d, {"-A"});
  EXPECT_NE(r.out.find(".profile\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(".\n"), std::string::npos) << r.out;
}

// 20 names of 8 characters: columns of 10, 8 to a line, 3 rows filled
// down the columns (across with -x).
TEST(LsSmall, Columns) {
  if (!small_ls_build()) GTEST_SKIP() << "ls built without TESSERA_SMALL_LS";
  std::string d = make_temp_dir();
  script_in(d, "for i in $(seq 11 30); do : > name00$i; done");
  std::vector<std::string> names = lines_of(ls_in(d, {"-1"}).out);
  ASSERT_EQ(names.size(), 20u);
  auto grid = [&](bool across, int extra, const std::function<std::string(const std::string&)>& show) {
    std::string out;
    int width = 10 + extra;
    int columns = 80 / width, rows = (20 + columns - 1) / columns;
    for (int r = 0; r < rows; r++) {
      std::string line;
      for (int c = 0; c < columns; c++) {
        int i = across ? r * columns + c : r + c * rows;
        if (i >= 20) continue;
        if (!line.empty()) line.resize(std::max<size_t>(c * width, line.size() + 1), ' ');
        line += show(names[i]);
      }
      out += line + "\n";
    }
    return out;
  };
  auto plain = [](const std::string& n) { return n; };
  EXPECT_EQ(ls_in(d, {"-C"}).out, grid(false, 0, plain));
  EXPECT_EQ(ls_in(d, {"-C", "-x"}).out, grid(true, 0, plain));
  // Quoted names are wider than their columns: one blank between them.
  EXPECT_EQ(ls_in(d, {"-CQ"}).out, grid(false, 0, [](const std::string& n) { return "\"" + n + "\""; }));
  auto with_inode = [&](const std::string& n) {
    struct stat st;
    lstat((d + "/" + n).c_str(), &st);
    return id_text("%7llu", st.st_ino) + " " + n;
  };
  EXPECT_EQ(ls_in(d, {"-C", "-i"}).out, grid(false, 8, with_inode));
  // On a terminal columns are the default.
  if (have_program("script")) {
    run_result r = script_in(d, "script -qec \"$EMU $APPLETS/ls\" /dev/null");
    std::string want = grid(false, 0, plain);
    std::string got = r.out;
    got.erase(std::remove(got.begin(), got.end(), '\r'), got.end());
    EXPECT_EQ(got, want);
  }
}

// Documented differences from GNU ls: names are printed as they are (a
// newline too), nothing is sorted, there is no "total" line, no owner
// names and no times.
TEST(LsSmall, RawNamesAndNoTotals) {
  if (!small_ls_build()) GTEST_SKIP() << "ls built without TESSERA_SMALL_LS";
  std::string d = make_temp_dir();
  script_in(d, "mkdir dir; printf x > dir/$'new\\nline'; printf x > $'tab\\there'; printf x > $'esc\\033'");
  run_options opts;
  opts.cwd = d;
  expect_case({{"ls", "dir"}, "new\nline\n", "", 0}, opts);
  expect_case({{"ls", "tab\there", "esc\033"}, "esc\033\ntab\there\n", "", 0}, opts);
  expect_case({{"ls", "-l", "dir"}, "-rw-r--r--    1         1 new\nline\n", "", 0}, opts);
  expect_case({{"ls", "-Q", "dir"}, "\"new\nline\"\n", "", 0}, opts);
}

TEST(LsSmall, UnreadableDirectory) {
  if (!small_ls_build()) GTEST_SKIP() << "ls built without TESSERA_SMALL_LS";
  std::string d = make_temp_dir();
  script_in(d, "mkdir -p locked/in open; : > open/f; chmod 000 locked");
  run_options opts;
  opts.cwd = d;
  if (!unprivileged_prefix(opts.prefix)) GTEST_SKIP() << "needs setpriv to give up root";
  expect_case({{"ls", "open", "locked"}, "locked:\n\nopen:\nf\n", "ls: can't open 'locked': Permission denied\n", 1},
              opts);
  expect_case({{"ls", "locked/in"}, "", "ls: locked/in: Permission denied\n", 1}, opts);
}

TEST(LsSmall, Usage) {
  if (!small_ls_build()) GTEST_SKIP() << "ls built without TESSERA_SMALL_LS";
  run_result r = run_applet({"ls", "-z"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Usage: ls [-1AaCdgilnQsxk] [FILE]..."), std::string::npos) << r.err;
}
