// pwd: the working directory, a long one, and one that was removed.
#include <string>
#include "tests/applets/harness.h"

namespace {

using std::string;

TEST(Pwd, Prints) {
  string dir = make_temp_dir();
  run_options o;
  o.cwd = dir;
  expect_case({{"pwd", "ignored"}, dir + "\n", "", 0}, o);
  // Longer than the first buffer: it grows.
  string deep = dir;
  for (int i = 0; i < 12; i++) deep += "/" + string(40, (char)('a' + i));
  ASSERT_EQ(run_command({"mkdir", "-p", deep}).status, 0);
  o.cwd = deep;
  expect_case({{"pwd"}, deep + "\n", "", 0}, o);
}

TEST(Pwd, RemovedDirectory) {
  string dir = make_temp_dir();
  string pwd;
  for (const string& e : emulator_prefix()) pwd += "'" + e + "' ";
  pwd += "'" + applet_path("pwd") + "'";
  run_result r = run_command({"sh", "-c", "mkdir '" + dir + "/gone' && cd '" + dir + "/gone' && rmdir '" + dir +
                                              "/gone' && exec " + pwd});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pwd: getcwd: No such file or directory\n");
}

}  // namespace
