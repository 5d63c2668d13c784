// ln: hard and symbolic links, into directories, -n, -f and -b; -f and
// -b never remove the file the link is to name; trees compared with GNU
// ln's.
#include "tests/applets/files_fixture.h"

namespace {

const std::string link_tree = R"SH(
printf data > f; printf other > g; mkdir dir; ln -s dir dl; printf old > dst; ln -s f sym
)SH";

}  // namespace

TEST(Ln, SameTreesAsGnuLn) {
  if (!have_program("ln")) GTEST_SKIP() << "needs GNU ln to compare with";
  for (const char* args : {"f h", "-s f s", "-s /etc/passwd", "f g dir", "-s f dir", "-s f dl",
                           "-sn f dl", "-snf f dl", "-f f g", "-sf g dst", "-b -S .old f dst",
                           "-b f dst", "missing x", "-s missing x", "f g", "sym hs", "-f f dir/f",
                           "-f f f", "-sf f f", "-bf f f", "-f dir/../f f"}) {
    both_runs b = run_both(link_tree, "ln", args);
    EXPECT_EQ(b.ours, b.theirs) << "ln " << args;
    EXPECT_EQ(b.our_status, b.their_status) << "ln " << args;
  }
}

TEST(Ln, Messages) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, link_tree + R"SH(
run ln missing x; echo "status $?"
run ln f g; echo "status $?"
run ln -sn f dl; echo "status $?"
run ln -f f f; echo "status $?"
run ln -sf f f; echo "status $?"
mkdir d2; printf z > d2/f
run ln -f d2/f d2; echo "status $?"
run ln -b f f; echo "status $?"
run ln -f sym f; echo "status $?"
cat f d2/f; echo
)SH");
  EXPECT_EQ(r.out, "status 1\nstatus 1\nstatus 1\nstatus 1\nstatus 1\nstatus 1\nstatus 1\nstatus 1\ndataz\n");
  EXPECT_EQ(r.err,
            "ln: missing: No such file or directory\n"
            "ln: g: File exists\n"
            "ln: dl: File exists\n"
            "ln: 'f' and 'f' are the same file\n"
            "ln: 'f' and 'f' are the same file\n"
            "ln: 'd2/f' and 'd2/f' are the same file\n"
            "ln: 'f' and 'f' are the same file\n"
            "ln: 'sym' and 'f' are the same file\n");
}

// GNU ln -f sym f, with sym a link to f, replaces f by a hard link to
// sym: f's data is gone and f names itself. This ln refuses (see the
// messages above).

TEST(Ln, Usage) {
  run_result r = run_applet({"ln"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Usage: ln [-bfns] [-S SUFFIX] TARGET... LINK_NAME|DIRECTORY"), std::string::npos) << r.err;
}

TEST(Ln, OneOperandAndBackups) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, link_tree + R"SH(
run ln -s /a/b; echo "status $?"; readlink b
run ln -b -S .old f dst; echo "status $?"; cat dst.old dst; echo
run ln -s f dir; readlink dir/f
)SH");
  EXPECT_EQ(r.out, "status 0\n/a/b\nstatus 0\nolddata\nf\n");
  EXPECT_EQ(r.err, "");
}
