// install: trees compared with GNU install for the same command (modes,
// owners, -d, -D, into a directory, refusals), -s with the machine's
// strip, and the replacement of a destination: whole (a running program
// keeps its old file) or, when the copy fails, not at all.
#include "tests/applets/files_fixture.h"
#include "tests/applets/sysadmin_fixture.h"

TEST(Install, SameTreesAsGnuInstall) {
  if (!have_program("install")) GTEST_SKIP() << "needs GNU install to compare with";
  const std::string tree = R"SH(
umask 022; printf program > prog; printf data > data; mkdir -p dir src; printf old > dir/prog
ln -s prog link; chmod 700 prog; find . -exec touch -h -d @1500000000 {} +
)SH";
  std::vector<std::string> cases = {"prog dir", "prog dir/", "prog data dir", "prog copy", "-m 644 prog copy",
                                    "-m u=rw,go=r data copy", "-m 4755 prog copy", "-c prog copy",
                                    "link copy", "-D prog a/b/c/copy", "-d a/b c",
                                    "-d -m 700 a/b", "-d dir", "-m 700 -d dir", "src copy", "prog prog",
                                    "prog data nodir", "missing copy", "-m bogus prog copy", "-D prog dir/x"};
  if (running_as_root())
    cases.insert(cases.end(), {"-o 12 -g 34 prog copy", "-g 34 -m 2755 prog copy", "-d -o 12 -g 34 a/b",
                               "-o 4294967296 prog copy"});
  expect_same_as_peer(tree, "install", cases);
  expect_same_as_peer(tree, "install", {"-p prog copy", "-p -m 600 data copy"}, true);
}

TEST(Install, StripsAndReplacesWhole) {
  if (!have_program("strip") || !have_program("gcc")) GTEST_SKIP() << "needs strip and gcc";
  std::string d = make_temp_dir();
  run_result r = script_in(d, R"SH(
printf 'int main(void) { return 0; }\n' > p.c && gcc -g -o prog p.c || exit 1
run install -s prog stripped; echo "status $?"
[ "$(stat -c %s stripped)" -lt "$(stat -c %s prog)" ] && ./stripped && echo "smaller and runs"
cp /bin/sleep busy; ./busy 30 & pid=$!
old=$(stat -c %i busy)
run install prog busy; echo "status $?"
[ "$(stat -c %i busy)" != "$old" ] && ./busy && echo "replaced"
kill $pid; wait $pid 2>/dev/null
ls -A | grep -c tmp
run install -s p.c notelf; echo "status $?"; ls notelf 2>&1
)SH");
  EXPECT_EQ(r.out, "status 0\nsmaller and runs\nstatus 0\nreplaced\n0\nstatus 1\n"
                   "ls: cannot access 'notelf': No such file or directory\n");
  EXPECT_NE(r.err.find("install: strip of 'notelf' failed\n"), std::string::npos) << r.err;
}

// A copy onto a full file system (a small ext2 image on a loop device)
// fails and leaves the destination that was there as it was.
TEST(Install, FailedCopyKeepsTheOldFile) {
  REQUIRE_MOUNT_NAMESPACE();
  if (!have_program("mke2fs")) GTEST_SKIP() << "needs mke2fs (e2fsprogs)";
  run_result r = run_in_mount_namespace(R"SH(
truncate -s 2M img && mke2fs -q -F -t ext2 -m 0 img && mkdir m && mount -o loop img m || exit 1
printf old > m/prog; head -c 3000000 /dev/zero > big
try run install big m/prog
cat m/prog; echo; ls -A m
umount m
)SH",
                                        true, {"install"});
  EXPECT_EQ(r.out, "err: install: write error: No space left on device\nstatus 1\nold\nlost+found\nprog\n");
  EXPECT_EQ(r.err, "");
}
