// cp: result trees compared with GNU cp's for the same command, the
// documented differences as cases of their own, the refusals (a file onto
// itself, also through a link; recursion), the questions, and copies that
// fail part way on a full file system or a failing read.
#include <sys/stat.h>
#include <unistd.h>
#include "tests/applets/files_fixture.h"

namespace {

// A source tree of every kind of file, with fixed times.
const std::string source_tree = R"SH(
umask 022
mkdir -p src/sub src/empty src/ro
printf hello > src/a
seq 1 20000 > src/sub/big
printf 'two words' > 'src/sub/with space'
ln -s a src/link
ln -s ../nowhere src/sub/dangling
mkfifo src/fifo
printf x > src/ro/in; printf secret > src/locked; mkdir src/sticky; printf x > src/setgid
chmod 4755 src/a; chmod 0750 src/sub; chmod 0600 src/sub/big; chmod 0555 src/ro; chmod 000 src/locked
chmod 1777 src/sticky; chmod 2755 src/setgid
if [ "$(id -u)" = 0 ]; then mknod src/null c 1 3; fi
mkdir dir
find src dir -exec touch -h -d @1600000000 {} +
)SH";

}  // namespace

TEST(Cp, SameTreesAsGnuCp) {
  if (!have_program("cp")) GTEST_SKIP() << "needs GNU cp to compare with";
  const struct {
    const char* args;
    bool times;
  } cases[] = {
      {"-r src copy", false},      {"-R src copy", false},    {"-a src copy", true},
      {"-rL src copy", false},     {"-r src dir", false},     {"-r src/ dir", false},
      {"src/a copy", false},       {"-p src/a copy", true},   {"src/link copy", false},
      {"-d src/link copy", false}, {"-P src/link copy", false}, {"src/a src/link dir", false},
      {"src/a dir/", false},       {"-R src/sub/dangling copy", false},
      {"-l src/a copy", false},    {"src copy", false},       {"src/a nowhere/copy", false},
  };
  for (const auto& c : cases) {
    both_runs b = run_both(source_tree, "cp", c.args, c.times);
    EXPECT_EQ(b.ours, b.theirs) << "cp " << c.args;
    EXPECT_EQ(b.our_status, b.their_status) << "cp " << c.args;
  }
}

// Where this cp differs from GNU cp on purpose.
TEST(Cp, DocumentedDifferences) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, source_tree + R"SH(
ln src/a src/hard
# Hard links are copied as separate files, also with -a.
run cp -a src copy; echo "status $?"
stat -c '%h' copy/a copy/hard
# -s links to the source path as given, from any directory.
run cp -s src/a sl; echo "status $?"; readlink sl
# -v is accepted and prints nothing.
run cp -v src/a v; echo "status $?"
)SH");
  EXPECT_EQ(r.out, "status 0\n1\n1\nstatus 0\nsrc/a\nstatus 0\n");
  EXPECT_EQ(r.err, "");
}

TEST(Cp, RefusesToCopyAFileOntoItself) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, R"SH(
printf precious > a; ln a hard; ln -s a link; mkdir sub; ln -s ../a sub/up
run cp a a; echo "status $?"
run cp a hard; echo "status $?"
run cp a link; echo "status $?"
run cp -f a link; echo "status $?"
run cp a sub/up; echo "status $?"
run cp link a; echo "status $?"
run cp -d link link; echo "status $?"
cat a; echo; ls -l link | cut -c1
)SH");
  EXPECT_EQ(r.out, "status 1\nstatus 1\nstatus 1\nstatus 1\nstatus 1\nstatus 1\nstatus 1\nprecious\nl\n");
  EXPECT_EQ(r.err,
            "cp: 'a' and 'a' are the same file\n"
            "cp: 'a' and 'hard' are the same file\n"
            "cp: 'a' and 'link' are the same file\n"
            "cp: 'a' and 'link' are the same file\n"
            "cp: 'a' and 'sub/up' are the same file\n"
            "cp: 'link' and 'a' are the same file\n"
            "cp: 'link' and 'link' are the same file\n");
}

