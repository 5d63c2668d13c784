// test, [ and [[ run through the binary.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "tests/applets/harness.h"

namespace {

// A row holds the operands alone; expect_all_forms adds the program name in front and, for the
// bracket forms, the closing word behind. Status 0 means true, 1 false and 2 an error with a
// message.
struct expr_case {
  // {} and {""} are different rows: the first passes no operand, the second one empty operand.
  // Both are false.
  std::vector<std::string> args;
  int status;
  std::string error;  // message after "NAME: ", empty for none
};

// Runs each row as test, as [ ... ] and as [[ ... ]].
void expect_all_forms(const std::vector<expr_case>& cases, const run_options& opts = {}) {
  for (const auto& c : cases) {
    // Taking each name as std::string rather than char pointer makes the comparisons below compare
    // text, and lets + build the message.
    for (std::string name : {"test", "[", "[["}) {
      std::vector<std::string> argv{name};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      // The closing word must come last, after the row's own operands. The row {"a", "b"} runs as
      // "test a b", "[ a b ]" and "[[ a b ]]".
      if (name != "test") argv.push_back(name == "[" ? "]" : "]]");
      // Messages carry the name the program was called by, so {"a", "b"} expects "[[: b: unknown
      // operand" in the third form. An empty error stays empty, without the prefix.
      expect_case({argv, "", c.error.empty() ? "" : name + ": " + c.error + "\n", c.status}, opts);
    }
  }
}

std::vector<std::string> repeat(const std::string& word, int n) { return std::vector<std::string>(n, word); }

}  // namespace

TEST(Test, EdgeCases) {
  // A lone word is true when it is not empty, even if it looks like an operator, as "-f" and "!"
  // do. In the "a = a -o 1 -eq x" row the left side is already true, yet the right side is still
  // checked and its bad number makes the status 2.
  expect_all_forms({
      {{}, 1, ""},
      {{""}, 1, ""},
      {{" "}, 0, ""},
      {{"-f"}, 0, ""},
      {{"-z"}, 0, ""},
      {{"!"}, 0, ""},
      {{"!", ""}, 0, ""},
      {{"!", "a"}, 1, ""},
      {{"a", "=", "a", "-o", "1", "-eq", "x"}, 2, "x: bad number"},
      {{"1", "-lt", "2", "-a", "(", "3", "-gt", "2", ")"}, 0, ""},
      {{"1", "-lt", "2", "-a", "(", "3", "-gt", "2"}, 2, "closing paren expected"},
      {{"a", "b"}, 2, "b: unknown operand"},
      {{"a", "b", "c"}, 2, "b: unknown operand"},
  });
}

// With up to four arguments the count decides, so operator words are
// compared as strings.
TEST(Test, PosixArgumentCountRules) {
  // In "( = (" the middle word is a binary operator, so the parentheses are plain strings and
  // equal. "( ! )" has no such operator and tests the word "!" inside. A leading ! with four
  // arguments negates the three-argument result: "= = =" is true, so "! = = =" gives 1.
  expect_all_forms({
      {{"!", "=", "!"}, 0, ""},
      {{"(", "=", "("}, 0, ""},
      {{")", "!=", ")"}, 1, ""},
      {{"-a", "=", "-a"}, 0, ""},
      {{"=", "=", "="}, 0, ""},
      {{"-f", "=", "-f"}, 0, ""},
      {{"!", "<", "("}, 0, ""},
      {{"!", "-z", ""}, 1, ""},
      {{"!", "-n", ""}, 0, ""},
      {{"!", "("}, 1, ""},
      {{"("}, 0, ""},
      {{")"}, 0, ""},
      {{"-a"}, 0, ""},
      {{"(", "!", ")"}, 0, ""},
      {{"(", "", ")"}, 1, ""},
      {{"x", "-a", ""}, 1, ""},
      {{"", "-o", "x"}, 0, ""},
      {{"-f", "-a", "x"}, 0, ""},
      {{"!", "!", "!", "!"}, 1, ""},
      {{"!", "a", "=", "b"}, 0, ""},
      {{"!", "=", "=", "="}, 1, ""},
      {{"(", "-n", "x", ")"}, 0, ""},
      {{"(", "!", "", ")"}, 0, ""},
      // Cases the count leaves open go to the grammar.
      {{"!", "-a", "x"}, 2, "x: unknown operand"},
      {{"(", ")"}, 2, "closing paren expected"},
      {{"(", "a", "b", ")"}, 2, "closing paren expected"},
  });
}

