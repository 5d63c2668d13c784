// mkdir: directories, parents, modes whatever the umask, and failures.
#include "tests/applets/files_fixture.h"

TEST(Mkdir, Cases) {
  std::string d = make_temp_dir();
  // Under umask 077 a plain mkdir gives 777 & ~077 = 700, while -m 755 is applied in full. With -m
  // and -p together the mode goes to the last directory: p/q gets 750, its new parent p gets 700.
  // After the failure on missing/x, ok must still be made.
  run_result r = script_in(d, R"SH(
umask 077
run mkdir a; echo "status $?"
run mkdir a; echo "status $?"
run mkdir -p a/b/c; echo "status $?"
run mkdir -p a/b/c a//x/; echo "status $?"
run mkdir -m 755 m; echo "status $?"
run mkdir -m u=rwx,g=rx,o= -p p/q; echo "status $?"
run mkdir -m 1777 s; echo "status $?"
run mkdir -m zz z; echo "status $?"
run mkdir missing/x ok; echo "status $?"
stat -c '%a %n' a a/b a/b/c a/x m p p/q s ok
)SH");
  EXPECT_EQ(r.out,
            "status 0\nstatus 1\nstatus 0\nstatus 0\nstatus 0\nstatus 0\nstatus 0\nstatus 1\nstatus 1\n"
            "700 a\n700 a/b\n700 a/b/c\n700 a/x\n755 m\n700 p\n750 p/q\n1777 s\n700 ok\n");
  EXPECT_EQ(r.err,
            "mkdir: cannot create directory 'a': File exists\n"
            "mkdir: invalid mode 'zz'\n"
            "mkdir: cannot create directory 'missing/x': No such file or directory\n");
}

TEST(Mkdir, SameTreesAsGnuMkdir) {
  if (!have_program("mkdir")) GTEST_SKIP() << "needs GNU mkdir to compare with";
  // "x x" fails on its second operand, which the first has just made, so it compares the failure
  // status as well.
  for (const char* args : {"-p a/b/c", "-p x//y/", "-m 700 x", "-m a-w x", "-p -m 711 a/b", "x x"}) {
    both_runs b = run_both("mkdir x0", "mkdir", args);
    EXPECT_EQ(b.ours, b.theirs) << "mkdir " << args;
    EXPECT_EQ(b.our_status, b.their_status) << "mkdir " << args;
  }
}

// No operand at all is a usage error, even without -p or -m.
TEST(Mkdir, Usage) {
  run_result r = run_applet({"mkdir"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Usage: mkdir [-p] [-m MODE] DIRECTORY..."), std::string::npos) << r.err;
}
