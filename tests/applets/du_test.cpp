// du: trees against GNU du, hard links, link following, the depth
// options, a tree 5 000 levels deep, and the cases where this du differs
// on purpose.
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include "tests/applets/files_fixture.h"

namespace {

using std::string;

run_result sh(const string& script) { return run_command({"sh", "-c", "set -e\n" + script}); }

// The lines of a listing, sorted (the order of members is the directory's).
string sorted(const string& text) {
  std::vector<string> lines;
  std::istringstream in(text);
  for (string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  string out;
  for (const string& l : lines) out += l + "\n";
  return out;
}

// t/: files of several sizes, a hard link across directories, links to a
// file and to a directory holding another link.
string tree() {
  static string dir;
  if (!dir.empty()) return dir;
  dir = make_temp_dir();
  EXPECT_EQ(sh("cd '" + dir + "'\nmkdir -p t/a/b t/c t/d/e\n"
               "head -c 5000 /dev/zero > t/a/f\nln t/a/f t/c/h\nhead -c 100 /dev/zero > t/a/b/g\n"
               "head -c 70000 /dev/zero > t/d/e/big\ntruncate -s 1100000 t/d/sparse\nhead -c 1100000 /dev/zero > t/d/e/mega\nln -s ../a t/c/dirlink\nln -s ../a/f t/c/filelink\n"
               "ln -s ../../d t/a/b/up\n").status,
            0);
  return dir;
}

TEST(Du, MatchesGnuDu) {
  string t = tree() + "/t";
  const std::vector<std::vector<string>> option_sets = {
      {}, {"-s"}, {"-a"}, {"-d", "1"}, {"-d", "0"}, {"-c"}, {"-x"}, {"-L"}, {"-a", "-L"}, {"-l"}, {"-a", "-l"}, {"-k", "-s"},
      {"-h"}, {"-ah"}, {"-hc", "-d", "1"}, {"-shx"},
  };
  for (const auto& options : option_sets) {
    std::vector<string> argv = {"du"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(t);
    run_result ours = run_applet(argv), gnu = run_command(argv);
    string shown;
    for (const string& o : options) shown += o + " ";
    EXPECT_EQ(sorted(ours.out), sorted(gnu.out)) << shown;
    EXPECT_EQ(ours.status, 0) << shown;
  }
  // -H follows the operand only, not the links below it.
  for (const string& opt : {string("-H"), string("-L")}) {
    run_result ours = run_applet({"du", opt, t + "/c/dirlink"}), gnu = run_command({"du", opt, t + "/c/dirlink"});
    EXPECT_EQ(sorted(ours.out), sorted(gnu.out)) << opt;
  }
}

TEST(Du, Cases) {
  string dir = tree();
  // Without an operand: "." last; -s prints it alone.
  run_options in_dir;
  in_dir.cwd = dir + "/t/a";
  run_result dot = run_applet({"du"}, in_dir);
  EXPECT_EQ(dot.out.substr(dot.out.rfind('\t')), "\t.\n");
  EXPECT_EQ(std::count(dot.out.begin(), dot.out.end(), '\n'), 2);  // b and .
  run_result s = run_applet({"du", "-s"}, in_dir);
  EXPECT_EQ(s.out, dot.out.substr(dot.out.find('\n') + 1));
  // A missing operand is reported; the others are still counted.
  run_result r = run_applet({"du", "-s", "/nonexistent", dir + "/t/a/b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "du: /nonexistent: No such file or directory\n");
  EXPECT_NE(r.out.find("\t" + dir + "/t/a/b\n"), string::npos);
  // Sizes are rounded up to whole KiB: a file of one 512-byte block is 1.
  struct stat st;
  ASSERT_EQ(stat((dir + "/t/a/b/g").c_str(), &st), 0);
  expect_case({{"du", dir + "/t/a/b/g"}, std::to_string((st.st_blocks + 1) / 2) + "\t" + dir + "/t/a/b/g\n", "", 0});
}

// Where this du differs from GNU du on purpose: hard links are counted
// once per operand, not once per run.
TEST(Du, HardLinksPerOperand) {
  string t = tree() + "/t";
  struct stat st;
  ASSERT_EQ(stat((t + "/a/f").c_str(), &st), 0);
  long long f = (st.st_blocks + 1) / 2;
  auto total = [](const run_result& r) { return std::stoll(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1)); };
  run_result once = run_applet({"du", "-c", "-s", t + "/a", t + "/c"});
  run_result twice = run_applet({"du", "-c", "-s", "-l", t + "/a", t + "/c"});
  run_result a = run_applet({"du", "-s", t + "/a"}), c = run_applet({"du", "-s", t + "/c"});
  EXPECT_EQ(total(once), std::stoll(a.out) + std::stoll(c.out));
  EXPECT_EQ(total(twice), total(once));
  // Within one operand the link counts once, or twice with -l.
  run_result one = run_applet({"du", "-s", t}), two = run_applet({"du", "-s", "-l", t});
  EXPECT_EQ(std::stoll(two.out) - std::stoll(one.out), f);
}

// 5000 levels with 64 descriptors: the walk keeps only a few open.
TEST(Du, TreeFiveThousandLevelsDeep) {
  string d = make_temp_dir();
  ASSERT_TRUE(make_deep_tree(d, "top", 5000));
  run_options in_dir;
  in_dir.cwd = d;
  run_result gnu = run_command({"du", "top"}, in_dir);
  in_dir.prefix = {"prlimit", "--nofile=64:64"};
  run_result ours = run_applet({"du", "top"}, in_dir);
  EXPECT_EQ(ours.status, 0) << ours.err;
  EXPECT_EQ(ours.out, gnu.out);
}

}  // namespace
