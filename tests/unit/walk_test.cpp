// walk_tree, is_directory and the visited-inode set, on real trees.
#include "core/walk.h"
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string fresh_dir() {
  char tmpl[] = "/tmp/walk_test.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  return tmpl;
}

void make_file(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  close(fd);
}

// What the actions saw, one line per call: kind, depth, path.
struct record {
  std::vector<std::string> lines;
  std::string fail_on;      // an action on this path answers walk_failed
  std::string skip;         // a directory action on this path answers walk_no_descend
  void (*hook)(const walk_entry&) = nullptr;
};

int note(const walk_entry& e, void* user, const char* kind) {
  auto* r = (record*)user;
  char line[64];
  snprintf(line, sizeof line, "%s %d ", S_ISLNK(e.st->st_mode) ? "link" : kind, e.depth);
  r->lines.push_back(line + std::string(e.path));
  // The name is the path's last part, reachable through the descriptor.
  struct stat again;
  EXPECT_EQ(fstatat(e.dir_fd, e.name, &again, AT_SYMLINK_NOFOLLOW), 0) << e.path;
  if (e.depth > 0) {
    EXPECT_EQ(strchr(e.name, '/'), nullptr) << e.name;
  }
  if (r->hook) r->hook(e);
  if (r->fail_on == e.path) return walk_failed;
  if (r->skip == e.path) return walk_no_descend;
  return walk_done;
}
int on_file(const walk_entry& e, void* user) { return note(e, user, "file"); }
int on_dir(const walk_entry& e, void* user) { return note(e, user, "dir"); }

// Standard error of a call, through a temporary file.
template <class F>
std::string stderr_of(F f) {
  fflush(stderr);
  FILE* tmp = tmpfile();
  int saved = dup(2);
  dup2(fileno(tmp), 2);
  f();
  dup2(saved, 2);
  close(saved);
  std::string text;
  rewind(tmp);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, tmp)) > 0) text.append(buf, n);
  fclose(tmp);
  return text;
}

class Walk : public ::testing::Test {
 protected:
  std::string top;
  void SetUp() override {
    top = fresh_dir();
    // top/d: a, sub/b, sub/deeper/c, link -> sub
    std::string d = top + "/d";
    mkdir(d.c_str(), 0755);
    mkdir((d + "/sub").c_str(), 0755);
    mkdir((d + "/sub/deeper").c_str(), 0755);
    make_file(d + "/a");
    make_file(d + "/sub/b");
    make_file(d + "/sub/deeper/c");
    symlink("sub", (d + "/link").c_str());
  }
  void TearDown() override {
    std::string cmd = "chmod -R u+rwx '" + top + "' 2>/dev/null; rm -rf '" + top + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup of " << top;
  }
  std::string d() const { return top + "/d"; }
};

}  // namespace

TEST_F(Walk, VisitsEveryPathOnceWithItsDepth) {
  record r;
  EXPECT_EQ(walk_tree(d().c_str(), walk_recurse, on_file, on_dir, &r), 1);
  std::sort(r.lines.begin(), r.lines.end());
  std::vector<std::string> want = {
      "dir 0 " + d(),          "dir 1 " + d() + "/sub", "dir 2 " + d() + "/sub/deeper",
      "file 1 " + d() + "/a",  "file 2 " + d() + "/sub/b", "file 3 " + d() + "/sub/deeper/c",
      "link 1 " + d() + "/link",
  };
  EXPECT_EQ(r.lines, want);
}

TEST_F(Walk, DirectoryBeforeOrAfterItsContents) {
  for (bool after : {false, true}) {
    record r;
    EXPECT_EQ(walk_tree(d().c_str(), walk_recurse | (after ? walk_dir_after : 0u), on_file, on_dir, &r), 1);
    auto at = [&](const std::string& line) {
      return std::find(r.lines.begin(), r.lines.end(), line) - r.lines.begin();
    };
    auto sub = at("dir 1 " + d() + "/sub"), b = at("file 2 " + d() + "/sub/b");
    auto c = at("file 3 " + d() + "/sub/deeper/c"), top_dir = at("dir 0 " + d());
    ASSERT_LT(std::max({sub, b, c, top_dir}), (long)r.lines.size());
    if (after) {
      EXPECT_LT(b, sub);
      EXPECT_LT(c, sub);
      EXPECT_EQ(top_dir, (long)r.lines.size() - 1);
    } else {
      EXPECT_LT(sub, b);
      EXPECT_LT(sub, c);
      EXPECT_EQ(top_dir, 0);
    }
  }
}

