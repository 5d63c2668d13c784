// chmod: octal and symbolic modes (also ones beginning with '-'), -R on
// trees whose links are left alone, a link operand changing its target;
// trees compared with GNU chmod's.
#include "tests/applets/files_fixture.h"

namespace {

// The fixed umask keeps the starting modes the same for every caller. Both links lead to a file
// outside t, so a recursive chmod that followed them would change a mode it must not touch.
const std::string mode_tree = R"SH(
umask 022
mkdir -p t/sub; printf x > t/a; printf x > t/sub/b; chmod 750 t/sub; chmod 4755 t/a
printf x > outside; ln -s ../outside t/link; ln -s ../../outside t/sub/link2
)SH";

}  // namespace

TEST(Chmod, SameTreesAsGnuChmod) {
  if (!have_program("chmod")) GTEST_SKIP() << "needs GNU chmod to compare with";
  // Modes such as "-w" and "-x" look like options but must be taken as modes, with -R before or
  // after them. In the last case the missing operand fails and t/a must still be changed.
  for (const char* args : {"-w t/a", "-R go-rwx t", "-R u=rwX,go=rX t", "-R 700 t", "a-x,u+s t/a",
                           "u+x t/link", "-R =r t/sub", "644 t/a t/sub/b", "-R -w t", "g=u t/a",
                           "-x -R t", "0 missing t/a"}) {
    both_runs b = run_both(mode_tree, "chmod", args);
    EXPECT_EQ(b.ours, b.theirs) << "chmod " << args;
    EXPECT_EQ(b.our_status, b.their_status) << "chmod " << args;
  }
}

TEST(Chmod, Messages) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, mode_tree + R"SH(
run chmod 644 missing t/a; echo "status $?"
run chmod zz t/a; echo "status $?"
ln -s nowhere dangling
run chmod 644 dangling; echo "status $?"
stat -c '%a' t/a
)SH");
  // The final 644 shows that t/a, 4755 at first, was changed despite the missing operand before
  // it, and that the invalid mode left it alone.
  EXPECT_EQ(r.out, "status 1\nstatus 1\nstatus 1\n644\n");
  EXPECT_EQ(r.err,
            "chmod: missing: No such file or directory\n"
            "chmod: invalid mode: zz\n"
            "chmod: dangling: No such file or directory\n");
}

TEST(Chmod, Usage) {
  // In the last case -w is the mode, which leaves no file operand.
  for (auto argv : std::vector<std::vector<std::string>>{{"chmod"}, {"chmod", "644"}, {"chmod", "-R", "-w"}}) {
    run_result r = run_applet(argv);
    EXPECT_EQ(r.status, 1) << join_words(argv);
    EXPECT_NE(r.err.find("Usage: chmod [-R] MODE[,MODE]... FILE..."), std::string::npos) << join_words(argv);
  }
}