TEST(Test, Grammar) {
  // The precedence rows are chosen so that another grouping gives another status. "x -o '' -a ''"
  // is 0 when read as x or (empty and empty), but would be 1 as (x or empty) and empty. A
  // comparison without its right side names its operator in the error; a dangling -a or -o does
  // not.
  expect_all_forms({
      {{"a", "=", "b", "-o", "b", "=", "b"}, 0, ""},
      {{"x", "-o", "", "-a", ""}, 0, ""},          // -a binds tighter than -o
      {{"!", "", "-a", "", "-a", "x"}, 1, ""},     // ! binds tighter than -a
      {{"!", "!", "x", "-a", "x", "-a", "x"}, 0, ""},
      {{"(", "a", "=", "a", ")", "-a", "(", "!", "b", ")"}, 1, ""},
      {{"a", "<", "b", "-a", "b", ">", "a", "-a", "a", "==", "a"}, 0, ""},
      {{"a", "=", "a", "-a", "b", "<", "a"}, 1, ""},
      {{"a", "="}, 2, "=: argument expected"},
      {{"1", "-eq"}, 2, "-eq: argument expected"},
      {{"a", "-a"}, 2, "argument expected"},
      {{"x", "-a", "y", "-o"}, 2, "argument expected"},
      {{"-z", "a", "-a"}, 2, "argument expected"},
      {{"(", "a"}, 2, "closing paren expected"},
      {{"x", "-eq", "1", "-o", "a"}, 2, "x: bad number"},
      {repeat("(", 100000), 2, "expression too deeply nested"},
  });
  // Together with the 100000 open parentheses above, this brackets the nesting limit: 1000 levels
  // must work and 100000 must end in an error message.
  std::vector<std::string> nested = repeat("(", 1000);
  nested.push_back("x");
  for (int i = 0; i < 1000; i++) nested.push_back(")");
  std::vector<std::string> chain{"a"};
  // The chain ends up with 20001 operands, but it is long and not deep, so the nesting error must
  // not appear.
  for (int i = 0; i < 10000; i++) chain.insert(chain.end(), {"-a", "a"});
  // The last of the 100001 "!" words has nothing to negate and counts as a non-empty string, which
  // is true. The 100000 before it are an even number of negations, so the result stays 0.
  expect_all_forms({{nested, 0, ""}, {repeat("!", 100001), 0, ""}, {chain, 0, ""}});
}

TEST(Test, Integers) {
  // Numbers are decimal even with a leading zero, so 010 equals 10 and not 8, and an empty or
  // blank operand counts as 0. The range is that of a signed 64-bit integer: both ends are
  // accepted, and 9223372036854775808, one past the top, is out of range and not a bad number.
  expect_all_forms({
      {{"1", "-eq", "1"}, 0, ""},
      {{"1", "-ne", "2"}, 0, ""},
      {{"2", "-ge", "2"}, 0, ""},
      {{"2", "-le", "1"}, 1, ""},
      {{"-5", "-lt", "3"}, 0, ""},
      {{"-5", "-gt", "-6"}, 0, ""},
      {{" 5 ", "-eq", "5"}, 0, ""},
      {{"", "-eq", "0"}, 0, ""},
      {{" ", "-eq", "0"}, 0, ""},
      {{"+3", "-eq", "3"}, 0, ""},
      {{"010", "-eq", "10"}, 0, ""},
      {{"3000000000", "-gt", "2147483647"}, 0, ""},
      {{"-9223372036854775808", "-lt", "9223372036854775807"}, 0, ""},
      {{"1x", "-eq", "1"}, 2, "1x: bad number"},
      {{"1", "-eq", "1.0"}, 2, "1.0: bad number"},
      {{"1", "-eq", "-"}, 2, "-: bad number"},
      {{"9223372036854775808", "-gt", "0"}, 2, "9223372036854775808: out of range"},
      {{"1", "-lt", "-99999999999999999999"}, 2, "-99999999999999999999: out of range"},
      {{"-t", "x"}, 2, "x: bad number"},
      {{"-t", "99"}, 1, ""},
      {{"-t", "0"}, 1, ""},  // standard input is a pipe here
  });
}