TEST_F(Walk, AnswersOfTheActions) {
  // Without recursion the directory itself is all there is.
  record r;
  EXPECT_EQ(walk_tree(d().c_str(), 0, on_file, on_dir, &r), 1);
  EXPECT_EQ(r.lines, std::vector<std::string>{"dir 0 " + d()});

  // No descent into sub, and that is a success.
  record skip;
  skip.skip = d() + "/sub";
  EXPECT_EQ(walk_tree(d().c_str(), walk_recurse, on_file, on_dir, &skip), 1);
  EXPECT_EQ(skip.lines.size(), 4u);  // d, a, sub, link

  // One failing file fails the walk, quietly here, and the rest goes on.
  record fail;
  fail.fail_on = d() + "/a";
  std::string err = stderr_of([&] {
    EXPECT_EQ(walk_tree(d().c_str(), walk_recurse | walk_quiet, on_file, on_dir, &fail), 0);
  });
  EXPECT_EQ(fail.lines.size(), 7u);
  EXPECT_EQ(err, "");

  // Null actions count as successes.
  EXPECT_EQ(walk_tree(d().c_str(), walk_recurse, nullptr, nullptr, nullptr), 1);
}

TEST_F(Walk, FailuresAreReportedWithThePath) {
  record r;
  std::string missing = d() + "/nothing";
  std::string err = stderr_of([&] { EXPECT_EQ(walk_tree(missing.c_str(), 0, on_file, on_dir, &r), 0); });
  EXPECT_TRUE(r.lines.empty());
  EXPECT_NE(err.find(missing + ": No such file or directory\n"), std::string::npos) << err;
  err = stderr_of([&] { EXPECT_EQ(walk_tree(missing.c_str(), walk_quiet, on_file, on_dir, &r), 0); });
  EXPECT_EQ(err, "");

}

// A directory that cannot be read fails the walk with its path; the rest
// is walked. Root reads anything, so as root the walk runs in a child
// that gives up root first.
TEST_F(Walk, UnreadableDirectory) {
  std::string locked = d() + "/sub/deeper";
  chmod(top.c_str(), 0755);
  chmod(locked.c_str(), 0);
  std::string err_file = top + "/err";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(1);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    record partial;
    int result = walk_tree(d().c_str(), walk_recurse, on_file, on_dir, &partial);
    _exit(result == 0 && partial.lines.size() == 6 ? 0 : 1);  // all but c
  }
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot give up root here";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  FILE* f = fopen(err_file.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[512] = "";
  if (!fgets(line, sizeof line, f)) line[0] = 0;
  fclose(f);
  EXPECT_NE(std::string(line).find(locked + ": Permission denied\n"), std::string::npos) << line;
}

TEST_F(Walk, FollowingLinks) {
  // Not followed: the link inside is a link. Followed at the top only: a
  // link given as the start is walked as the directory it names.
  std::string start = d() + "/link";
  record top_only;
  EXPECT_EQ(walk_tree(start.c_str(), walk_recurse | walk_follow_top, on_file, on_dir, &top_only), 1);
  std::sort(top_only.lines.begin(), top_only.lines.end());
  EXPECT_EQ(top_only.lines, (std::vector<std::string>{"dir 0 " + start, "dir 1 " + start + "/deeper",
                                                      "file 1 " + start + "/b",
                                                      "file 2 " + start + "/deeper/c"}));
  record not_followed;
  EXPECT_EQ(walk_tree(start.c_str(), walk_recurse, on_file, on_dir, &not_followed), 1);
  EXPECT_EQ(not_followed.lines, std::vector<std::string>{"link 0 " + start});

  // Followed everywhere: d/link is sub again.
  record all;
  EXPECT_EQ(walk_tree(d().c_str(), walk_recurse | walk_follow_links, on_file, on_dir, &all), 1);
  EXPECT_EQ(all.lines.size(), 10u);
  EXPECT_NE(std::find(all.lines.begin(), all.lines.end(), "file 3 " + d() + "/link/deeper/c"),
            all.lines.end());
}

