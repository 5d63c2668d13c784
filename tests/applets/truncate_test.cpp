// truncate: the sizes it leaves, compared with GNU truncate for the same
// command (plain and relative sizes, suffixes, -c, -r), the contents kept
// below the new size, and the refusals.
#include "tests/applets/files_fixture.h"

TEST(Truncate, SameSizesAsGnuTruncate) {
  if (!have_program("truncate")) GTEST_SKIP() << "needs GNU truncate to compare with";
  const std::string tree = "seq 1 1000 > f; printf abc > small; mkdir dir\n";
  expect_same_as_peer(tree, "truncate", {"-s 10 f", "-s 0 f new", "-s 5000 f", "-s +100 f", "-s -100 f", "-s -10000 f",
                                         "-s '<100' f", "-s '<100000' f", "-s '>100' f", "-s '>100000' f", "-s /1000 f",
                                         "-s %1000 f", "-s 2K f", "-s 2KB f", "-s 1KiB f", "-s 1M small", "-s 1k f",
                                         "-c -s 10 missing", "-r small f", "-r small -s +2 f", "-s x f", "-s 10 dir",
                                         "-s 10 nowhere/f", "-s /0 f", "-s 1Q f", "-s 9223372036854775807 f",
                                         "-s +1E f", "f", "-r missing f"});
}

TEST(Truncate, Messages) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, R"SH(
seq 1 1000 > f
run truncate -s 10 f; cat f; echo
run truncate -s 12 f; od -An -c f | tr -s ' '
run truncate f; echo "status $?"
run truncate -s 1x f; echo "status $?"
run truncate -s 10 nowhere/f; echo "status $?"
)SH");
  EXPECT_EQ(r.out, "1\n2\n3\n4\n5\n\n 1 \\n 2 \\n 3 \\n 4 \\n 5 \\n \\0 \\0\nstatus 1\nstatus 1\nstatus 1\n");
  EXPECT_EQ(r.err,
            "truncate: you must specify either '-s' or '-r'\n"
            "truncate: invalid number: '1x'\n"
            "truncate: cannot open 'nowhere/f' for writing: No such file or directory\n");
}
