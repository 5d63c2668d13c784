// getopt: a table of command lines with the normalised output the shell
// reads back, checked against util-linux getopt where the two agree.
#include "tests/applets/harness.h"

namespace {

struct getopt_case {
  std::vector<std::string> args;  // after the program name
  std::string out, err;
  int status;
  bool peer_agrees = true;
  std::vector<std::string> env = {};
};

std::string without_path(std::string text) {
  std::string path = applet_path("getopt");
  for (size_t pos; (pos = text.find(path)) != std::string::npos;) text.replace(pos, path.size(), "getopt");
  return text;
}

}  // namespace

TEST(getopt, normalises_and_quotes) {
  const std::vector<getopt_case> cases = {
      // The option form: options apart, "--", the operands, all quoted.
      {{"-o", "ab", "--", "-a", "-b", "x", "foo"}, " -a -b -- 'x' 'foo'\n", "", 0},
      {{"-oab", "--", "-a", "x", "-b"}, " -a -b -- 'x'\n", "", 0},
      {{"--", "ab", "-ba", "x"}, " -b -a -- 'x'\n", "", 0},
      {{"-o", "ab:c::", "--", "-bz", "-b", "y", "-cw", "-c", "q"},
       " -b 'z' -b 'y' -c 'w' -c '' -- 'q'\n", "", 0},
      {{"-o", "ab", "--", "-a", "it's", "'"}, " -a -- 'it'\\''s' ''\\'''\n", "", 0},
      {{"-o", "-ab", "--", "x", "-a", "y"}, " 'x' -a 'y' --\n", "", 0},
      {{"-o", "+ab", "--", "x", "-a"}, " -- 'x' '-a'\n", "", 0},
      {{"-o", "a", "--", "-a", "--", "-a"}, " -a -- '-a'\n", "", 0},
      {{"-o", "a", "--"}, " --\n", "", 0},
      // A control character as option letter: \1 is also what getopt
      // returns for an operand in place.
      {{"-o", "-\001", "--", "-\001", "x"}, " -\001 'x' --\n", "", 0, false},
      {{"-u", "-o", "ab", "--", "-a", "it's", "x y"}, " -a -- it's x y\n", "", 0},
      // The C-shell style: '!' and white space outside the quotes.
      {{"-s", "tcsh", "-o", "a", "--", "a b", "x!y", "t\tn\n"},
       " -- 'a'\\ 'b' 'x'\\!'y' 't'\\\t'n\\n'\n", "", 0},
      {{"-s", "csh", "-u", "-o", "a", "--", "a b"}, " -- a b\n", "", 0},
      {{"-s", "sh", "-o", "a", "--", "a b"}, " -- 'a b'\n", "", 0},
      // Parse errors: the C library's message, the rest still printed.
      {{"-n", "prog", "-o", "ab", "--", "-a", "-c", "z"},
       " -a -- 'z'\n", "prog: invalid option -- 'c'\n", 1},
      {{"-n", "prog", "-o", "ab:", "--", "-b"}, " --\n", "prog: option requires an argument -- 'b'\n", 1},
      {{"-q", "-o", "ab:", "--", "-c", "-b"}, " --\n", "", 1},
      {{"-Q", "-o", "ab", "--", "-a", "x"}, "", "", 0},
      {{"-Q", "-q", "-o", "ab", "--", "-x"}, "", "", 1},
      {{"-o", ":ab:", "--", "-b"}, " --\n", "", 1},
      // Malformed option strings: read as the C library reads them.
      {{"-n", "g", "-o", "::", "--", "-a", "x"}, " -- 'x'\n", "", 1},
      {{"-n", "g", "-o", "a:::", "--", "-a", "-ay"}, " -a '' -a 'y' --\n", "", 0},
      {{"-n", "g", "-o", "-", "--", "x"}, " 'x' --\n", "", 0},
      {{"-n", "g", "-o", "-:", "--", "x"}, " 'x' --\n", "", 0},
      {{"-n", "g", "-o", "", "--", "-a"}, " --\n", "g: invalid option -- 'a'\n", 1},
      {{"-n", "g", "-o", "+", "--", "-x", "y"}, " -- 'y'\n", "g: invalid option -- 'x'\n", 1},
      {{"-n", "g", "-o", "W;", "--", "-W", "foo"}, " -W -- 'foo'\n", "", 0, false},
      // The test mode, and an unknown shell (util-linux refuses it).
      {{"-T"}, "", "", 4},
      {{"-s", "zsh", "-o", "a", "--", "-a"}, " -a --\n", "getopt: unknown shell 'zsh', assuming bash\n", 0, false},
      {{"-o"}, "", "usage", 1, false},
      {{"-x", "-o", "a"}, "", "usage", 1, false},
      {{"-n", "x"}, "", "getopt: missing optstring argument\n", 1, false},
      // The compatible form: no quoting; taken when the first argument
      // does not begin with '-' or GETOPT_COMPATIBLE is set.
      {{"ab:", "-a", "x", "-by", "it's"}, " -a -b y -- x it's\n", "", 0},
      {{"-ab", "-b", "x"}, " -b -- x\n", "", 0, true, {"GETOPT_COMPATIBLE=1"}},
      {{"+-a", "-a", "x"}, " -a -- x\n", "", 0, true, {"GETOPT_COMPATIBLE=1"}},
      {{}, " --\n", "", 0, false, {"GETOPT_COMPATIBLE=1"}},
      {{}, "", "getopt: missing optstring argument\n", 1, false},
  };
  bool have_peer = run_command({"getopt", "-T"}).status == 4;
  for (auto& c : cases) {
    std::vector<std::string> argv = {"getopt"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    run_options opts;
    opts.env = c.env;
    std::string where;
    for (auto& a : argv) where += "'" + a + "' ";
    run_result r = run_applet(argv, opts);
    EXPECT_EQ(r.out, c.out) << where;
    if (c.err == "usage") EXPECT_NE(r.err.find("Usage: getopt [-qQTu] [-n NAME] [-s SHELL] [-o OPTSTRING] [--] [OPTSTRING] [PARAMETERS]\n"), std::string::npos) << where;
    else EXPECT_EQ(without_path(r.err), c.err) << where;
    EXPECT_EQ(r.status, c.status) << where;
    if (have_peer && c.peer_agrees) {
      run_result peer = run_command(argv, opts);
      EXPECT_EQ(peer.out, r.out) << "util-linux: " << where;
      EXPECT_EQ(peer.status, r.status) << "util-linux: " << where;
    }
  }
  if (!have_peer) GTEST_SKIP() << "util-linux getopt is not installed: checked without the peer";
}
