// sh running script files and standard input: arguments, the message
// format with line numbers, every byte value, bad input and nesting
// limits. (Parsing the real scripts of a machine is the benchmark's part:
// a test reads none of the machine's own files.)
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>
#include "tests/applets/harness.h"
#include "tests/applets/sh_fixture.h"

namespace {

std::string write_file(const std::string& dir, const std::string& name, const std::string& text) {
  std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

}  // namespace

TEST(ShScript, ArgumentsAndMessages) {
  std::string d = make_temp_dir();
  run_options in_dir;
  in_dir.cwd = d;
  write_file(d, "script",
             "echo one $1 $2 $#\n"
             "\n"
             "cd /nonexistent\n"
             "echo \"st $?\"\n"
             "echo ${x?gone}\n"
             "echo never\n");
  run_result r = run_binary({"sh", "script", "a", "b"}, in_dir);
  EXPECT_EQ(r.out, "one a b 2\nst 2\n");
  EXPECT_EQ(r.err, "script: cd: line 3: can't cd to /nonexistent\nscript: line 5: x: gone\n");
  EXPECT_EQ(r.status, 2);

  // Redirecting the descriptors the script is read from keeps it read.
  write_file(d, "fds",
             "echo start\nexec 10>ten 11</dev/null 12>&1; echo to10 >&10\n"
             "for i in 1 2; do echo line $i; done\ncat ten\nexec 10>&- 11<&- 12>&-\necho end\n");
  r = run_binary({"sh", "fds"}, in_dir);
  EXPECT_EQ(r.out, "start\nline 1\nline 2\nto10\nend\n");
  EXPECT_EQ(r.err, "");

  write_file(d, "syntax", "if true; then\n  echo x\nfi fi\n");
  r = run_binary({"sh", "syntax"}, in_dir);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "syntax: line 3: syntax error: unexpected \"fi\"\n");
  EXPECT_EQ(r.status, 2);

  // A NUL byte in a script is dropped.
  write_file(d, "nul", std::string("echo a\0b\n", 9));
  r = run_binary({"sh", "nul"}, in_dir);
  EXPECT_EQ(r.out, "ab\n");

  r = run_binary({"sh", "missing"}, in_dir);
  EXPECT_EQ(r.err, "sh: can't open 'missing'\n");
  EXPECT_EQ(r.status, 2);

  r = run_binary({"sh", "-c"}, in_dir);
  EXPECT_EQ(r.err, "sh: -c requires an argument\n");
  EXPECT_EQ(r.status, 2);

  r = run_binary({"sh", "-c", "echo $0 $1; echo ${u?}", "name", "arg"}, in_dir);
  EXPECT_EQ(r.out, "name arg\n");
  EXPECT_EQ(r.err, "name: line 1: u: parameter not set\n");

  // The last command of a -c string runs in the shell's own process.
  r = run_binary({"sh", "-c", "echo $$; /bin/sh -c 'echo $$'"}, in_dir);
  size_t nl = r.out.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(r.out.substr(0, nl + 1), r.out.substr(nl + 1));

  r = run_binary({"sh", "-Q"}, in_dir);
  EXPECT_EQ(r.err, "sh: illegal option -Q\n");
  EXPECT_EQ(r.status, 2);

  run_options piped = in_dir;
  piped.input = "echo from stdin $0 $#\nexit 3\necho no\n";
  r = run_binary({"sh"}, piped);
  EXPECT_EQ(r.out, "from stdin sh 0\n");
  EXPECT_EQ(r.status, 3);

  piped.input = "echo s $1 $2\n";
  r = run_binary({"sh", "-s", "x", "y"}, piped);
  EXPECT_EQ(r.out, "s x y\n");

  // An interactive shell on a pipe: the banner and the prompts (PS1, then
  // PS2 for the continued line) on standard error, the commands' output
  // alone on standard output.
  piped.input = "echo out\nif true\nthen echo more; fi\n";
  piped.env = {"PS1=P1 ", "PS2=P2 "};
  r = run_binary({"sh", "-i", "+m"}, piped);
  EXPECT_EQ(r.out, "out\nmore\n");
  EXPECT_EQ(r.err, "\n\nTessera v1.15.2 (2012-02-02 14:22:54 EST) built-in shell (ash)\n"
                   "Enter 'help' for a list of built-in commands.\n\nP1 P1 P2 P1 ");
  EXPECT_EQ(r.status, 0);
  piped.env = {};

  // IFS is not taken from the environment.
  run_options ifs = in_dir;
  ifs.env = {"IFS=:"};
  r = run_binary({"sh", "-c", "x=a:b; echo $x; printf '[%s]' \"$IFS\"; env | grep -c '^IFS='"}, ifs);
  EXPECT_EQ(r.out, "a:b\n[ \t\n]0\n");

