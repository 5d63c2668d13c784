// mv: result trees compared with GNU mv's for the same command (renames
// within one file system, refusals), the questions, and moves across file
// systems in a private mount namespace: what cp -a keeps is kept, and a
// move onto a full or read-only file system leaves the source whole and
// the old destination as it was.
#include "tests/applets/files_fixture.h"
#include "tests/applets/sysadmin_fixture.h"

namespace {

const std::string mv_tree = R"SH(
mkdir -p src/sub empty full/in dir
printf hello > a; printf other > b; printf x > src/sub/f; printf y > dir/keep
printf blank > 'with space'; printf nl > 'new
line'; printf dash > -x
ln -s a link; ln a hard; mkfifo fifo
find . -exec touch -h -d @1600000000 {} +
)SH";

}  // namespace

TEST(Mv, SameTreesAsGnuMv) {
  if (!have_program("mv")) GTEST_SKIP() << "needs GNU mv to compare with";
  expect_same_as_peer(mv_tree, "mv", {"a c", "a b", "a dir", "a dir/", "a b src dir", "src moved", "src dir",
                                      "src empty", "src full", "a src/sub/f", "src a", "a empty", "link l2", "link dir",
                                      "fifo dir", "'with space' 'new\nline' dir", "-- -x dir", "-n a b", "-f a b",
                                      "a a", "a hard", "a ./a", "src src/sub", "src src/sub/x", "missing dir", "a b c",
                                      "src/ dir", "a nowhere/c", "a/ c", "empty/ dir/e2"});
}

TEST(Mv, MessagesAndQuestions) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, mv_tree + R"SH(
run mv a a; echo "status $?"
run mv src src/sub; echo "status $?"
run mv src dir/keep; echo "status $?"
run mv a dir/keep/x; echo "status $?"
mkdir -p x/b; run mv b x; echo "status $?"
run mv -v a c; echo "status $?"
echo n | run mv -i c b; echo "status $?"; cat b; echo
echo y | run mv -i c b; echo "status $?"; cat b; echo
run mv b; echo "status $?"
)SH");
  EXPECT_EQ(r.out,
            "status 1\nstatus 1\nstatus 1\nstatus 1\nstatus 1\nrenamed 'a' -> 'c'\nstatus 0\nstatus 0\nother\n"
            "status 0\nhello\nstatus 1\n");
  EXPECT_EQ(r.err.substr(0, r.err.find("Tessera v")),
            "mv: 'a' and 'a' are the same file\n"
            "mv: cannot move 'src' to a subdirectory of itself, 'src/sub/src'\n"
            "mv: cannot overwrite non-directory 'dir/keep' with directory 'src'\n"
            "mv: cannot move 'a' to 'dir/keep/x': Not a directory\n"
            "mv: cannot overwrite directory 'x/b' with non-directory 'b'\n"
            "mv: overwrite 'b'? mv: overwrite 'b'? ");
}

// Across file systems: a tmpfs over one folder of a private mount
// namespace. Both mvs move the same tree there and back; what they leave
// must match, times, modes and links included.
TEST(Mv, AcrossFileSystemsAsGnuMv) {
  REQUIRE_MOUNT_NAMESPACE();
  if (!have_program("mv")) GTEST_SKIP() << "needs GNU mv to compare with";
  run_result r = run_in_mount_namespace(R"SH(
tree() { (cd "$1" && find back other/file -printf '%p %y %m %U %G %s %T@ %l\n' | LC_ALL=C sort) }
for who in ours theirs; do
  m=mv; [ $who = ours ] && m="run mv"
  mkdir $who; cd $who; mkdir other; mount -t tmpfs other other
  mkdir -p src/sub src/empty; printf hello > src/a; seq 1 50000 > src/sub/big; ln -s a src/link
  ln -s ../nowhere src/sub/dangling; mkfifo src/fifo; chmod 4755 src/a; chmod 0700 src/sub
  chown 12:34 src/a; chown -h 5:6 src/link; printf old > other/file
  find src -exec touch -h -d @1600000000 {} +
  printf f > f; touch -d @1500000000 f
  $m src other/; echo "$who dir $?"
  $m f other/file; echo "$who file $?"
  $m other/src back; echo "$who back $?"
  ls -A other; [ -e src ] || echo "src gone"
  tree . > ../$who.tree; cd ..
done
diff ours.tree theirs.tree && echo same
)SH",
                                        false, {"mv"});
  EXPECT_EQ(r.out,
            "ours dir 0\nours file 0\nours back 0\nfile\nsrc gone\n"
            "theirs dir 0\ntheirs file 0\ntheirs back 0\nfile\nsrc gone\nsame\n");
  EXPECT_EQ(r.err, "");
}

// A move onto a full and then onto a read-only file system (a small ext2
// image on a loop device) fails: the source stays whole, an existing
// destination keeps its contents, and no partial copy is left.
TEST(Mv, FailedMoveAcrossFileSystemsKeepsTheSource) {
  REQUIRE_MOUNT_NAMESPACE();
  if (!have_program("mke2fs")) GTEST_SKIP() << "needs mke2fs (e2fsprogs)";
  run_result r = run_in_mount_namespace(R"SH(
truncate -s 2M img && mke2fs -q -F -t ext2 -m 0 img && mkdir m && mount -o loop img m || exit 1
printf old > m/big; mkdir -p tree/sub
head -c 3000000 /dev/urandom > big; cp big tree/sub/big; printf small > tree/small
sum=$(md5sum < big)
try run mv big m/big
[ "$(md5sum < big)" = "$sum" ] && echo "source whole"; cat m/big; echo
try run mv tree m/
[ "$(md5sum < tree/sub/big)" = "$sum" ] && cat tree/small && echo " tree whole"
ls -A m
mount -o remount,ro m
try run mv tree/small m/
ls tree
umount m
)SH",
                                        true, {"mv"});
  EXPECT_EQ(r.out,
            "err: mv: write error: No space left on device\nstatus 1\nsource whole\nold\n"
            "err: mv: write error: No space left on device\nstatus 1\nsmall tree whole\n"
            "big\nlost+found\n"
            "err: mv: cannot create 'm/small': Read-only file system\nstatus 1\nsmall\nsub\n");
  EXPECT_EQ(r.err, "");
}
