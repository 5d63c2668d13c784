// touch: the times it sets, compared with GNU touch's for the same
// command (the date forms of -d and -t, -a, -m, -c, -r, new files), and
// the refusals of dates that are not.
#include "tests/applets/files_fixture.h"

namespace {

const std::string touch_tree = R"SH(
printf x > f; printf y > ref; mkdir dir
touch -d @1500000000 f dir; touch -d '2019-05-06 07:08:09.25' ref
)SH";

}  // namespace

TEST(Touch, SameTimesAsGnuTouch) {
  if (!have_program("touch")) GTEST_SKIP() << "needs GNU touch to compare with";
  expect_same_as_peer(touch_tree, "touch", {"-d @1600000000 f", "-d @1600000000.5 f new", "-d 2020-01-02 f",
                                            "-d '2020-01-02 03:04' f", "-d 2020-01-02T03:04:05 f",
                                            "-d '2020-01-02 03:04:05.123456789' f", "-d 2020-01-02T03:04:05Z f",
                                            "-d '2020-02-29 23:59:59 UTC' f", "-t 202001020304 f", "-t 2001020304.05 f",
                                            "-t 7001020304 f", "-a -d @1600000000 f", "-m -d @1600000000 f",
                                            "-am -t 202001020304 f", "-c -d @1600000000 f missing", "-r ref f dir",
                                            "-a -r ref f", "-c missing", "-d @1600000000 dir", "-d garbage f",
                                            "-t 2020 f", "-d 2020-13-01 f", "-d '2021-02-29 00:00' f",
                                            "-t 202001020360 f", "-r missing f", "-d @1 -- -dash"}, true);
}

TEST(Touch, NowAndMessages) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, touch_tree + R"SH(
run touch f new; echo "status $?"
now=$(date +%s); for x in f new; do t=$(stat -c %Y $x); [ $((now - t)) -le 5 ] && echo "$x now"; done
run touch -d garbage f; echo "status $?"
run touch -t 13011200 f; echo "status $?"
run touch nowhere/f; echo "status $?"
run touch -r nowhere f; echo "status $?"
)SH");
  EXPECT_EQ(r.out, "status 0\nf now\nnew now\nstatus 1\nstatus 1\nstatus 1\nstatus 1\n");
  EXPECT_EQ(r.err,
            "touch: invalid date format 'garbage'\n"
            "touch: invalid date format '13011200'\n"
            "touch: cannot touch 'nowhere/f': No such file or directory\n"
            "touch: failed to get attributes of 'nowhere': No such file or directory\n");
}

// Another user's file that cannot be written: the open's reason is told.
TEST(Touch, SomeoneElsesFile) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to act as another user";
  std::string d = make_temp_dir();
  run_result r = script_in(d, R"SH(
chmod 755 .; printf x > f; touch -d @1500000000 f
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
as_nobody $EMU "$APPLETS/touch" f; echo "status $?"
as_nobody $EMU "$APPLETS/touch" -c -d @5 f; echo "status $?"
stat -c %Y f
)SH");
  EXPECT_EQ(r.out, "status 1\nstatus 1\n1500000000\n");
  EXPECT_EQ(r.err,
            "touch: cannot touch 'f': Permission denied\n"
            "touch: setting times of 'f': Operation not permitted\n");
}