  // Verbose input, and -e stopping a script.
  piped.input = "echo v\nfalse\necho no\n";
  r = run_binary({"sh", "-ve"}, piped);
  EXPECT_EQ(r.out, "v\n");
  EXPECT_EQ(r.err, "echo v\nfalse\n");
  EXPECT_EQ(r.status, 1);
}

// Scripts are read in blocks: what stands across the end of a block reads
// as anywhere else, and set -v shows each line once, whole.
TEST(ShScript, InputInBlocks) {
  std::string d = make_temp_dir();
  run_options in_dir;
  in_dir.cwd = d;
  in_dir.env = {"HOME=/root"};
  // The snippet once across each block boundary of 4096 bytes at each of
  // its offsets, after a comment line that pads up to there.
  const std::string snippet = "echo a 2>/dev/null>f; cat f - <<'E'\nx\nE\nv=${HOME#/}; echo \"$v\" `echo b`|cat\n";
  std::string script, expected;
  for (size_t k = 1; k < snippet.size(); k++) {
    size_t boundary = (script.size() / 4096 + 2) * 4096;
    script += "#" + std::string(boundary - k - script.size() - 2, 'p') + "\n" + snippet;
    expected += "a\nx\nroot b\n";
  }
  write_file(d, "blocks", script);
  run_result r = run_binary({"sh", "blocks"}, in_dir);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");

  std::string long_line = "echo " + std::string(10000, 'y') + "\n";
  write_file(d, "verbose", "echo a\nset -v\necho b\n# c\n" + long_line + "set +v\necho d\n");
  r = run_binary({"sh", "verbose"}, in_dir);
  EXPECT_EQ(r.out, "a\nb\n" + std::string(10000, 'y') + "\nd\n");
  EXPECT_EQ(r.err, "echo b\n# c\n" + long_line + "set +v\n");
}

// Every byte but NUL passes through values, trimming, patterns,
// here-documents, file names and field splitting as itself.
TEST(ShScript, EveryByte) {
  std::string script, expected;
  for (int b = 1; b < 256; b++) {
    char octal[8];
    snprintf(octal, sizeof octal, "%03o", b);
    std::string c(1, (char)b);
    script += std::string("x=$(printf '\\") + octal + ".'); x=${x%.}\n";
    script += "printf '%s|' \"$x\"; z=\"a${x}b\"; printf '%s' \"${z#a}\" \"${z%b}\"; printf '|'\n";
    script += "case \"$x\" in \"$x\") printf M;; esac; case $x in ?) printf 'Q|';; esac\n";
    script += "IFS= read -r y <<E\n$x\nE\nprintf '%s|' \"$y\"\n";
    expected += c + "|" + c + "b" + "a" + c + "|MQ|" + (b == '\n' ? "" : c) + "|";
    if (b != '/' && b != '.') {
      script += ": > \"./$x\"; for f in ./\"$x\"*; do printf '%s' \"$f\"; done\n";
      expected += "./" + c;
    }
    script += "printf '|'; set -f; set -- $x; printf '<%s>' \"$@\"; set +f; echo\n";
    expected += std::string("|") + (b == ' ' || b == '\t' || b == '\n' ? "<>" : "<" + c + ">") + "\n";
  }
  run_options opts;
  opts.cwd = make_temp_dir();
  std::string file = write_file(make_temp_dir(), "bytes.sh", script);
  run_result r = run_binary({"sh", file}, opts);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Compare line by line, so a failure names the byte.
  size_t a = 0, e = 0;
  for (int b = 1; b < 256; b++) {
    size_t ea = expected.find('\n', e + (b == '\n' ? 8 : 0));
    // The lines for a newline byte hold newlines themselves: compare the
    // stretch up to the line that ends this byte's record.
    size_t len = ea - e + 1;
    EXPECT_EQ(r.out.substr(a, len), expected.substr(e, len)) << "byte " << b;
    a += len;
    e += len;
  }
  EXPECT_EQ(r.out, expected);
}

