// stat: every directive of -c, the default layouts and -f's, compared
// with GNU stat's output for files of each kind; -L; the messages.
#include "tests/applets/files_fixture.h"

namespace {

const std::string stat_tree = R"SH(
printf hello > f; : > empty; mkdir dir; ln -s f link; ln -s nowhere dangling; mkfifo fifo
printf x > 'sp ace'; printf q > "it's"; chmod 4751 f; chmod 1777 dir
if [ "$(id -u)" = 0 ]; then mknod null c 1 3; fi
touch -h -d '2020-01-02 03:04:05.123456789' f empty dir link dangling fifo 'sp ace' "it's"
# A link read gets a new access time until it is newer than its change.
readlink link dangling > /dev/null; sleep 0.1; readlink link dangling > /dev/null
)SH";

}  // namespace

TEST(Stat, SameAsGnuStat) {
  if (!have_program("stat")) GTEST_SKIP() << "needs GNU stat to compare with";
  std::string d = make_temp_dir();
  ASSERT_EQ(script_in(d, stat_tree).status, 0);
  std::string files = "f empty dir link dangling fifo 'sp ace' \"it's\" $(ls null 2>/dev/null)";
  std::string all = "'%n|%s|%a|%A|%u|%U|%g|%G|%i|%h|%F|%y|%Y|%x|%X|%z|%Z|%b|%B|%d|%D|%f|%o|%t|%T|%N|%w|%W|%Hd|%Ld|%%'";
  std::string script;
  for (const std::string& command : std::vector<std::string>{
           "stat -c " + all + " " + files, "stat -L -c " + all + " f link", "stat -c '%10s|%-6a|%06u|%.3n|%5.2A' f",
           "stat " + files, "stat -L link", "stat -f -c '%n %t %T %l %s %S %i' . dir",
           "stat -c '%q %' f"})
    script += "$S " + command + " 2>&1; echo \"[$?]\"\n";
  std::string ours = script_in(d, "S=run\n" + script).out, theirs = script_in(d, "S=\n" + script).out;
  EXPECT_EQ(ours, theirs);
}

// GNU's messages name statx, the call it makes; these name stat.
TEST(Stat, Messages) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, stat_tree + R"SH(
run stat -c %n missing f; echo "status $?"
run stat -L dangling; echo "status $?"
run stat -f missing; echo "status $?"
)SH");
  EXPECT_EQ(r.out, "f\nstatus 1\nstatus 1\nstatus 1\n");
  EXPECT_EQ(r.err,
            "stat: cannot stat 'missing': No such file or directory\n"
            "stat: cannot stat 'dangling': No such file or directory\n"
            "stat: cannot read file system information for 'missing': No such file or directory\n");
}