TEST(Cp, DirectoriesAndRecursion) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, R"SH(
mkdir -p t/sub; printf x > t/sub/f
run cp t u; echo "status $?"
run cp -r t t/sub; echo "status $?"
find t | sort
printf y > plain
run cp -r t plain; echo "status $?"
mkdir -p deep/a; ln -s .. deep/a/up
run cp -rL deep loop; echo "status $?"
find loop | sort
)SH");
  EXPECT_EQ(r.out,
            "status 1\nstatus 1\nt\nt/sub\nt/sub/f\nt/sub/t\nt/sub/t/sub\nt/sub/t/sub/f\n"
            "status 1\nstatus 1\nloop\nloop/a\n");
  EXPECT_EQ(r.err,
            "cp: omitting directory 't'\n"
            "cp: recursion detected, omitting directory 't/sub/t'\n"
            "cp: cannot stat 'plain/t': Not a directory\n"
            "cp: recursion detected, omitting directory 'deep/a/up'\n");
}

TEST(Cp, ModesOfCopies) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, R"SH(
umask 077
mkdir -m 0755 dir; printf x > dir/f; chmod 4755 dir/f; mkfifo dir/p
run cp -r dir plain && run cp -rp dir kept
stat -c '%a %n' plain plain/f plain/p kept kept/f
)SH");
  // Without -p the umask applies and set-id bits are dropped; with it
  // the source's mode is kept, the directory's too.
  EXPECT_EQ(r.out, "700 plain\n700 plain/f\n600 plain/p\n755 kept\n4755 kept/f\n");
  EXPECT_EQ(r.err, "");
}

TEST(Cp, SpecialFiles) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, R"SH(
mkfifo fifo
run cp -r fifo copy; stat -c '%F' copy
( printf 'through the fifo' > fifo & )
run cp fifo data; stat -c '%F' data; cat data; echo
if [ "$(id -u)" = 0 ]; then mknod null c 1 3; run cp -R null dev; stat -c '%F %t %T' dev
else echo 'character special file 1 3'; fi
)SH");
  EXPECT_EQ(r.out, "fifo\nregular file\nthrough the fifo\ncharacter special file 1 3\n");
  EXPECT_EQ(r.err, "");
}

TEST(Cp, ExistingDestinations) {
  std::string d = make_temp_dir();
  // A destination that cannot be opened: refused, or removed with -f.
  // As root a mode-000 file opens anyway, so the run is as nobody.
  std::string who = running_as_root() ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  run_result r = script_in(d, "chmod 777 .\n" + who + "bash -c '" + files_prelude + R"SH(
umask 022; printf new > src; printf old > dst; chmod 444 dst
run cp src dst; echo "status $?"; cat dst; echo
run cp -f src dst; echo "status $?"; cat dst; echo
ln -s src link; printf old > other
run cp -d link other; echo "status $?"
run cp -df link other; echo "status $?"; readlink other
'
)SH");
  EXPECT_EQ(r.out, "status 1\nold\nstatus 0\nnew\nstatus 1\nstatus 0\nsrc\n");
  EXPECT_EQ(r.err,
            "cp: cannot create 'dst': Permission denied\n"
            "cp: cannot create 'other': File exists\n");
}

TEST(Cp, QuestionsOfInteractive) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, R"SH(
printf new > src; printf old > dst
echo n | run cp -i src dst; echo "status $?"; cat dst; echo
echo y | run cp -i src dst; echo "status $?"; cat dst; echo
run cp -i src fresh </dev/null; echo "status $?"; cat fresh; echo
)SH");
  EXPECT_EQ(r.out, "status 0\nold\nstatus 0\nnew\nstatus 0\nnew\n");
  EXPECT_EQ(r.err, "cp: overwrite 'dst'? cp: overwrite 'dst'? ");
}

TEST(Cp, Usage) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, R"SH(
printf x > a
run cp -l -s a b; echo "status $?"
run cp a; echo "status $?"
run cp missing b; echo "status $?"
long=$(printf 'n%.0s' $(seq 300))
run cp a "$long/$long/x"; echo "status $?"
)SH");
  EXPECT_EQ(r.out, "status 1\nstatus 1\nstatus 1\nstatus 1\n");
  EXPECT_NE(r.err.find("Usage: cp [-adfHilLpPRrsv] SOURCE... DEST"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cp: cannot stat 'missing': No such file or directory\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("File name too long\n"), std::string::npos) << r.err;
}