// The directory is filled once for the suite and shared by its tests, so a test that adds files
// must use names that the others don't depend on.
class TestFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = make_temp_dir();
    // The lambda needs no capture because dir is static. dir must be set before the first call.
    auto path = [](const char* name) { return dir + "/" + name; };
    auto make_file = [&](const char* name, const char* data, mode_t mode) {
      int fd = open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, data, strlen(data)), (ssize_t)strlen(data));
      close(fd);
      // The mode is set last, by chmod, because the umask would trim the mode given to open, and
      // on Linux a write can clear the setuid and setgid bits.
      ASSERT_EQ(chmod(path(name).c_str(), mode), 0);
    };
    make_file("data", "x", 0644);
    make_file("empty", "", 0644);
    make_file("suid", "", 04755);
    make_file("sgid", "", 02755);
    make_file("old", "", 0644);
    make_file("new", "", 0644);
    make_file("none", "", 0);
    make_file("xonly", "", 0001);
    make_file("ronly", "", 0400);
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("sticky").c_str(), 0755), 0);
    // A second call sets the sticky bit and the full 0777, since the umask cuts down what mkdir is
    // given.
    ASSERT_EQ(chmod(path("sticky").c_str(), 01777), 0);
    ASSERT_EQ(symlink("data", path("link").c_str()), 0);
    ASSERT_EQ(symlink("dir", path("dirlink").c_str()), 0);
    // The target never exists, so -e, which follows the link, is false while -L, which looks at
    // the link itself, is true.
    ASSERT_EQ(symlink("missing", path("broken").c_str()), 0);
    ASSERT_EQ(link(path("data").c_str(), path("hard").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a small fixed array, 108 bytes on Linux. A longer path would be cut here and the
    // socket bound under another name, so the temporary directory's path has to stay short.
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path("sock").c_str());
    ASSERT_EQ(bind(sock, (sockaddr*)&addr, sizeof addr), 0);
    // bind has made the socket's file, and closing the descriptor does not remove it, so -S can
    // still find it.
    close(sock);
    // Fixed times a thousand seconds apart keep -nt and -ot independent of how fast the files were
    // created.
    utimbuf old_time{1000, 1000}, new_time{2000, 2000};
    ASSERT_EQ(utime(path("old").c_str(), &old_time), 0);
    ASSERT_EQ(utime(path("new").c_str(), &new_time), 0);
  }
  static run_options in_dir() {
    run_options opts;
    opts.cwd = dir;
    return opts;
  }
  static std::string dir;
};
std::string TestFiles::dir;

TEST_F(TestFiles, TypesBitsAndTimes) {
  // A missing file makes -nt and -ot false on either side, unlike in bash, where an existing file
  // is newer than a missing one. -x on data is false even for root, since mode 0644 has no execute
  // bit.
  expect_all_forms({
      {{"-e", "data"}, 0, ""},     {{"-e", "missing"}, 1, ""},   {{"-e", "broken"}, 1, ""},
      {{"-f", "data"}, 0, ""},     {{"-f", "link"}, 0, ""},      {{"-f", "dir"}, 1, ""},
      {{"-d", "dir"}, 0, ""},      {{"-d", "dirlink"}, 0, ""},   {{"-d", "data"}, 1, ""},
      {{"-h", "link"}, 0, ""},     {{"-L", "broken"}, 0, ""},    {{"-h", "data"}, 1, ""},
      {{"-p", "fifo"}, 0, ""},     {{"-p", "data"}, 1, ""},      {{"-S", "sock"}, 0, ""},
      {{"-S", "data"}, 1, ""},     {{"-c", "/dev/null"}, 0, ""}, {{"-c", "data"}, 1, ""},
      {{"-b", "/dev/null"}, 1, ""}, {{"-s", "data"}, 0, ""},     {{"-s", "empty"}, 1, ""},
      {{"-s", "missing"}, 1, ""},  {{"-u", "suid"}, 0, ""},      {{"-u", "data"}, 1, ""},
      {{"-g", "sgid"}, 0, ""},     {{"-g", "suid"}, 1, ""},      {{"-k", "sticky"}, 0, ""},
      {{"-k", "dir"}, 1, ""},      {{"-O", "data"}, 0, ""},      {{"-G", "data"}, 0, ""},
      {{"-O", "missing"}, 1, ""},  {{"-r", "data"}, 0, ""},      {{"-r", "missing"}, 1, ""},
      {{"-x", "data"}, 1, ""},     {{"-x", "dir"}, 0, ""},
      {{"new", "-nt", "old"}, 0, ""},     {{"old", "-nt", "new"}, 1, ""},
      {{"old", "-ot", "new"}, 0, ""},     {{"new", "-nt", "missing"}, 1, ""},
      {{"missing", "-ot", "new"}, 1, ""}, {{"data", "-ef", "hard"}, 0, ""},
      {{"data", "-ef", "link"}, 0, ""},   {{"data", "-ef", "empty"}, 1, ""},
      {{"data", "-ef", "missing"}, 1, ""},
      {{"-d", "dir", "-a", "-f", "data", "-a", "!", "-e", "missing"}, 0, ""},
      {{"-f", "missing", "-o", "-h", "link"}, 0, ""},
  }, in_dir());
}

