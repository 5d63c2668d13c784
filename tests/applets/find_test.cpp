// find: expressions against GNU find on one tree (names with blanks,
// newlines and leading dashes, links, a loop), the actions, a tree 5 000
// levels deep, -xdev over a mount, and refused expressions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <sstream>
#include <string>
#include "tests/applets/harness.h"

namespace {

using std::string;
using std::vector;

run_result sh(const string& script, const run_options& opts = {}) {
  return run_command({"bash", "-c", "set -e\n" + script}, opts);
}

bool have_program(const string& name) { return sh("command -v " + name + " >/dev/null").status == 0; }

// Records ended by sep, sorted (the order of members is the directory's).
string sorted(const string& text, char sep = '\n') {
  vector<string> records;
  std::istringstream in(text);
  for (string r; std::getline(in, r, sep);) records.push_back(r);
  std::sort(records.begin(), records.end());
  string out;
  for (const string& r : records) out += r + sep;
  return out;
}

// t/: files of several sizes, modes and ages, awkward names, links to a
// file, to a directory and back up (a loop under -L), a dangling link.
string tree() {
  static string dir;
  if (!dir.empty()) return dir;
  dir = make_temp_dir();
  EXPECT_EQ(sh("cd '" + dir + "'\nmkdir -p t/a/b t/c t/empty 't/with blank' $'t/new\\nline'\n"
               "touch t/a/f.h t/a/b/g.c t/c/x.H t/-dash 't/with blank/in side.h' $'t/new\\nline/n.h'\n"
               "head -c 5000 /dev/zero > t/a/big\nhead -c 1 /dev/zero > t/a/one\nchmod 751 t/a/big\n"
               "chmod 4644 t/a/one\nln t/a/big t/c/hard\nln -s ../a t/c/dirlink\nln -s nowhere t/dangling\n"
               "ln -s .. t/a/b/up\ntouch -d '-3 days' t/a/f.h\ntouch -d '-90 minutes' t/a/b/g.c\n"
               "touch -d '-30 seconds' t/c/x.H\ntouch -r t/a/b/g.c t/newer-ref\n")
                .status,
            0);
  return dir;
}

TEST(Find, MatchesGnuFind) {
  if (!have_program("find")) GTEST_SKIP() << "needs GNU find to compare with";
  run_options in_dir;
  in_dir.cwd = tree();
  const vector<vector<string>> expressions = {
      {},
      {"-name", "*.h"},
      {"-iname", "*.h"},
      {"-name", "[fg].*"},
      {"-path", "t/a/*"},
      {"-type", "d"},
      {"-type", "l"},
      {"-type", "f", "-size", "-1"},
      {"-size", "+1"},
      {"-size", "5000c"},
      {"-size", "-2k"},
      {"-empty"},
      {"-perm", "751"},
      {"-perm", "-u+x"},
      {"-perm", "/4000"},
      {"-perm", "-g=r,o=r"},
      {"-links", "2"},
      {"-links", "+1", "-type", "f"},
      {"-user", "0"},
      {"-group", "0", "-type", "f"},
      {"-mtime", "+1"},
      {"-mtime", "-1"},
      {"-mtime", "0"},
      {"-mmin", "-60"},
      {"-mmin", "+60"},
      {"-mmin", "-1"},
      {"-newer", "t/a/b/g.c"},
      {"-maxdepth", "1"},
      {"-mindepth", "2", "-maxdepth", "2"},
      {"-depth"},
      {"-name", "a", "-prune", "-o", "-print"},
      {"-name", "a", "-prune", "-o", "-type", "f", "-print"},
      {"!", "-name", "*.h"},
      {"-not", "-type", "d", "-a", "-name", "*.*"},
      {"(", "-name", "*.c", "-o", "-name", "*.H", ")", "-print"},
      {"-name", "*.c", "-o", "-name", "*.H", "-print"},
      {"-type", "f", "-exec", "echo", "<{}>", ";"},
      {"-type", "f", "-exec", "echo", "{}", "+"},
      {"-type", "d", "-exec", "test", "-d", "{}/b", ";", "-print"},
      {"-false", "-o", "-true"},
  };
  for (const auto& expression : expressions) {
    for (const string& follow : {string("-P"), string("-H"), string("-L")}) {
      vector<string> argv = {"find"};
      if (follow != "-P") argv.push_back(follow);
      argv.push_back("t");
      argv.insert(argv.end(), expression.begin(), expression.end());
      run_result ours = run_applet(argv, in_dir), gnu = run_command(argv, in_dir);
      string shown = join_words(argv);
      EXPECT_EQ(sorted(ours.out), sorted(gnu.out)) << shown;
      // GNU words the loop under -L its own way; both fail for it.
      EXPECT_EQ(ours.status, gnu.status) << shown;
      if (gnu.status) EXPECT_NE(ours.err.find("/b/up: "), string::npos) << shown;
      else EXPECT_EQ(ours.err, "") << shown;
    }
  }
  // -print0 keeps a newline inside a name whole.
  run_result ours = run_applet({"find", "t", "-name", "*.h", "-print0"}, in_dir);
  run_result gnu = run_command({"find", "t", "-name", "*.h", "-print0"}, in_dir);
  EXPECT_EQ(sorted(ours.out, '\0'), sorted(gnu.out, '\0'));
  EXPECT_NE(ours.out.find("t/new\nline/n.h"), string::npos);
}

TEST(Find, StartingPaths) {
  run_options in_dir;
  in_dir.cwd = tree() + "/t";
  const vector<applet_case> cases = {
      // Without paths: "."; a path's last name ignores its trailing slashes.
      {{"find", "-maxdepth", "0"}, ".\n", "", 0},
      {{"find", "a/", "-maxdepth", "0", "-name", "a"}, "a/\n", "", 0},
      {{"find", "/", "-maxdepth", "0", "-name", "/"}, "/\n", "", 0},
      {{"find", "--", "./-dash"}, "./-dash\n", "", 0},
      // A missing path is reported; the others are still walked.
      {{"find", "missing", "empty"}, "empty\n", "find: missing: No such file or directory\n", 1},
      // -H follows a link given as a path, not those below it.
      {{"find", "-H", "c/dirlink", "-name", "big"}, "c/dirlink/big\n", "", 0},
      {{"find", "c/dirlink", "-name", "big"}, "", "", 0},
  };
  for (const auto& c : cases) expect_case(c, in_dir);
}

TEST(Find, Actions) {
  string d = make_temp_dir();
  ASSERT_EQ(sh("cd '" + d + "'\nmkdir -p x/keep x/gone/deep\ntouch x/keep/a.o x/keep/b.c x/gone/deep/c.o x/gone/d\n").status, 0);
  run_options in_dir;
  in_dir.cwd = d;
  // -delete removes files and, depth first, the directories emptied.
  expect_case({{"find", "x", "-name", "*.o", "-delete"}, "", "", 0}, in_dir);
  expect_case({{"find", "x", "-path", "x/gone*", "-delete"}, "", "", 0}, in_dir);
  EXPECT_EQ(sorted(run_applet({"find", "x"}, in_dir).out), "x\nx/keep\nx/keep/b.c\n");
  // A directory that is not empty cannot be deleted: a message, status 1.
  run_result r = run_applet({"find", "x", "-name", "keep", "-delete"}, in_dir);
  EXPECT_EQ(r.err, "find: can't remove 'x/keep': Directory not empty\n");
  EXPECT_EQ(r.status, 1);
  // -ok asks on standard error and runs what is answered yes.
  run_options answers = in_dir;
  answers.input = "y\nn\n";
  r = run_applet({"find", "x", "-ok", "echo", "ran", "{}", ";"}, answers);
  EXPECT_EQ(r.out, "ran x\n");
  EXPECT_EQ(r.err, "< echo ... x > ? < echo ... x/keep > ? < echo ... x/keep/b.c > ? ");
  // -exec is false when the command fails; a missing command is
  // reported. With + a failure makes the status 1.
  expect_case({{"find", "x/keep/b.c", "-exec", "false", ";", "-o", "-print"}, "x/keep/b.c\n", "", 0}, in_dir);
  expect_case({{"find", "x/keep/b.c", "-exec", "no-such-program", "{}", ";"}, "",
               "find: can't execute 'no-such-program': No such file or directory\n", 0},
              in_dir);
  expect_case({{"find", "x/keep/b.c", "-exec", "false", "{}", "+"}, "", "", 1}, in_dir);
  // A directory removed while the walk is in it is reported, not followed.
  ASSERT_EQ(sh("mkdir -p '" + d + "/x/gone/deep'").status, 0);
  expect_case({{"find", "x", "-name", "gone", "-exec", "rm", "-r", "{}", ";"}, "", "find: x/gone: No such file or directory\n", 1},
              in_dir);
  // What find printed comes before the commands' output.
  expect_case({{"find", "x/keep", "-print", "-exec", "echo", "run", "{}", ";"}, "x/keep\nrun x/keep\nx/keep/b.c\nrun x/keep/b.c\n", "", 0},
              in_dir);
}

TEST(Find, DeepTree) {
  string d = make_temp_dir();
  // 5 000 levels: the paths are far longer than PATH_MAX.
  int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 5000 && fd >= 0; i++) {
    int next = mkdirat(fd, "d", 0755) == 0 ? openat(fd, "d", O_RDONLY | O_DIRECTORY) : -1;
    close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  close(openat(fd, "leaf", O_CREAT | O_WRONLY, 0644));
  close(fd);
  // Far fewer descriptors than levels: the walk keeps only a few open.
  run_options in_dir;
  in_dir.cwd = d;
  in_dir.prefix = {"prlimit", "--nofile=64:64"};
  run_result r = run_applet({"find", "d", "-name", "leaf"}, in_dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), 5000 * 2 + 5);
  // Depth first: the deepest directory (depth 4 999) before its parent.
  r = run_applet({"find", "d", "-depth", "-type", "d", "-mindepth", "4998"}, in_dir);
  string deepest(2 * 4999 + 1, '/');
  for (size_t i = 0; i < deepest.size(); i += 2) deepest[i] = 'd';
  EXPECT_TRUE(r.out == deepest + "\n" + deepest.substr(0, deepest.size() - 2) + "\n");
  expect_case({{"find", "d", "-delete"}, "", "", 0}, in_dir);
  EXPECT_NE(access((d + "/d").c_str(), F_OK), 0);
}