// Refused input ends with a clear message, never a crash or a hang.
TEST(ShScript, BadInput) {
  std::string d = make_temp_dir();
  run_options opts;
  opts.cwd = d;
  struct {
    std::string name, text, err;
  } cases[] = {
      {"parens", std::string(100000, '(') + "\n", "parens: line 1: syntax error: nesting too deep\n"},
      {"substs", "echo " + [] {
         std::string s;
         for (int i = 0; i < 20000; i++) s += "$(";
         return s + std::string(20000, ')');
       }() + "\n",
       "substs: line 1: syntax error: nesting too deep\n"},
      {"braces", [] {
         std::string s;
         for (int i = 0; i < 5000; i++) s += "{ ";
         s += "echo;";
         for (int i = 0; i < 5000; i++) s += " }";
         return s + "\n";
       }(),
       "braces: line 1: syntax error: nesting too deep\n"},
      {"recursion", "f() { f; }; f\n", "recursion: line 1: f: function nesting too deep\n"},
      {"andor", [] {
         std::string s;
         for (int i = 0; i < 60000; i++) s += "true && ";
         return s + "echo\n";
       }(),
       "andor: line 1: syntax error: nesting too deep\n"},
      {"quote", "echo 'abc\n", "quote: line 1: syntax error: unterminated quoted string\n"},
      {"heredoc", "cat <<E\nbody\n", ""},
  };
  for (auto& c : cases) {
    write_file(d, c.name, c.text);
    run_result r = run_binary({"sh", c.name}, opts);
    EXPECT_EQ(r.err, c.err) << c.name;
    if (!c.err.empty()) {
      EXPECT_EQ(r.status, 2) << c.name;
    }
  }
  run_result r0;
  // A large here-document nobody reads: its writer ends, nothing hangs.
  write_file(d, "unread", "true <<E\n" + std::string(300000, 'x') + "\nE\necho done\n");
  r0 = run_binary({"sh", "unread"}, opts);
  EXPECT_EQ(r0.out, "done\n");
  // A word of 10 MB.
  write_file(d, "big", "x=" + std::string(10 << 20, 'x') + "\necho ${#x}\n");
  run_result r = run_binary({"sh", "big"}, opts);
  EXPECT_EQ(r.out, std::to_string((10 << 20)) + "\n");
  // Binary garbage on standard input: a syntax error or commands not
  // found, and the shell ends.
  std::string garbage;
  unsigned seed = 12345;
  for (int i = 0; i < 20000; i++) {
    seed = seed * 1103515245 + 12345;
    garbage += (char)(seed >> 16);
  }
  opts.input = garbage;
  opts.env = {"PATH=/nonexistent"};
  r = run_binary({"sh"}, opts);
  EXPECT_LT(r.status, 128);
}

// The faults mended in the shell's design, each through a script.
TEST(ShScript, MendedFaults) {
  run_options opts;
  opts.cwd = make_temp_dir();
  // A long expanded here-document: the value trimmed after 1024 bytes of
  // pending text comes out whole.
  std::string long_line(1500, 'a');
  // The command substitutions make a child write the body in pieces.
  std::string script = "v=" + std::string(3000, 'b') + "c\ncat <<E | wc -c\n" + long_line +
                       "${v%c}$(true)\nE\ncat <<E | tail -c 4\n" + long_line + "${v%%b*}${v#b}$(true)\nE\n";
  std::string file = write_file(opts.cwd, "heredoc.sh", script);
  run_result r = run_binary({"sh", file}, opts);
  EXPECT_EQ(r.out, std::to_string(1500 + 3000 + 1) + "\nbbc\n");
  EXPECT_EQ(r.status, 0);

  // Here-documents larger than a pipe's first write, literal and expanded.
  std::string body;
  for (int i = 0; i < 2000; i++) body += "line " + std::to_string(i) + " $x\n";
  file = write_file(opts.cwd, "big.sh",
                    "x=v\ncat <<'E' | wc -lc\n" + body + "E\ncat <<E | tail -1\n" + body + "E\n");
  r = run_binary({"sh", file}, opts);
  EXPECT_EQ(r.out, "   2000   " + std::to_string(body.size()) + "\nline 1999 v\n");

  // A trap that resets itself runs to its end; a signal number beyond
  // the table is refused with status 1; kill %N reaches a job of a script.
  r = run_binary({"sh", "-c",
                  "trap 'trap - USR1; echo first; echo second' USR1; kill -USR1 $$; trap\n"
                  "trap 'echo x' 65 100 999; echo \"st $?\"\n"
                  "sleep 10 & kill %1; wait %1; echo \"job $?\""},
                 opts);
  EXPECT_EQ(r.out, "first\nsecond\nst 1\njob 143\n");
  EXPECT_EQ(r.err, "sh: trap: line 2: 65: bad trap\nsh: trap: line 2: 100: bad trap\nsh: trap: line 2: 999: bad trap\n");

  // A local unset inside its function, then the function returns.
  r = run_binary({"sh", "-c", "f() { local v=1 w; unset v w; v=2; }; v=0; f; echo $v; f; echo ${w-unset}"}, opts);
  EXPECT_EQ(r.out, "0\nunset\n");

  // No descriptor left to save standard output in: the command does not
  // run, and the shell's own output is unchanged afterwards.
  r = run_binary({"sh", "-c", "ulimit -n 10; echo lost > f; echo \"st $?\"; cat f 2>/dev/null || echo none"}, opts);
  EXPECT_EQ(r.out, "st 1\nnone\n");
  EXPECT_EQ(r.err, "sh: 1: Invalid argument\nsh: 2: Invalid argument\n");
}

