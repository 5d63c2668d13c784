// readlink and realpath (one engine, canonical_path): what they print
// and their statuses, compared with GNU's on one tree of links (relative,
// absolute, chained, dangling, looping, through ".."), names with blanks
// and newlines; readlink's silence and realpath's messages.
#include "tests/applets/files_fixture.h"

namespace {

const std::string link_tree = R"SH(
mkdir -p t/a/b 'sp ace' 'new
line'; printf x > t/a/b/f; printf y > file
ln -s a/b t/ab; ln -s ../file t/up; ln -s "$PWD/t/a" abs; ln -s ab t/chain; ln -s nowhere dangling
ln -s loop2 loop1; ln -s loop1 loop2; ln -s t/a/b/../.. dots; ln -s file 'sp ace/l'; ln -s /// root
ln -s dangling chained_dangling
)SH";

// Each command run by tessera and by GNU in the same tree, with the
// folder's path written as $D.
std::string outputs(const std::string& dir, const std::vector<std::string>& commands, bool ours) {
  std::string script;
  for (const std::string& command : commands)
    script += (ours ? "run " : "") + command + " 2>/dev/null; echo \"[$?]\"\n";
  std::string out = script_in(dir, script).out;
  for (size_t pos; (pos = out.find(dir)) != std::string::npos;) out.replace(pos, dir.size(), "$D");
  return out;
}

}  // namespace

TEST(Readlink, SameAsGnu) {
  if (!have_program("readlink") || !have_program("realpath")) GTEST_SKIP() << "needs GNU readlink and realpath";
  std::string d = make_temp_dir();
  ASSERT_EQ(script_in(d, link_tree).status, 0);
  std::vector<std::string> commands;
  for (const char* what : {"t/ab", "t/up", "abs", "t/chain", "dangling", "loop1", "dots", "'sp ace/l'", "root",
                           "file", "t/a/b/f/x", "t/ab/../b/f", "t/chain/missing", "t/chain/missing/more",
                           "chained_dangling", "'new\nline'", ".", "..", "/", "''", "t/up/", "dangling/",
                           "t//a//./b"})
    for (const char* how : {"readlink", "readlink -f", "readlink -e", "readlink -m", "readlink -n",
                            "realpath", "realpath -e", "realpath -m"})
      commands.push_back(std::string(how) + " " + what);
  commands.insert(commands.end(), {"readlink t/ab t/up file", "realpath t/ab missing/x file",
                                   "realpath -z t/ab t/up", "readlink -fz t/ab t/up"});
  EXPECT_EQ(outputs(d, commands, true), outputs(d, commands, false));
}

TEST(Readlink, Messages) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, link_tree + R"SH(
run readlink file missing; echo "status $?"
run readlink -v file; echo "status $?"
run realpath loop1 t/a/b/f/x missing/x; echo "status $?"
run realpath -q missing/x; echo "status $?"
)SH");
  EXPECT_EQ(r.out, "status 1\nstatus 1\nstatus 1\nstatus 1\n");
  EXPECT_EQ(r.err,
            "readlink: file: Invalid argument\n"
            "realpath: loop1: Too many levels of symbolic links\n"
            "realpath: t/a/b/f/x: Not a directory\n"
            "realpath: missing/x: No such file or directory\n");
}
