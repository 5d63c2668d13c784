// chown and chgrp (one engine): owners and groups left in a tree compared
// with GNU's for the same command (ids, names from a fixture's passwd and
// group files, links with -h, -R with -P, -H and -L), the refusals, and a
// tree 5000 levels deep. Changing owners needs root.
#include "tests/applets/files_fixture.h"
#include "tests/applets/sysadmin_fixture.h"

namespace {

// Links to a file and a directory outside the tree, and one inside.
const std::string chown_tree = R"SH(
mkdir -p t/sub outside; printf x > t/f; printf y > t/sub/g; printf z > outside/o
ln -s ../outside t/out; ln -s f t/lf; ln -s t tl; ln -s outside/o lo; ln -s nowhere dangling
mkfifo t/fifo
)SH";

}  // namespace

TEST(Chown, SameTreesAsGnuChown) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to change owners";
  if (!have_program("chown")) GTEST_SKIP() << "needs GNU chown to compare with";
  expect_same_as_peer(chown_tree, "chown", {"12:34 t/f", "12 t/f", ":34 t/f", "12.34 t/f", "12:34 lo", "-h 12:34 lo",
                                            "12 tl", "-h 12 tl", "-R 12:34 t", "-R 12 tl", "-RH 12 tl", "-RL 12 t",
                                            "-RP 12 t", "-R -h 12 t", "-RHP 12 tl", "-RLH 12 t", "12 dangling",
                                            "-h 12 dangling", "-R 12 t missing", "-f 12 missing",
                                            "12:34 t/fifo outside", "4294967295:5 t/f", "4294967296 t/f", "bogus t/f",
                                            "12:bogus t/f", "12 -- t/f"});
  expect_same_as_peer(chown_tree, "chgrp", {"34 t/f", "-R 34 t", "-RL 34 t", "-h 34 lo", "34 lo", ":34 t/f",
                                            "bogus t/f"});
}

// Names come from /etc/passwd and /etc/group: fixture files are bound
// over them in a private mount namespace, and both chowns read them.
TEST(Chown, NamesFromThePasswdAndGroupFiles) {
  REQUIRE_MOUNT_NAMESPACE();
  if (!have_program("chown")) GTEST_SKIP() << "needs GNU chown to compare with";
  run_result r = run_in_mount_namespace(R"SH(
printf 'root:x:0:0::/root:/bin/sh\nalice:x:1001:2001::/home:/bin/sh\n123:x:1002:2002::/:/bin/sh\n' > passwd
printf 'root:x:0:\nstaff:x:2001:\n77:x:2003:\nusers:x:2002:\n' > group
mount --bind passwd /etc/passwd && mount --bind group /etc/group || exit 1
for owner in alice alice: alice:staff :staff 123 123: :77 alice:2002 1001:users nosuchuser alice:none; do
  rm -f ours theirs; printf x > ours; printf x > theirs
  run chown "$owner" ours 2>/dev/null; a=$?; chown "$owner" theirs 2>/dev/null; b=$?
  echo "$owner $(stat -c '%u:%g' ours) $a $(stat -c '%u:%g' theirs) $b"
done
try run chown nosuchuser ours
try run chgrp nogroup ours
try run chown alice:nogroup ours
try run chown alice nowhere
)SH",
                                        false, {"chown", "chgrp"});
  EXPECT_EQ(r.out,
            "alice 1001:0 0 1001:0 0\nalice: 1001:2001 0 1001:2001 0\nalice:staff 1001:2001 0 1001:2001 0\n"
            ":staff 0:2001 0 0:2001 0\n123 1002:0 0 1002:0 0\n123: 1002:2002 0 1002:2002 0\n"
            ":77 0:2003 0 0:2003 0\nalice:2002 1001:2002 0 1001:2002 0\n1001:users 1001:2002 0 1001:2002 0\n"
            "nosuchuser 0:0 1 0:0 1\nalice:none 0:0 1 0:0 1\n"
            "err: chown: invalid user: 'nosuchuser'\nstatus 1\n"
            "err: chgrp: invalid group: 'nogroup'\nstatus 1\n"
            "err: chown: invalid group: 'alice:nogroup'\nstatus 1\n"
            "err: chown: cannot access 'nowhere': No such file or directory\nstatus 1\n");
  EXPECT_EQ(r.err, "");
}

// 5000 levels with 64 descriptors: the walk keeps only a few open.
TEST(Chown, TreeFiveThousandLevelsDeep) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to change owners";
  std::string d = make_temp_dir();
  ASSERT_TRUE(make_deep_tree(d, "top", 5000));
  run_result r = script_in(d, R"SH(
ulimit -n 64
run chown -R 7:8 top; echo "status $?"
find top -uid 7 -gid 8 | wc -l
)SH");
  EXPECT_EQ(r.out, "status 0\n5002\n");
  EXPECT_EQ(r.err, "");
}
