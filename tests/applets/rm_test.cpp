// rm: files, trees, refusals and questions; a tree deeper than PATH_MAX;
// and a directory swapped for a link to elsewhere while rm is inside the
// tree, which must not lead it out.
#include "tests/applets/files_fixture.h"

TEST(Rm, Cases) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, R"SH(
mkdir -p t/sub/deeper e keep; printf x > t/a; printf y > t/sub/deeper/b; mkfifo t/fifo
printf k > keep/f; ln -s "$PWD/keep" t/link
printf z > f; ln -s nowhere dangling
run rm f dangling; echo "status $?"; ls
run rm t; echo "status $?"
run rm -r t; echo "status $?"; ls
run rm missing; echo "status $?"
run rm -f missing; echo "status $?"
run rm -f; echo "status $?"
run rm -r e/..; echo "status $?"
run rm . e/./; echo "status $?"
run rm -r e/; echo "status $?"; ls
[ "$(cat keep/f)" = k ] && echo "link target kept"
)SH");
  EXPECT_EQ(r.out,
            "status 0\ne\nkeep\nt\nstatus 1\nstatus 0\ne\nkeep\nstatus 1\nstatus 0\nstatus 0\nstatus 1\nstatus 1\n"
            "status 0\nkeep\nlink target kept\n");
  EXPECT_EQ(r.err,
            "rm: t: is a directory\n"
            "rm: cannot remove 'missing': No such file or directory\n"
            "rm: cannot remove '.' or '..'\n"
            "rm: cannot remove '.' or '..'\n"
            "rm: cannot remove '.' or '..'\n");
}

TEST(Rm, SameTreesAsGnuRm) {
  if (!have_program("rm")) GTEST_SKIP() << "needs GNU rm to compare with";
  const std::string tree = R"SH(
mkdir -p t/sub/deeper t/ro t/empty; printf x > t/a; printf y > t/sub/deeper/b; printf z > t/ro/in
ln -s ../outside t/out; mkdir outside; printf keep > outside/f; ln -s t tl; mkfifo t/fifo
chmod 555 t/ro; chmod 000 t/a
)SH";
  for (const char* args : {"-r t", "-rf t missing", "t/a t/out t/fifo", "-r t/sub/", "tl", "-r tl",
                           "t/empty", "-r t/empty t/sub", "-f t/a t/missing", "-r outside/."}) {
    both_runs b = run_both(tree, "rm", std::string(args) + " </dev/null");
    EXPECT_EQ(b.ours, b.theirs) << "rm " << args;
    EXPECT_EQ(b.our_status, b.their_status) << "rm " << args;
  }
}

// A difference from GNU rm: the trailing slash of an operand is dropped
// first, so rm -r on a link to a directory with a slash after it removes
// the link and leaves the directory (GNU rm empties the directory through
// the link, then fails to remove it).
TEST(Rm, TrailingSlashOnALinkRemovesTheLink) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, R"SH(
mkdir t; printf x > t/f; ln -s t tl
run rm -r tl/; echo "status $?"; ls; ls t
)SH");
  EXPECT_EQ(r.out, "status 0\nt\nf\n");
  EXPECT_EQ(r.err, "");
}

TEST(Rm, NoOperands) {
  run_result r = run_applet({"rm"});
  EXPECT_NE(r.err.find("Usage: rm [-fiRrv] FILE..."), std::string::npos) << r.err;
  expect_case({{"rm", "-f"}, "", "", 0});
}

TEST(Rm, Questions) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, R"SH(
mkdir -p t; printf x > t/a; printf x > f
printf 'n\n' | run rm -i f; echo "status $?"; ls
printf '  y\n' | run rm -i f; echo "status $?"; ls
printf 'y\ny\nn\n' | run rm -ri t; echo "status $?"; ls t | wc -l
printf 'y\ny\n' | run rm -ri t; echo "status $?"; ls
printf x > g
run rm -i -f g; echo "status $?"; ls
printf x > g
echo n | run rm -f -i g; echo "status $?"; ls
)SH");
  EXPECT_EQ(r.out,
            "status 0\nf\nt\nstatus 0\nt\nstatus 0\n0\nstatus 0\nstatus 0\nstatus 0\ng\n");
  EXPECT_EQ(r.err,
            "rm: remove 'f'? rm: remove 'f'? "
            "rm: descend into directory 't'? rm: remove 't/a'? rm: remove directory 't'? "
            "rm: descend into directory 't'? rm: remove directory 't'? "
            "rm: remove 'g'? ");
}

// Removing what cannot be removed: the message names it, the rest goes.
TEST(Rm, PartialFailure) {
  if (!running_as_root() || !have_program("setpriv")) GTEST_SKIP() << "needs root to switch to another user";
  std::string d = make_temp_dir();
  run_result r = script_in(d, R"SH(
mkdir -p t/locked t/open; printf x > t/locked/in; printf x > t/open/in; printf x > t/a
chmod 555 t/locked; chown -R 65534:65534 t; chmod 777 .
setpriv --reuid=65534 --regid=65534 --clear-groups $EMU "$APPLETS/rm" -r t </dev/null; echo "status $?"
find t | sort
)SH");
  EXPECT_EQ(r.out, "status 1\nt\nt/locked\nt/locked/in\n");
  EXPECT_EQ(r.err,
            "rm: cannot remove 't/locked/in': Permission denied\n"
            "rm: cannot remove 't/locked': Directory not empty\n"
            "rm: cannot remove 't': Directory not empty\n");
}

