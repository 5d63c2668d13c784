// mkfifo: the fifos and modes it makes, compared with GNU mkfifo (-m
// octal and symbolic, not masked by the umask), and its refusals.
#include "tests/applets/files_fixture.h"

TEST(Mkfifo, SameAsGnuMkfifo) {
  if (!have_program("mkfifo")) GTEST_SKIP() << "needs GNU mkfifo to compare with";
  const std::string tree = "umask 027; printf x > taken\n";
  expect_same_as_peer(tree, "mkfifo", {"p", "p q", "-m 600 p", "-m 4777 p", "-m u+x p", "-m a-w p", "-m =r,u+w p",
                                       "taken p", "-m bogus p", "nowhere/p", "-- -p"});
}

TEST(Mkfifo, Messages) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, R"SH(
printf x > taken
run mkfifo taken p; echo "status $?"; stat -c %F p
run mkfifo -m bogus q; echo "status $?"
( printf through > p & ); cat p; echo
)SH");
  EXPECT_EQ(r.out, "status 1\nfifo\nstatus 1\nthrough\n");
  EXPECT_EQ(r.err, "mkfifo: cannot create fifo 'taken': File exists\nmkfifo: invalid mode 'bogus'\n");
}