TEST_F(Walk, LinkBackUpTheTreeEndsWithLoop) {
  symlink("../..", (d() + "/sub/deeper/up").c_str());
  record r;
  std::string err = stderr_of(
      [&] { EXPECT_EQ(walk_tree(d().c_str(), walk_recurse | walk_follow_links, on_file, on_dir, &r), 0); });
  EXPECT_NE(err.find(d() + "/sub/deeper/up: Too many levels of symbolic links\n"), std::string::npos) << err;
  EXPECT_LT(r.lines.size(), 30u);
}

TEST_F(Walk, DanglingLinks) {
  std::string dangling = d() + "/dangling";
  symlink("nowhere", dangling.c_str());
  record r;
  std::string err = stderr_of([&] { EXPECT_EQ(walk_tree(dangling.c_str(), walk_follow_links, on_file, on_dir, &r), 0); });
  EXPECT_NE(err.find(dangling + ": No such file or directory"), std::string::npos);
  EXPECT_TRUE(r.lines.empty());
  EXPECT_EQ(walk_tree(dangling.c_str(), walk_follow_links | walk_dangling_ok, on_file, on_dir, &r), 1);
  EXPECT_EQ(r.lines, std::vector<std::string>{"link 0 " + dangling});
}

TEST_F(Walk, TrailingSlashAndRoot) {
  std::string start = d() + "/sub/";
  record r;
  EXPECT_EQ(walk_tree(start.c_str(), walk_recurse, on_file, on_dir, &r), 1);
  std::sort(r.lines.begin(), r.lines.end());
  EXPECT_EQ(r.lines, (std::vector<std::string>{"dir 0 " + start, "dir 1 " + start + "deeper",
                                               "file 1 " + start + "b", "file 2 " + start + "deeper/c"}));
}