// A directory moved out of the tree while the walk is far below it (by
// an -exec at the bottom), with a new one put in its place: the walk
// comes back up to the tree it was walking, not into the new directory,
// and says so. When the directory above is swapped as well, that branch
// is given up; the rest of the tree is still walked.
TEST(Find, DirectorySwappedWhileDeep) {
  string d = make_temp_dir();
  // top/a/x/n/.../n/marker, 100 levels, and top/b.
  const string make = "rm -rf top away gone && mkdir -p top/b away && cd top && mkdir a && cd a && mkdir x && cd x"
                      " && for i in $(seq 100); do mkdir n && cd n; done && touch marker\n";
  const string replace_x = "mv top/a/x away/ && mkdir top/a/x && touch top/a/x/intruder";
  struct swap {
    string exec, out, err;
  } cases[] = {
      {replace_x, "top\ntop/a\ntop/a/x\ntop/b\n", "find: top/a/x: No such file or directory\n"},
      {replace_x + " && mv top/a gone && mkdir top/a && touch top/a/intruder", "top\ntop/a\ntop/a/x\ntop/b\n",
       "find: top/a: No such file or directory\n"},
  };
  run_options in_dir;
  in_dir.cwd = d;
  in_dir.prefix = {"prlimit", "--nofile=64:64"};
  for (const swap& c : cases) {
    ASSERT_EQ(sh(make, in_dir).status, 0);
    run_result r = run_applet({"find", "top", "(", "-name", "marker", "-exec", "sh", "-c", c.exec, ";", ")", "-o",
                               "-name", "n", "-o", "-print"},
                              in_dir);
    EXPECT_EQ(sorted(r.out), c.out) << c.exec;
    EXPECT_EQ(r.err, c.err) << c.exec;
    EXPECT_EQ(r.status, 1) << c.exec;
  }
}