// Deeper than PATH_MAX: reached through descriptors, removed whole.
TEST(Rm, TreeDeeperThanPathMax) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, R"SH(
name=$(printf 'n%.0s' $(seq 200))
mkdir top
( cd top; for i in $(seq 30); do mkdir $name; cd $name; printf x > file; done )
)SH");
  ASSERT_EQ(r.status, 0) << r.err;
  r = script_in(d, R"SH(
run rm -r top; echo "status $?"; ls
)SH");
  EXPECT_EQ(r.out, "status 0\n");
  EXPECT_EQ(r.err, "");
}

// While rm asks whether to descend into t/sub, t/sub is moved away and a
// link to a directory outside the tree takes its place. rm must not
// follow it: the outside file stays.
TEST(Rm, DirectorySwappedForALinkIsNotFollowed) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, R"SH(
mkdir -p t/sub outside; printf keep > outside/secret; printf x > t/sub/f
mkfifo answers
$EMU "$APPLETS/rm" -ri t < answers 2> questions & pid=$!
exec 3> answers
echo y >&3
wait_for grep -qs "descend into directory 't/sub'" questions
mv t/sub moved; ln -s ../outside t/sub
# rm may end before it has read every answer: a write to the FIFO
# after that fails, and must not kill the script by SIGPIPE.
(trap '' PIPE; printf 'y\ny\ny\n') >&3 2>/dev/null
exec 3>&-
wait $pid; echo "status $?"
cat outside/secret; echo; ls moved
)SH");
  // Whether readdir then shows the new link as well varies by file
  // system; either way nothing outside is touched.
  EXPECT_EQ(r.out, "status 1\nkeep\nf\n");
  std::string questions = slurp(d + "/questions");
  EXPECT_NE(questions.find("rm: descend into directory 't/sub'? "
                           "rm: can't open 't/sub': "),
            std::string::npos)
      << questions;
  EXPECT_EQ(r.err, "");
}

// An unwritable file brings a question only when input is a terminal and
// -f is not given; a link never does.
TEST(Rm, UnwritableFilesAskOnATerminal) {
  if (!have_program("script")) GTEST_SKIP() << "needs script for a terminal";
  if (running_as_root() && !have_program("setpriv")) GTEST_SKIP() << "needs setpriv to give up root";
  std::string d = make_temp_dir();
  std::string who = running_as_root() ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  run_result r = script_in(d, "chmod 777 .\n" + who + "bash -c '" + files_prelude + R"SH(
printf x > ro; printf x > ro2; printf x > ro3; chmod 444 ro ro2 ro3; ln -s ro link
# The terminal echoes the answer somewhere among the output: count.
printf "n\n" | script -qec "$EMU $APPLETS/rm ro link" /dev/null > talk
grep -c "rm: remove .ro.? " talk; grep -c "link" talk
printf "" | script -qec "$EMU $APPLETS/rm -f ro2" /dev/null
run rm ro3 </dev/null
ls
'
)SH");
  EXPECT_EQ(r.out, "1\n0\nro\ntalk\n");
  EXPECT_EQ(r.err, "");
}

// 5000 levels with 64 descriptors: the walk keeps only a few open.
TEST(Rm, TreeFiveThousandLevelsDeep) {
  std::string d = make_temp_dir();
  ASSERT_TRUE(make_deep_tree(d, "top", 5000));
  run_result r = script_in(d, R"SH(
ulimit -n 64
run rm -r top; echo "status $?"; ls
)SH");
  EXPECT_EQ(r.out, "status 0\n");
  EXPECT_EQ(r.err, "");
}

// A directory swapped for an empty one while rm is 100 levels below it
// (between two answers to -i, with 64 descriptors): rm finishes the tree
// it was in, and neither enters nor removes the new directory.
TEST(Rm, DirectorySwappedWhileDeep) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, R"SH(
ulimit -n 64
mkdir -p top/a/x away; ( cd top/a/x && for i in $(seq 100); do mkdir n && cd n; done && touch marker )
mkfifo answers
run rm -ri top < answers 2> talk & rm_pid=$!
exec 3> answers
# Into top, a, x and the 100 levels, and marker removed: rm waits at its next question.
for i in $(seq 104); do echo y >&3; done
marker_gone() { [ -z "$(find top -name marker)" ]; }
wait_for marker_gone
mv top/a/x away/ && mkdir top/a/x
yes | head -n 300 >&3; exec 3>&-
wait $rm_pid; echo "status $?"
grep -o "rm: can[^?]*$" talk
find top away
)SH");
  EXPECT_EQ(r.out,
            "status 1\nrm: can't open 'top/a/x': No such file or directory\n"
            "rm: cannot remove 'top/a': Directory not empty\nrm: cannot remove 'top': Directory not empty\n"
            "top\ntop/a\ntop/a/x\naway\naway/x\n");
  EXPECT_EQ(r.err, "");
}
