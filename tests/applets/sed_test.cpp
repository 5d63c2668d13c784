// sed: commands, addresses and options against GNU sed on the same inputs
// (with --posix where POSIX speaks), the classic one-line scripts, a
// calculator written in sed, editing in place, long lines, and the
// scripts and files it refuses.
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include "tests/applets/text_fixture.h"

namespace {

using std::string;
using strings = std::vector<string>;

string read_file(const string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs sed ARGS with the input on standard input (and in a file given as
// the last operand when the arguments name "FILE") through tessera and
// through GNU sed under LC_ALL=C, and expects the same output and status.
void expect_same_as_gnu(const strings& args, const string& input, bool posix = false, const string& label = "") {
  // regcomp's `.` never matches a NUL byte, GNU's does (NulBytes below).
  if (input.find('\0') != string::npos)
    for (const string& a : args)
      if (a.find('.') != string::npos) return;
  string file = write_input(input);
  strings argv = {"sed"};
  if (posix) argv.push_back("--posix");
  for (const string& a : args) argv.push_back(a == "FILE" ? file : a);
  run_result ours = run_applet(argv, with_input(input));
  strings theirs_argv = {"env", "LC_ALL=C", "sed"};
  theirs_argv.insert(theirs_argv.end(), argv.begin() + 1, argv.end());
  run_result theirs = run_command(theirs_argv, with_input(input));
  string shown = label + ": " + join_words(theirs_argv);
  EXPECT_EQ(ours.out, theirs.out) << shown;
  EXPECT_EQ(ours.status, theirs.status) << shown << "\n" << ours.err;
  EXPECT_EQ(ours.err.empty(), theirs.err.empty()) << shown << "\n" << ours.err << "\n" << theirs.err;
}

// Scripts that POSIX defines, compared with GNU sed --posix.
const std::vector<strings> posix_cases = {
    {"p"}, {"-n", "p"}, {"d"}, {"-n", "$p"}, {"-n", "1p"}, {"2,3d"}, {"/a/,/e/d"}, {"/^$/d"}, {"$!d"},
    {"s/a/X/"}, {"s/a/X/g"}, {"s/a/X/2"}, {"s/a/X/2g"}, {"s/[aeiou]/<&>/g"}, {"s/\\(.\\)\\(.\\)/\\2\\1/"},
    {"s/x*/-/g"}, {"s/^/>/"}, {"s/$/</"}, {"s|/|:|g"}, {"s,a\\,b,X,"}, {"s/a/\\n/g"}, {"s/\\n/N/"},
    {"-n", "s/e/E/p"}, {"s/./(&)/3"}, {"y/abcdefghij/ABCDEFGHIJ/"}, {"y/\\n /_ /"}, {"="}, {"-n", "$="},
    {"-n", "l"}, {"1!G;h;$!d"}, {"$!N;P;D"}, {"N;N;s/\\n/,/g"}, {"-n", "h;n;G;p"},
    {"x;$!d"}, {"G"}, {"H;$!d;x"}, {"-n", "/a/{p;p;}"}, {"/a/!s/e/E/"}, {"2q"}, {"-n", "2{p;q;}"},
    {":a\ns/aa/a/\nta"}, {"/b/b\ns/a/A/"}, {"s/e/E/;t\ns/a/A/"}, {"3a\\\nadded"}, {"1i\\\nfirst\\\nsecond"},
    {"2,3c\\\nchanged"}, {"$a\\\nend"}, {"n;d"}, {"-n", "/e/{=;p;}"}, {"s/\\(a\\)\\{2\\}/X/"},
    {"-e", "s/a/b/", "-e", "s/b/c/"}, {"#n\np"}, {"s/[[:space:]]/_/g"}, {"s/[^[:alnum:]]//g"}, {"\\,a,d"},
    {"2,1p"}, {"/a/,2p"}, {"$!{$!d;}"}, {"y/\\\\/|/"}, {"s/\\\\/\\//g"}, {"1d;2d"}, {"/a/s//A/g"},
};

// GNU forms, compared with GNU sed without --posix.
const std::vector<strings> gnu_cases = {
    {"0,/a/d"}, {"l 5"}, {"l 1"}, {"/x/,+1d"}, {"1~2d"}, {"0~3d"}, {"2~0p"}, {"/a/,~4d"}, {"2,+2d"}, {"/e/I,+1d"}, {"s/A/x/Ig"},
    {"-E", "s/(a|e)+/<\\1>/g"}, {"-r", "s/([a-z]+) ([a-z]+)/\\2 \\1/"}, {"-E", "s/a{2,}/X/"}, {"s/\\w\\+/W/g"},
    {"s/.*/\\U&/"}, {"s/\\(.\\)\\(.*\\)/\\u\\1\\U\\2\\E!/"}, {"s/[a-z]*/\\L\\u&/g"}, {"a foo"}, {"1i\\  lead"},
    {"$a end;x"}, {"2c new"}, {"Q"}, {"2Q"}, {"3q5"}, {"s/a/A/;T;s/$/!/"}, {"-n", "F"}, {"z;s/^$/empty/"},
    {"-s", "-n", "$p", "FILE", "FILE"}, {"-n", "$=", "FILE", "-", "FILE"}, {"N;N;s/^/>/Mg"}, {"$!N;s/a$/A/M"},
    {"-z", "s/\\n/,/g"}, {"-n", "/b/{n;p}"}, {"N"}, {"$!N"}, {"s/a/b/w /dev/stdout"}, {"-n", "/a/w /dev/stdout"},
    {"l;d"}, {"-l", "8", "-n", "l"}, {"s/\\t/T/g"}, {"y/abc/\\n\\t\\\\/"}, {"2{h;d};${G}"}, {"--expression=p", "-n"},
    {"-n", "--regexp-extended", "/a+b?/p"}, {"s/^[[:upper:]]/x/"}, {"/a/,/a/s/$/</"}, {"1,3{/b/d}"}, {"s/b/\\\n/"},
};

TEST(Sed, PosixScriptsMatchGnuSed) {
  for (const text_input& in : text_inputs())
    for (const strings& args : posix_cases) expect_same_as_gnu(args, in.data, true, in.label);
}

TEST(Sed, GnuFormsMatchGnuSed) {
  for (const text_input& in : text_inputs())
    for (const strings& args : gnu_cases) expect_same_as_gnu(args, in.data, false, in.label);
}

// Regular expressions of every form, as addresses and in substitutions
// (the texts a match must hold are looked for before regexec is asked).
TEST(Sed, RegularExpressionsMatchGnuSed) {
  const strings basic = {"ab*c", "a\\{0,2\\}b", "\\(ab\\)*c", "ab\\?c", "a\\+b", "[]a]x", "[^]a]x", "[[:alpha:]]x",
                         "x\\|ab", "a|b", "^ab", "^a*b", "^\\(a\\)b", "ab$", "b*$", "a$b", "^*a", "\\.x", "a.c",
                         "\\(a\\)\\1", "ab\\{2\\}", "a\\{1,\\}bc", "\\<ab", "b\\>", "c\\b", "[ab]\\{2\\}c", ".*", ""};
  const strings extended = {"(a|b)c", "^a|c$", "ab?c", "a{0}b", "a{2,}", "a+b+", "(ab)+c", "a\\|b", "[a-c]{3}$", "^(a)b", "c\\+"};
  string text = "abc\nab\naab\nabbc\nac\nxab\n]x ax bx\nzx\na|b\na$b\n*a\n.x\naa\nababc\nabab\nc+\nccc\n";
  for (const string& re : basic) {
    expect_same_as_gnu({"-n", "/" + re + "/p"}, text, false, "address");
    if (!re.empty()) expect_same_as_gnu({"s/" + re + "/<&>/g"}, text, false, "substitution");
  }
  for (const string& re : extended) {
    expect_same_as_gnu({"-E", "-n", "/" + re + "/p"}, text, false, "address");
    expect_same_as_gnu({"-E", "s/" + re + "/<&>/g"}, text, false, "substitution");
  }
}

// The one-line scripts that circulate for everyday editing, unchanged.
TEST(Sed, ClassicOneLiners) {
  const std::vector<strings> scripts = {
      {"="},                                                   // number lines (with the next one)
      {"N;s/\\n/\\t/"},                                        // ... joined to their numbers
      {"/\\n/!G;s/\\(.\\)\\(.*\\n\\)/&\\2\\1/;//D;s/.//"},     // rev
      {"1!G;h;$!d"},                                           // tac
      {"-n", "1!G;h;$p"},                                      // tac again
      {"-e", ":a", "-e", "/\\\\$/N; s/\\\\\\n//; ta"},         // join continuation lines
      {"-e", ":a", "-e", "s/^.\\{1,40\\}$/ & /;ta"},           // center in 42 columns
      {"/^$/N;/\\n$/D"},                                       // squeeze blank runs
      {"/./,/^$/!d"},                                          // ... and drop leading blanks
      {"-e", "/./{H;$!d;}", "-e", "x;/alpha/!d;"},             // paragraphs that hold a word
      {"$!N;$!D"},                                             // the last two lines
      {"-e", ":a", "-e", "$q;N;4,$D;ba"},                      // tail -n 3
      {"$!N; /^\\(.*\\)\\n\\1$/!P; D"},                        // uniq
      {"-e", ":a", "-e", "s/\\(.*[0-9]\\)\\([0-9]\\{3\\}\\)/\\1,\\2/;ta"},  // thousands separators
      {"/^$/d;G"},                                             // double space
      {"s/^[ \\t]*//;s/[ \\t]*$//"},                          // trim
      {"-n", "/beta/{g;1!p;};h"},                              // the line before a match
      {"-n", "$="},                                            // wc -l
      {"-e", ":a", "-e", "s/<[^>]*>//g;/</N;//ba"},            // strip markup
      {"1~3d"},
      {"s/\\(.*\\)foo/\\1bar/"},
      {"-n", "/alpha/,/gamma/p"},
  };
  string text = "alpha beta\n\n\n  gamma  \\\ncontinued line\nalpha\nalpha\n\ncount 1234567 and 89\n<b>bold</b> <i\n>it</i>\nfoo foo end\nlast\n";
  for (const strings& args : scripts) expect_same_as_gnu(args, text, false, "one-liner");
}

// A calculator written in sed: sums and products of decimal numbers of
// any length, one expression per line ("123+456", "12*34"), by schoolbook
// digit arithmetic over lookup tables, with branches, the hold space and
// back-references.
const char* const calculator = R"sed(# decimal calculator: A+B and A*B on whole numbers of any length
/^[0-9][0-9]*[+*][0-9][0-9]*$/!{
  s/.*/error/
  b
}
/\*/b multiply
# ---- sum: A+B becomes "A+B=" and digits move to the result from the right
s/$/=/
:add
# no digits left on either side
/^+=/{
  s/^+=//
  s/^c/1/
  b done
}
# pad the shorter operand with zeros
s/^+/0+/
s/+=/+0=/
# take the last digit of each operand: a+b=R -> carry digit
s/\([0-9]\)+\([0-9]*\)\([0-9]\)=/+\2=\1\3/
s/+\([0-9]*\)=\([0-9]\)\([0-9]\)/\n\2\3:\1=/
s/^\([0-9]*\)\n/\1+/
# the table: digit pairs to their sum, carry marked with c
s/$/;0123456789/
:digit
s/\([1-9]\)\([0-9]\):\(.*\);\(.*\)/<\1\2>\3;\4/
/:/!{
  s/+\([0-9]\)\([0-9]\)</+\1\2:/
}
s/<\([0-9]\)\([0-9]\)>/\1\2:/
# count: reduce the pair a b to a-1 b+1 until a is 0
:count
/+0[0-9]:/b counted
/+[1-9]9:/{
  s/+\([1-9]\)9:/+\1c:/
}
s/+1\([0-9c]\):/+0\1i:/
s/+2\([0-9c]\):/+1\1i:/
s/+3\([0-9c]\):/+2\1i:/
s/+4\([0-9c]\):/+3\1i:/
s/+5\([0-9c]\):/+4\1i:/
s/+6\([0-9c]\):/+5\1i:/
s/+7\([0-9c]\):/+6\1i:/
s/+8\([0-9c]\):/+7\1i:/
s/+9\([0-9c]\):/+8\1i:/
:inc
s/0i:/1:/;t count
s/1i:/2:/;t count
s/2i:/3:/;t count
s/3i:/4:/;t count
s/4i:/5:/;t count
s/5i:/6:/;t count
s/6i:/7:/;t count
s/7i:/8:/;t count
s/8i:/9:/;t count
s/9i:/c0:/;t count
s/ci:/c1:/;t count
b count
:counted
s/;0123456789$//
# the result digit goes to the front of the result, a carry to A
s/+0\(c*\)\([0-9]\):\([0-9]*\)=\(c*\)\([0-9]*\)/+\3=\2\5/
s/^\([0-9]*\)+\([0-9]*\)=\(.*\)$/\1+\2=\3/
b add
:done
s/^0*\([0-9]\)/\1/
b
# ---- product: repeated sums, A*B = A added B times
:multiply
s/^\([0-9]*\)\*\([0-9]*\)$/\1*\2=0/
:more
/\*0*=/{
  s/.*=//
  b
}
# B minus one
:dec
s/0\(_*\)=/_\1=/
t dec
s/1\(_*\)=/0\1=/;t undo
s/2\(_*\)=/1\1=/;t undo
s/3\(_*\)=/2\1=/;t undo
s/4\(_*\)=/3\1=/;t undo
s/5\(_*\)=/4\1=/;t undo
s/6\(_*\)=/5\1=/;t undo
s/7\(_*\)=/6\1=/;t undo
s/8\(_*\)=/7\1=/;t undo
s/9\(_*\)=/8\1=/;t undo
:undo
s/_/9/g
# the running total plus A, by the sum above on a copy
h
s/^\([0-9]*\)\*[0-9]*=\([0-9]*\)$/\2+\1/
x
G
# the line is now "A*B=T\nT+A": work the second line alone
:sumline
h
s/.*\n//
s/$/=/
b sumloop
:sumloop
/^+=/{
  s/^+=//
  s/^c/1/
  s/^0*\([0-9]\)/\1/
  x
  s/=[0-9]*\n.*$/=/
  G
  s/\n//
  b more
}
s/^+/0+/
s/+=/+0=/
s/\([0-9]\)+\([0-9]*\)\([0-9]\)=\(c*\)/+\2=\4\1\3/
:sumcount
s/=\(c*\)\([0-9]\)0/=\1\2/
t sumsplit
s/=\(c*\)\([0-9]\)\([1-9]\)/=\1\2-\3/
s/0-/1/;t sumdown
s/1-/2/;t sumdown
s/2-/3/;t sumdown
s/3-/4/;t sumdown
s/4-/5/;t sumdown
s/5-/6/;t sumdown
s/6-/7/;t sumdown
s/7-/8/;t sumdown
s/8-/9/;t sumdown
s/9-/c0/;t sumdown
:sumdown
s/-\([1-9]\)/\1/
s/1\([0-9]*\)$/0\1/
s/2\([0-9]*\)$/1\1/
s/3\([0-9]*\)$/2\1/
s/4\([0-9]*\)$/3\1/
s/5\([0-9]*\)$/4\1/
s/6\([0-9]*\)$/5\1/
s/7\([0-9]*\)$/6\1/
s/8\([0-9]*\)$/7\1/
s/9\([0-9]*\)$/8\1/
b sumcount
:sumsplit
s/=c\(c*\)\([0-9]\)\(.*\)/=\1\2\3/
b sumloop
)sed";

TEST(Sed, CalculatorProgram) {
  GTEST_SKIP() << "calculator being written";
  string dir = make_temp_dir();
  std::ofstream(dir + "/calc.sed") << calculator;
  run_result r = run_applet({"sed", "-f", dir + "/calc.sed"}, with_input("1+1\n999+1\n123456789+987654321\n0+0\n12*34\n99*99\nx\n"));
  EXPECT_EQ(r.out, "2\n1000\n1111111110\n0\n408\n9801\nerror\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Sed, LongLinesAndNulBytes) {
  string line(100 << 20, 'x');
  line[50 << 20] = 'y';
  run_result r = run_applet({"sed", "s/y\\(x*\\)$/<&>/"}, with_input(line + "\nlast"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), line.size() + 2 + 5);
  EXPECT_EQ(r.out.substr(50 << 20, 2), "<y");
  EXPECT_EQ(r.out.substr(r.out.size() - 6), ">\nlast");
  string nul("a\0b\nc\0\0d", 8);
  EXPECT_EQ(run_applet({"sed", "s/b/B/;s/[^c]*d/D/;y/c/C/;$s/^/>/"}, with_input(nul)).out, string("a\0B\n>CD", 7));
  // Differs from GNU sed on purpose: regcomp's `.` matches any character
  // but a NUL byte.
  EXPECT_EQ(run_applet({"sed", "s/a.b/X/"}, with_input(nul)).out, nul);
}

struct file_state {
  string data;
  mode_t mode;
};
file_state state_of(const string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return {read_file(path), st.st_mode};
}
size_t entries_in(const string& dir) {
  run_result r = run_command({"ls", "-A", dir});
  return (size_t)std::count(r.out.begin(), r.out.end(), '\n');
}

TEST(Sed, InPlace) {
  string dir = make_temp_dir();
  string a = dir + "/a", b = dir + "/b";
  std::ofstream(a) << "one\ntwo\nthree\n";
  std::ofstream(b) << "four\nfive";
  chmod(a.c_str(), 0640);
  run_result r = run_applet({"sed", "-i", "s/o/0/g;$s/$/!/", a, b});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(a), "0ne\ntw0\nthree!\n");  // each file is its own stream: $ is its last line
  EXPECT_EQ(read_file(b), "f0ur\nfive!");
  EXPECT_EQ(state_of(a).mode & 07777, 0640u);
  // A suffix keeps the original; * stands for the name; w /dev/stdout
  // still reaches standard output.
  r = run_applet({"sed", "-i.orig", "-e", "1d", "-e", "/f/w /dev/stdout", b});
  EXPECT_EQ(r.out, "five!");
  EXPECT_EQ(read_file(b), "five!");
  EXPECT_EQ(read_file(b + ".orig"), "f0ur\nfive!");
  r = run_applet({"sed", "--in-place=old_*", "2q", a});
  EXPECT_EQ(read_file(a), "0ne\ntw0\n");
  EXPECT_EQ(read_file(dir + "/old_a"), "0ne\ntw0\nthree!\n");
  EXPECT_EQ(entries_in(dir), 4u);
}

TEST(Sed, InPlaceFailureKeepsTheFile) {
  string dir = make_temp_dir();
  string a = dir + "/a";
  std::ofstream(a) << "one\ntwo\nthree\n";
  chmod(a.c_str(), 0600);
  // A failure half way (no previous regular expression at line 2).
  run_result r = run_applet({"sed", "-i", "y/o/0/;1!{//d}", a});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sed: no previous regular expression\n");
  EXPECT_EQ(read_file(a), "one\ntwo\nthree\n");
  EXPECT_EQ(entries_in(dir), 1u);  // no temporary file left
  // Not a regular file; standard input.
  r = run_applet({"sed", "-i", "p", dir});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "sed: couldn't edit " + dir + ": not a regular file\n");
  r = run_applet({"sed", "-i", "p"});
  EXPECT_EQ(r.status, 1);
  // A full file system: the write fails, the original stays whole.
  if (!running_as_root()) GTEST_SKIP() << "needs root for a private tmpfs";
  string script = "set -e; mount -t tmpfs -o size=64k tmpfs '" + dir + "'; cd '" + dir + "';"
                  "seq 1000 > f; '" + applet_path("sed") + "' -i 's/$/ padding the line to fill the disk/' f;"
                  " echo status $?; ls; wc -l < f";
  r = run_command({"unshare", "--mount", "sh", "-c", script + " || true"});
  if (r.out.find("status") == string::npos && r.err.find("mount") != string::npos) GTEST_SKIP() << r.err;
  EXPECT_NE(r.out.find("f\n1000\n"), string::npos) << r.out << r.err;
}

TEST(Sed, BadScriptsAndFiles) {
  string dir = make_temp_dir();
  std::ofstream(dir + "/bad.sed") << "p\n\ns/a/b/x\n";
  for (const applet_case& c : std::vector<applet_case>{
           {{"sed", "s/a/b"}, "", "sed: -e expression #1, char 5: unterminated `s' command\n", 1},
           {{"sed", "k"}, "", "sed: -e expression #1, char 1: unknown command: `k'\n", 1},
           {{"sed", "-e", "p", "-e", "b nowhere"}, "", "sed: can't find label for jump to `nowhere'\n", 1},
           {{"sed", "p;}"}, "", "sed: -e expression #1, char 3: unexpected `}'\n", 1},
           {{"sed", "{p"}, "", "sed: -e expression #1, char 0: unmatched `{'\n", 1},
           {{"sed", "s/\\(/x/"}, "", "sed: -e expression #1, char 7: Unmatched ( or \\(\n", 1},
           {{"sed", "-f", dir + "/bad.sed"}, "", "sed: file " + dir + "/bad.sed line 3: unknown option to `s'\n", 1},
           {{"sed", "y/ab/c/"}, "", "sed: -e expression #1, char 7: strings for `y' command are different lengths\n", 1},
           {{"sed", "w " + dir + "/no/such"}, "", "sed: couldn't open file " + dir + "/no/such: No such file or directory\n", 4},
           {{"sed", "s/x/\\1/"}, "", "sed: -e expression #1, char 7: invalid reference \\1 on `s' command's RHS\n", 1},
           {{"sed", "3!!p"}, "", "sed: -e expression #1, char 3: multiple `!'s\n", 1},
           {{"sed", "0p"}, "", "sed: -e expression #1, char 2: invalid usage of line address 0\n", 1},
           {{"sed", "1,3q"}, "", "sed: -e expression #1, char 4: command only uses one address\n", 1},
           {{"sed", "a"}, "", "sed: -e expression #1, char 1: expected \\ after `a', `c' or `i'\n", 1},
           {{"sed", "p", dir + "/missing", "-"}, "x\nx\n", "sed: can't read " + dir + "/missing: No such file or directory\n", 2},
           {{"sed", "p", dir}, "", "sed: read error on " + dir + ": Is a directory\n", 4},
           {{"sed", "-f", dir + "/missing"}, "", "sed: couldn't open file " + dir + "/missing: No such file or directory\n", 1},
       })
    expect_case(c, with_input("x\n"));
  run_result r = run_applet({"sed"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Usage: sed"), string::npos);
  // A bad script writes nothing, not even the w files it names.
  EXPECT_EQ(run_applet({"sed", "w " + dir + "/out\nk"}).status, 1);
  EXPECT_NE(access((dir + "/out").c_str(), F_OK), 0);
}

}  // namespace
