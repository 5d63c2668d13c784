// rmdir: what it removes compared with GNU rmdir (-p up the path, stops
// at the first failure), and its messages.
#include "tests/applets/files_fixture.h"

TEST(Rmdir, SameTreesAsGnuRmdir) {
  if (!have_program("rmdir")) GTEST_SKIP() << "needs GNU rmdir to compare with";
  const std::string tree = R"SH(
mkdir -p a/b/c full/e 'with space' -d; printf x > full/f; printf x > file; ln -s a link
)SH";
  // The slash variants make -p find the parents of a path with doubled, trailing or leading "./"
  // parts. After "--", -d is an operand, not an option.
  expect_same_as_peer(tree, "rmdir", {"a/b/c", "-p a/b/c", "-p a/b/c/", "-p a//b//c", "a", "full", "full/e full",
                                      "-p full/e", "file", "link", "missing a/b/c", "'with space' -- -d", "-p ./a/b/c",
                                      "-v a/b/c"});
}

TEST(Rmdir, Messages) {
  std::string d = make_temp_dir();
  // The file f keeps full from being empty, so -p full/e removes e and then fails one level up.
  run_result r = script_in(d, R"SH(
mkdir -p a/b full/e; printf x > full/f
run rmdir -pv a/b; echo "status $?"
run rmdir -p full/e; echo "status $?"
run rmdir missing; echo "status $?"
)SH");
  EXPECT_EQ(r.out,
            "rmdir: removing directory, 'a/b'\nrmdir: removing directory, 'a'\nstatus 0\nstatus 1\nstatus 1\n");
  // The first message names the parent 'full', not the operand full/e: the failure is reported for
  // the directory that stayed.
  EXPECT_EQ(r.err,
            "rmdir: failed to remove 'full': Directory not empty\n"
            "rmdir: failed to remove 'missing': No such file or directory\n");
}
