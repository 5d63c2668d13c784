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
    {"l;d"}, {"-l", "8", "-n", "l"}, {"$c\\"}, {"-e", "1a\\", "-e", "joined"}, {"s/\\t/T/g"}, {"y/abc/\\n\\t\\\\/"}, {"2{h;d};${G}"}, {"--expression=p", "-n"},
    {"-n", "--regexp-extended", "/a+b?/p"}, {"s/^[[:upper:]]/x/"}, {"/a/,/a/s/$/</"}, {"1,3{/b/d}"}, {"s/b/\\\n/"},
};

// Every case on every input (under an emulator, a spread: table_case_runs).
void expect_table_as_gnu(const std::vector<strings>& cases, bool posix) {
  std::vector<text_input> inputs = text_inputs();
  for (size_t i = 0; i < inputs.size(); i++)
    for (size_t c = 0; c < cases.size(); c++)
      if (table_case_runs(i + c)) expect_same_as_gnu(cases[c], inputs[i].data, posix, inputs[i].label);
}

TEST(Sed, PosixScriptsMatchGnuSed) { expect_table_as_gnu(posix_cases, true); }

TEST(Sed, GnuFormsMatchGnuSed) { expect_table_as_gnu(gnu_cases, false); }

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

// A calculator written in sed (sed_calculator.sed): sums and products of
// whole numbers of any length, by digit arithmetic with branches, loops,
// back-references and a second line of state; the results checked and
// compared with GNU sed's run of the same program.
TEST(Sed, CalculatorProgram) {
  string program = TESSERA_SOURCE_DIR "/tests/applets/sed_calculator.sed";
  string input = "1+1\n999+1\n123456789+987654321\n0+0\n12*34\n99*99\n5*0\n0*7\n123456789*987654321\n"
                 "99999999999999999999+1\n31415926535*27182818284\n7+00012\n1+\nx\n";
  run_result r = run_applet({"sed", "-f", program}, with_input(input));
  EXPECT_EQ(r.out, "2\n1000\n1111111110\n0\n408\n9801\n0\n0\n121932631112635269\n"
                   "100000000000000000000\n853973422224398765940\n19\nerror\nerror\n");
  EXPECT_EQ(r.status, 0) << r.err;
  expect_same_as_gnu({"-f", program}, input, true, "calculator");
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
  string script = "mount -t tmpfs -o size=32k tmpfs '" + dir + "' && cd '" + dir + "' || exit 1;"
                  "seq 1000 > f; " + join_words(emulator_prefix()) + " '" + applet_path("sed") +
                  "' -i 's/$/ padding the line to fill the disk/' f;"
                  " echo status $?; ls; wc -l < f";
  r = run_command({"unshare", "--mount", "sh", "-c", script});
  if (r.out.find("status") == string::npos && r.err.find("mount") != string::npos) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.out, "status 4\nf\n1000\n") << r.err;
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
