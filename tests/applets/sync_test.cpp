// sync: all, named files (also unreadable ones it may write), -d and -f;
// a file that cannot be opened is reported and the others still synced.
#include "tests/applets/files_fixture.h"

TEST(Sync, FilesAndMessages) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, R"SH(
printf x > f; mkdir dir
run sync; echo "status $?"
run sync f dir; echo "status $?"
run sync -d f; echo "status $?"
run sync -f f; echo "status $?"
run sync missing f; echo "status $?"
run sync -df f; echo "status $?"
)SH");
  EXPECT_EQ(r.out, "status 0\nstatus 0\nstatus 0\nstatus 0\nstatus 1\nstatus 1\n");
  EXPECT_EQ(r.err.substr(0, r.err.find("Tessera v")), "sync: error opening 'missing': No such file or directory\n");
}