// -xdev: the mount point is found, what is on it is not. -delete on a
// read-only file system fails for each file and leaves them all.
TEST(Find, OneFileSystem) {
  if (!running_as_root()) GTEST_SKIP() << "needs root for a mount namespace";
  string d = make_temp_dir();
  string find = applet_command("find");
  run_result r = run_command({"unshare", "--mount", "--propagation", "private", "bash", "-c",
                              "set -e\ncd '" + d + "'\nmkdir -p m/sub\nmount -t tmpfs none m/sub\ntouch m/sub/inside m/outside\n"
                              + find + " m -xdev | sort\necho --\n" + find + " m -xdev -depth -name sub\n"
                              "mount -o remount,ro m/sub\n" + find + " m/sub -delete || echo \"status $?\"\nls m/sub\n"});
  EXPECT_EQ(r.out, "m\nm/outside\nm/sub\n--\nm/sub\nstatus 1\ninside\n") << r.err;
  EXPECT_EQ(r.err, "find: can't remove 'm/sub/inside': Read-only file system\nfind: can't remove 'm/sub': Device or resource busy\n");
}

TEST(Find, RefusedExpressions) {
  const vector<applet_case> cases = {
      {{"find", ".", "-nosuch"}, "", "find: unknown predicate '-nosuch'\n", 1},
      {{"find", ".", "-name"}, "", "find: missing argument to '-name'\n", 1},
      {{"find", ".", "-exec", "echo", "{}"}, "", "find: missing argument to '-exec'\n", 1},
      {{"find", ".", "(", "-name", "x"}, "", "find: expected ')'\n", 1},
      {{"find", ".", "-print", "x"}, "", "find: paths must precede expression: 'x'\n", 1},
      {{"find", ".", "-type", "q"}, "", "find: invalid argument 'q' to '-type'\n", 1},
      {{"find", ".", "-mtime", "1x"}, "", "find: invalid argument '1x' to '-mtime'\n", 1},
      {{"find", ".", "-size", "99999999999999999999"}, "", "find: invalid argument '99999999999999999999' to '-size'\n", 1},
      {{"find", ".", "-maxdepth", "-1"}, "", "find: invalid argument '-1' to '-maxdepth'\n", 1},
      {{"find", ".", "-newer", "/nonexistent"}, "", "find: /nonexistent: No such file or directory\n", 1},
      {{"find", ".", "!"}, "", "find: missing argument to '!'\n", 1},
      {{"find", ".", "-name", "x", "-o"}, "", "find: missing argument to '-o'\n", 1},
  };
  for (const auto& c : cases) expect_case(c);
  // Parentheses nested past any sensible depth are refused, not a crash.
  vector<string> argv = {"find", "/nonexistent"};
  for (int i = 0; i < 20000; i++) argv.push_back("(");
  run_result r = run_applet(argv);
  EXPECT_EQ(r.err, "find: expression nested too deeply\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