TEST_F(TestFiles, AccessAsRoot) {
  if (!running_as_root()) GTEST_SKIP() << "needs root";
  // Root reads and writes whatever the mode says, but may execute a file only if some class has
  // the execute bit: "none" has no such bit, and 0001 on "xonly" is enough.
  expect_all_forms({
      {{"-r", "none"}, 0, ""},
      {{"-w", "none"}, 0, ""},
      {{"-x", "none"}, 1, ""},
      {{"-x", "xonly"}, 0, ""},
      {{"-w", "ronly"}, 0, ""},
      {{"-x", "dir"}, 0, ""},
  }, in_dir());
}

// The owner, group or other class decides, and only that one.
TEST_F(TestFiles, AccessAsOtherUser) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to switch users";
  // Numeric ids are passed to chown, so no matching account has to exist. Giving files away is one
  // reason the test needs root.
  auto prepare = [](const char* name, uid_t uid, gid_t gid, mode_t mode) {
    std::string p = dir + "/" + name;
    int fd = open(p.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(chown(p.c_str(), uid, gid), 0);
    ASSERT_EQ(chmod(p.c_str(), mode), 0);
  };
  prepare("owned", 65534, 65534, 0400);
  prepare("other_r", 0, 0, 0604);
  prepare("group_r", 0, 65534, 0040);
  // Same mode as other_r, but here the user is in the file's group. The group digit of 0604 is 0,
  // so reading is denied although others may read.
  prepare("group_no", 0, 65534, 0604);
  prepare("supp", 0, 4242, 0040);
  prepare("root_x", 0, 0, 0001);
  run_options opts = in_dir();
  // --clear-groups drops the groups inherited from root, so "supp", readable only by group 4242,
  // must be refused.
  opts.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  expect_all_forms({
      {{"-r", "owned"}, 0, ""},
      {{"-w", "owned"}, 1, ""},
      {{"-O", "owned"}, 0, ""},
      {{"-G", "owned"}, 0, ""},
      {{"-r", "other_r"}, 0, ""},
      {{"-w", "other_r"}, 1, ""},
      {{"-O", "other_r"}, 1, ""},
      {{"-r", "group_r"}, 0, ""},
      {{"-r", "group_no"}, 1, ""},
      {{"-r", "supp"}, 1, ""},
      {{"-x", "root_x"}, 0, ""},
      {{"-r", "ronly"}, 1, ""},
  }, opts);
  // With 4242 as a supplementary group "supp" becomes readable, and "group_r" still is through the
  // primary group.
  opts.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--groups=4242"};
  expect_all_forms({{{"-r", "supp"}, 0, ""}, {{"-r", "group_r"}, 0, ""}}, opts);
}

TEST(Test, Brackets) {
  // These rows spell out the closing word themselves, so they can't use expect_all_forms. Only the
  // last word closes the expression: in "[ ] ]" the first ] is a non-empty operand, hence 0. Each
  // form accepts its own closing word alone.
  for (const applet_case& c : std::vector<applet_case>{
           {{"["}, "", "[: missing ]\n", 2},
           {{"[", "]"}, "", "", 1},
           {{"[", "a"}, "", "[: missing ]\n", 2},
           {{"[", "a", "]]"}, "", "[: missing ]\n", 2},
           {{"[", "]", "]"}, "", "", 0},
           {{"[["}, "", "[[: missing ]]\n", 2},
           {{"[[", "]]"}, "", "", 1},
           {{"[[", "a", "]"}, "", "[[: missing ]]\n", 2},
           {{"[[", "a", "]]"}, "", "", 0},
       })
    expect_case(c);
}

// --help alone is an operand of test, but asks [ and [[ for their usage.
TEST(Test, Help) {
  const std::string version = "Tessera v1.15.2 (2012-02-02 14:22:54 EST) multi-call binary\n";
  expect_case({{"test", "--help"}, "", "", 0});
  expect_case({{"[", "--help", "]"}, "", "", 0});
  // Without a closing bracket --help wins over the "missing ]" error, and the status is 1 instead
  // of 2.
  expect_case({{"[", "--help"}, "", version + "\nUsage: [ EXPRESSION ]\n\n", 1});
  expect_case({{"[[", "--help"}, "", version + "\nUsage: [[ EXPRESSION ]\n\n", 1});
}