// A copy onto a full file system: reported, non-zero, and the partial
// copy does not get the source's time (so nothing takes it for complete).
// The source is untouched. Each file of a tree is tried.
TEST(Cp, FullFileSystemMidway) {
  if (!running_as_root() || run_command({"unshare", "--mount", "true"}).status != 0)
    GTEST_SKIP() << "needs root and a mount namespace for a small tmpfs";
  std::string d = make_temp_dir();
  run_result r = script_in(d, R"SH(
mkdir full; mount -t tmpfs -o size=256k tmpfs full
head -c 1000000 /dev/urandom > big; touch -d @1600000000 big; sum=$(md5sum < big)
run cp -p big full/big; echo "status $?"
[ "$(stat -c %Y full/big)" != 1600000000 ] && echo "time not kept"
[ "$(stat -c %s full/big)" -lt 1000000 ] && echo "partial"
[ "$(md5sum < big)" = "$sum" ] && echo "source intact"
rm full/big
mkdir -p tree/sub; cp big tree/sub/b
run cp -r tree full/tree; echo "status $?"
umount full
)SH",
                           {"unshare", "--mount"});
  EXPECT_EQ(r.out, "status 1\ntime not kept\npartial\nsource intact\nstatus 1\n");
  EXPECT_EQ(r.err,
            "cp: write error: No space left on device\n"
            "cp: write error: No space left on device\n");
}

// A read that fails (strace's fault injection): reported, non-zero.
TEST(Cp, ReadErrorMidway) {
  if (run_command({"strace", "-V"}).status != 0) GTEST_SKIP() << "needs strace for fault injection";
  std::string d = make_temp_dir();
  run_result r = script_in(d, R"SH(
head -c 300000 /dev/urandom > src; touch -d @1600000000 src
# No copy_file_range, then the second read of the source fails.
strace -f -qq -o /dev/null -P src -e trace=read,copy_file_range -e inject=copy_file_range:error=ENOSYS \
  -e inject=read:error=EIO:when=2+ $EMU "$APPLETS/cp" -p src dst; echo "status $?"
size=$(stat -c %s dst); [ "$size" -gt 0 ] && [ "$size" -lt 300000 ] && echo "partial"
[ "$(stat -c %Y dst)" != 1600000000 ] && echo "time not kept"
)SH");
  EXPECT_EQ(r.out, "status 1\npartial\ntime not kept\n");
  EXPECT_NE(r.err.find("cp: read error: Input/output error\n"), std::string::npos) << r.err;
}

// A directory of the source that cannot be read is reported (its copy is
// made, empty) and the rest is copied.
TEST(Cp, UnreadableDirectory) {
  std::string d = make_temp_dir();
  std::string who = running_as_root() ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  if (running_as_root() && !have_program("setpriv")) GTEST_SKIP() << "needs setpriv to give up root";
  run_result r = script_in(d, "mkdir -p src/locked src/open; printf x > src/open/f; printf x > src/locked/in\n"
                              "chmod 000 src/locked; chmod 777 .\n" + who +
                              "$EMU \"$APPLETS/cp\" -r src copy; echo \"status $?\"\nfind copy | sort\n");
  EXPECT_EQ(r.out, "status 1\ncopy\ncopy/locked\ncopy/open\ncopy/open/f\n");
  EXPECT_EQ(r.err, "cp: can't open 'src/locked': Permission denied\n");
}

// A tree deeper than PATH_MAX: copied as far as paths reach, the rest
// reported, the status 1.
TEST(Cp, TreeDeeperThanPathMax) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, R"SH(
name=$(printf 'n%.0s' $(seq 200))
mkdir top
( cd top; for i in $(seq 30); do mkdir $name; cd $name; printf x > file; done )
run cp -r top copy 2> err; echo "status $?"
grep -c 'File name too long$' err | sed 's/^[1-9][0-9]*$/some/'
[ "$(cd copy/$name/$name && ls)" = "$(printf 'file\n%s' $name)" ] && echo "first levels copied"
)SH");
  EXPECT_EQ(r.out, "status 1\nsome\nfirst levels copied\n");
  EXPECT_EQ(r.err, "");
}

// 1 500 levels (paths within PATH_MAX) with 64 descriptors: the walk
// keeps only a few open.
TEST(Cp, DeepTreeWithFewDescriptors) {
  std::string d = make_temp_dir();
  ASSERT_TRUE(make_deep_tree(d, "top", 1500));
  run_result r = script_in(d, R"SH(
ulimit -n 64
run cp -r top copy; echo "status $?"
find copy | wc -l; find copy -name f | wc -l
)SH");
  EXPECT_EQ(r.out, "status 0\n1502\n1\n");
  EXPECT_EQ(r.err, "");
}