// A tree deeper than PATH_MAX: the walk reaches it through descriptors
// and still reports whole paths.
TEST_F(Walk, PathsLongerThanPathMax) {
  std::string name(200, 'n');
  int fd = open(d().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const int levels = 30;  // 30 * 201 bytes: over 6000
  for (int i = 0; i < levels; i++) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  int file = openat(fd, "end", O_WRONLY | O_CREAT, 0644);
  close(file);
  close(fd);
  record r;
  EXPECT_EQ(walk_tree(d().c_str(), walk_recurse, on_file, nullptr, &r), 1);
  std::string deepest;
  for (auto& line : r.lines)
    if (line.size() > deepest.size()) deepest = line;
  EXPECT_EQ(deepest.size(), std::string("file 31 ").size() + d().size() + levels * (name.size() + 1) + 4);
  EXPECT_EQ(deepest.substr(deepest.size() - 4), "/end");

  // Removing it needs the same care; the test's own cleanup uses rm.
}

// A directory swapped for a link to elsewhere between its examination
// and its opening: the walk does not go there.
TEST_F(Walk, DirectorySwappedForALinkIsNotEntered) {
  std::string outside = top + "/outside";
  mkdir(outside.c_str(), 0755);
  make_file(outside + "/secret");
  static std::string swap_at, away, target;
  swap_at = d() + "/sub";
  away = d() + "/moved";
  target = outside;
  record r;
  r.hook = [](const walk_entry& e) {
    if (e.path != swap_at) return;
    ASSERT_EQ(rename(swap_at.c_str(), away.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), swap_at.c_str()), 0);
  };
  std::string err = stderr_of([&] { EXPECT_EQ(walk_tree(d().c_str(), walk_recurse, on_file, on_dir, &r), 0); });
  EXPECT_NE(err.find(swap_at + ": "), std::string::npos) << err;
  for (auto& line : r.lines) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST(IsDirectory, FollowsOnlyWhenAsked) {
  std::string top = fresh_dir();
  std::string link = top + "/link";
  symlink(".", link.c_str());
  struct stat st;
  EXPECT_TRUE(is_directory(link.c_str(), true, &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_FALSE(is_directory(link.c_str(), false, &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_FALSE(is_directory((top + "/missing").c_str(), true));
  EXPECT_TRUE(is_directory(top.c_str(), false));
  unlink(link.c_str());
  rmdir(top.c_str());
}

TEST(InodeSet, MatchesOnDeviceAndInode) {
  struct stat a = {}, b = {}, other_dev = {};
  a.st_ino = 5, a.st_dev = 1;
  b.st_ino = 5 + 311, b.st_dev = 1;  // the same bucket
  other_dev.st_ino = 5, other_dev.st_dev = 2;
  EXPECT_EQ(inode_seen(a), nullptr);
  inode_remember(a, "first");
  inode_remember(b, nullptr);
  ASSERT_NE(inode_seen(a), nullptr);
  EXPECT_STREQ(inode_seen(a), "first");
  EXPECT_STREQ(inode_seen(b), "");
  EXPECT_EQ(inode_seen(other_dev), nullptr);
  inode_forget_all();
  EXPECT_EQ(inode_seen(a), nullptr);
  inode_forget_all();  // twice is harmless
}

namespace {

// What a walk with both directory visits and a failure action saw.
struct visits {
  std::vector<std::string> lines;  // "kind depth path"
  int failed_answer = walk_failed;
};

int visit_note(const walk_entry& e, void* user) {
  static const char* const kinds[] = {"file", "dir", "after", "not_examined", "loop", "unreadable"};
  auto* v = (visits*)user;
  v->lines.push_back(std::string(kinds[(int)e.visit]) + " " + std::to_string(e.depth) + " " + e.path);
  if (e.visit == walk_visit::not_examined) {
    EXPECT_EQ(e.st, nullptr);
  } else if (e.visit == walk_visit::file && !e.st) {
    EXPECT_NE(e.type, DT_DIR);
    EXPECT_NE(e.type, DT_UNKNOWN);
  }
  if (e.visit == walk_visit::loop) {
    EXPECT_EQ(errno, ELOOP);
  }
  return e.visit >= walk_visit::not_examined ? v->failed_answer : walk_done;
}

}  // namespace

TEST_F(Walk, DirectoryBeforeAndAfterItsContents) {
  visits v;
  walk_plan plan{walk_recurse | walk_dir_before | walk_dir_after, visit_note, visit_note, visit_note, &v};
  EXPECT_EQ(walk_tree(d().c_str(), plan), 1);
  auto at = [&](const std::string& line) { return std::find(v.lines.begin(), v.lines.end(), line) - v.lines.begin(); };
  const long n = (long)v.lines.size();
  EXPECT_EQ(n, 10);  // three directories twice, four others once
  EXPECT_EQ(at("dir 0 " + d()), 0);
  EXPECT_EQ(at("after 0 " + d()), n - 1);
  EXPECT_LT(at("dir 1 " + d() + "/sub"), at("file 2 " + d() + "/sub/b"));
  EXPECT_LT(at("file 2 " + d() + "/sub/b"), at("after 1 " + d() + "/sub"));
  EXPECT_LT(at("after 2 " + d() + "/sub/deeper"), at("after 1 " + d() + "/sub"));
  EXPECT_LT(at("after 1 " + d() + "/sub"), n);
}

// With a failure action the walk prints nothing itself; the action's
// answer is the path's result.
TEST_F(Walk, FailureActionTakesWhatTheWalkCannotDo) {
  std::string missing = d() + "/missing";
  visits v;
  std::string err = stderr_of([&] {
    EXPECT_EQ(walk_tree(missing.c_str(), {walk_recurse, visit_note, visit_note, visit_note, &v}), 0);
  });
  EXPECT_EQ(err, "");
  EXPECT_EQ(v.lines, std::vector<std::string>{"not_examined 0 " + missing});
  v.lines.clear();
  v.failed_answer = walk_done;
  EXPECT_EQ(walk_tree(missing.c_str(), {walk_recurse, visit_note, visit_note, visit_note, &v}), 1);

  // A followed link back up: the loop goes to the failure action, not to
  // the directory action.
  std::string up = d() + "/sub/deeper/up";
  symlink("../..", up.c_str());
  visits loop;
  err = stderr_of([&] {
    EXPECT_EQ(walk_tree(d().c_str(), {walk_recurse | walk_follow_links, visit_note, visit_note, visit_note, &loop}),
              0);
  });
  EXPECT_EQ(err, "");
  EXPECT_NE(std::find(loop.lines.begin(), loop.lines.end(), "loop 3 " + up), loop.lines.end());
  EXPECT_EQ(std::find(loop.lines.begin(), loop.lines.end(), "dir 3 " + up), loop.lines.end());
}

// walk_no_stat: members recorded as no directory come unexamined; the
// start and the directories are examined.
TEST_F(Walk, MembersUnexaminedWhenAsked) {
  struct seen {
    int with_status = 0, without = 0;
  } s;
  auto count = [](const walk_entry& e, void* user) {
    auto* c = (seen*)user;
    (e.st ? c->with_status : c->without)++;
    return (int)walk_done;
  };
  EXPECT_EQ(walk_tree(d().c_str(), walk_recurse | walk_no_stat, count, count, &s), 1);
  // d, sub, deeper examined; a, b, c and the link not, unless the file
  // system records no types (then all are examined).
  EXPECT_EQ(s.with_status + s.without, 7);
  EXPECT_GE(s.with_status, 3);
  std::string file = d() + "/a";
  seen top;
  EXPECT_EQ(walk_tree(file.c_str(), walk_no_stat, count, count, &top), 1);
  EXPECT_EQ(top.with_status, 1);
}

// The walk keeps its directories on the heap and only a few of them open:
// a tree far deeper than a small stack could recurse, and than the
// descriptors allowed, is walked on one. Reached through a link, its
// levels are found again by their names on the way back up.
TEST_F(Walk, DeepTreeOnASmallStackWithFewDescriptors) {
  const int levels = 1000;
  // top/other/n/.../n, and d/sub/other -> it.
  std::string other = top + "/other";
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  ASSERT_EQ(symlink(other.c_str(), (d() + "/sub/other").c_str()), 0);
  int fd = open(other.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < levels; i++) {
    ASSERT_EQ(mkdirat(fd, "n", 0755), 0);
    int next = openat(fd, "n", O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  close(fd);
  struct job {
    std::string start;
    record seen;
    int result = -1, deepest = 0;
  } j{d(), {}};
  auto run = [](void* arg) -> void* {
    auto* jp = (job*)arg;
    auto deepest = [](const walk_entry& e, void* user) {
      auto* jj = (job*)user;
      if (e.depth > jj->deepest) jj->deepest = e.depth;
      return note(e, &jj->seen, "any");
    };
    jp->result = walk_tree(jp->start.c_str(), walk_recurse | walk_dir_after | walk_follow_links, deepest, deepest, jp);
    return nullptr;
  };
  struct rlimit files, few;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  // Fewer than the walk would keep open: it makes do with what it gets.
  few = files;
  if (few.rlim_cur > 24) few.rlim_cur = 24;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run, &j), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  setrlimit(RLIMIT_NOFILE, &files);
  EXPECT_EQ(j.result, 1);
  // d, sub, other, then the levels: reached through sub and through
  // link -> sub.
  EXPECT_EQ(j.deepest, levels + 2);
  std::string bottom = "any " + std::to_string(levels + 2) + " ";
  EXPECT_EQ(std::count_if(j.seen.lines.begin(), j.seen.lines.end(),
                          [&](const std::string& l) { return l.compare(0, bottom.size(), bottom) == 0; }),
            2);
}
