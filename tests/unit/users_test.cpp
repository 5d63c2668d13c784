// The readers of /etc/passwd and /etc/group: the line parsers, and the
// lookups and ps's name cache over fixture files bound over the machine's
// in a private mount namespace of a child process.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include "core/tessera.h"
#include "proc/proc.h"
#include "tests/unit/etc_fixture.h"

namespace {

std::string str(view v) { return std::string(v.ptr ? v.ptr : "", v.len); }

TEST(UserEntry, ParsesFieldsAndRefusesBrokenLines) {
  const struct {
    const char *line, *name, *home, *shell;
    uid_t uid;
    gid_t gid;
  } good[] = {
      {"root:x:0:0:root:/root:/bin/sh", "root", "/root", "/bin/sh", 0, 0},
      {"a::4294967294:7:::", "a", "", "", 4294967294u, 7},
      {"u:x:1:2:Some One,,,:/home/u:", "u", "/home/u", "", 1, 2},
  };
  for (auto& c : good) {
    user_entry e;
    ASSERT_TRUE(e.parse(c.line)) << c.line;
    EXPECT_EQ(str(e.name), c.name);
    EXPECT_EQ(str(e.home), c.home);
    EXPECT_EQ(str(e.shell), c.shell);
    EXPECT_EQ(e.uid, c.uid);
    EXPECT_EQ(e.gid, c.gid);
  }
  const char* broken[] = {
      "",
      "root:x:0:0:root:/root",          // six fields
      "root:x:0:0:root:/root:/bin/sh:", // eight
      ":x:0:0::/:/bin/sh",              // no name
      "#root:x:0:0::/:/bin/sh",         // a comment
      "u:x::0::/:/bin/sh",              // no uid
      "u:x:1x:0::/:/bin/sh",
      "u:x:-1:0::/:/bin/sh",
      "u:x:+1:0::/:/bin/sh",
      "u:x: 1:0::/:/bin/sh",
      "u:x:4294967295:0::/:/bin/sh",    // the value that stands for no id
      "u:x:99999999999:0::/:/bin/sh",
      "u:x:1:4294967296::/:/bin/sh",
  };
  for (const char* line : broken) {
    user_entry e;
    EXPECT_FALSE(e.parse(line)) << line;
  }
  group_entry g;
  ASSERT_TRUE(g.parse("wheel:x:10:root,alice"));
  EXPECT_EQ(str(g.name), "wheel");
  EXPECT_EQ(g.gid, 10u);
  EXPECT_TRUE(g.parse("empty:x:11:"));
  for (const char* bad : {"wheel:x:10", "wheel:x:10:a:b", "wheel:x:ten:", ":x:1:"})
    EXPECT_FALSE(g.parse(bad)) << bad;
}

// Runs check (which appends what failed to its argument) in a child that
// sees PASSWD and GROUP as /etc/passwd and /etc/group; returns its report.
template <class F>
std::string with_fixture_files(const std::string& passwd, const std::string& group, F check) {
  char temp[] = "/tmp/users_test.XXXXXX";
  if (!mkdtemp(temp)) return "mkdtemp failed";
  std::string dir = temp;
  for (auto [name, content] : {std::pair{"/passwd", &passwd}, std::pair{"/group", &group}}) {
    FILE* f = fopen((dir + name).c_str(), "w");
    if (!f) return "cannot write " + dir + name;
    fwrite(content->data(), 1, content->size(), f);
    fclose(f);
  }
  std::string report = with_etc_files(dir, {"passwd", "group"}, 0, check);
  unlink((dir + "/passwd").c_str());
  unlink((dir + "/group").c_str());
  rmdir(temp);
  return report;
}

const std::string fixture_passwd =
    "root:x:0:0:root:/root:/bin/sh\n"
    "broken:x:5\n"
    "#hidden:x:6:6::/hidden:/bin/sh\n"
    "alice:x:1000:100:Alice:/home/alice:/bin/ash\n"
    "alice:x:1001:100::/home/second:/bin/sh\n"
    "bad:x:12a:0::/bad:/bin/sh\n"
    "bob:x:1002:100::" + std::string(6000, 'b') + ":/bin/sh\n"
    "last:x:7:7::/last:/bin/sh";  // no newline at the end
const std::string fixture_group =
    "root:x:0:\n"
    "users:x:100:alice,bob\n"
    "big:x:200:" + std::string(9000, 'm') + "\n"
    "users:x:101:\n";

// A condition of a check: when it fails, the report says which, and the
// check ends.
#define HOLD(condition) \
  if (!(condition)) return (void)(f += std::to_string(__LINE__) + ": " #condition "\n")

// The report of a check: empty when it held, skipped when it could not run.
#define EXPECT_HELD(report)                                        \
  do {                                                             \
    std::string r = (report);                                      \
    if (r.rfind("skip:", 0) == 0) GTEST_SKIP() << r;               \
    EXPECT_EQ(r, "");                                              \
  } while (0)

TEST(Users, LookupsByNameAndIdInFixtureFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "binding files over /etc needs root";
  EXPECT_HELD(with_fixture_files(fixture_passwd, fixture_group, [](std::string& f) {
    user_lookup pw;
    HOLD(pw.find_name("alice"));  // the first of two
    HOLD(pw.entry.uid == 1000 && pw.entry.gid == 100);
    HOLD(strcmp(pw.entry.home.ptr, "/home/alice") == 0 && strcmp(pw.entry.shell.ptr, "/bin/ash") == 0);
    HOLD(strcmp(pw.entry.name.ptr, "alice") == 0);
    HOLD(pw.find_id(1001) && strcmp(pw.entry.home.ptr, "/home/second") == 0);
    HOLD(pw.find_id(1002) && pw.entry.home.len == 6000 && strlen(pw.entry.home.ptr) == 6000);
    HOLD(pw.find_name("last") && strcmp(pw.entry.shell.ptr, "/bin/sh") == 0);
    HOLD(pw.find_id(0) && strcmp(pw.entry.name.ptr, "root") == 0);
    for (const char* missing : {"broken", "#hidden", "hidden", "bad", "ali", "alice2", ""})
      HOLD(!pw.find_name(missing));
    HOLD(!pw.find_id(5) && !pw.find_id(6) && !pw.find_id(12) && !pw.find_id(4294967295u));
    pw.release();

    group_lookup gr;
    HOLD(gr.find_name("users") && gr.entry.gid == 100);
    HOLD(gr.find_id(101) && strcmp(gr.entry.name.ptr, "users") == 0);
    HOLD(gr.find_id(200) && strcmp(gr.entry.name.ptr, "big") == 0);
    HOLD(!gr.find_name("alice") && !gr.find_id(1000));
    gr.release();

    // The cache of ps and top: names, numbers for unknown ids, cut to 11.
    HOLD(strcmp(user_name_cached(0), "root") == 0);
    const char* first = user_name_cached(4000000000u);
    HOLD(strcmp(first, "4000000000") == 0 && user_name_cached(4000000000u) == first);
    for (uid_t uid = 4000000001u; uid < 4000000010u; uid++) user_name_cached(uid);
    HOLD(strcmp(user_name_cached(1001), "alice") == 0);
    HOLD(strcmp(user_name_cached(4000000009u), "4000000009") == 0);
    clear_name_cache();
  }));
}

TEST(Users, EmptyFilesFindNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "binding files over /etc needs root";
  EXPECT_HELD(with_fixture_files("", "", [](std::string& f) {
    user_lookup pw;
    group_lookup gr;
    HOLD(!pw.find_name("root") && !pw.find_id(0) && !gr.find_name("root") && !gr.find_id(0));
    HOLD(strcmp(user_name_cached(0), "0") == 0);
    clear_name_cache();
  }));
}

}  // namespace
