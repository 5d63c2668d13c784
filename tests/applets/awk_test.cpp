// awk: programs run against original-awk and gawk --posix on the same
// files (LC_ALL=C), programs of the kind the awk book has (word counts,
// a report, a calculator, a formatter), the cases where this awk differs
// on purpose, and bad programs and bad input.
#include <fstream>
#include <string>
#include <vector>
#include "tests/applets/files_fixture.h"
#include "tests/applets/harness.h"

namespace {

using std::string;

// A folder with the input files the programs read.
string fixture_dir() {
  // The path outlives the call, so the files are written once per process and later calls return
  // the same folder. Programs run with it as their working directory, so one that writes files
  // must put them elsewhere, as the Output test does, or later comparisons would read them.
  static string dir;
  if (!dir.empty()) return dir;
  dir = make_temp_dir();
  // Each stream is a temporary, closed at the end of its statement, so the text is on disk before
  // an awk opens the file. The columns are name, age, city and pay. London appears twice so that
  // sums by city have something to add: 1200.50 + 1500.25 = 2700.75.
  std::ofstream(dir + "/people") << "alice 30 london 1200.50\nbob 25 paris 800\ncarol 35 london 1500.25\n"
                                    "dave 40 berlin 950\neve 28 paris 1100\n";
  // Fields that test what counts as a number: "3.0" equals 3 only when compared as a number, "abc"
  // never is one, and 0x1A, 1e3 and .5 are the doubtful spellings. The second line starts with a
  // blank, which default splitting must skip, so its $1 is 12.
  std::ofstream(dir + "/mixed") << "3.0 10 abc 2\n 12  0x1A 1e3 .5\n";
  // With RS = "" this is two records: the blank lines at the start and end make none, and the run
  // in the middle is one separator. A newline also splits fields then, so NF is 4 and 3, and with
  // FS = ":" the first record has $1 "a b" and $2 "c d".
  std::ofstream(dir + "/para") << "\n\na b\nc d\n\n\n\ne f\ng\n\n";
  // With RS = ";" the records are "a", "b", an empty one and "c\n". The newline is then plain
  // data, and stays in the last record.
  std::ofstream(dir + "/semi") << "a;b;;c\n";
  // There is no newline at the end, so the last record is ended by the end of the file alone.
  std::ofstream(dir + "/digits") << "one1two22three333four";
  // Split at tabs, both lines have three fields: the first keeps "b c" whole, and the second has
  // an empty field at each end.
  std::ofstream(dir + "/tabs") << "a\tb c\td\n\tx\t\n";
  // The nut row ends in a comma, so its third field exists but is empty and counts as 0 in $3 + 0,
  // as the word "qty" in the header does.
  std::ofstream(dir + "/csv") << "id,name,qty\n1,bolt,40\n2,nut,\n3,washer,7\n";
  return dir;
}

// Both are required, since expect_like_peers runs both for every program. The tests that state
// their expected output don't ask for this and run without either.
bool have_peers() { return have_program("original-awk") && have_program("gawk"); }

// Runs the program (argv after "awk") in the fixture folder under this awk
// and both peers; this awk must print what at least one of them prints
// (where they differ, one of them is followed) and end the same way.
void expect_like_peers(const std::vector<string>& args, const string& input = "") {
  // One set of options serves all three runs, so input, folder and locale can't be the cause of a
  // difference.
  run_options opts = with_input(input);
  // This is what lets the arguments, and getline inside the programs, name the files without a
  // path.
  opts.cwd = fixture_dir();
  // The C locale gives byte order to string comparisons and to the sort command that several
  // programs pipe into.
  opts.env = {"LC_ALL=C"};
  std::vector<string> argv = {"awk"};
  argv.insert(argv.end(), args.begin(), args.end());
  run_result ours = run_applet(argv, opts);
  argv[0] = "original-awk";
  run_result onetrue = run_command(argv, opts);
  // Slot 0 becomes the option and the program name goes in front of it: {"original-awk", "-F,", "{
  // print }"} turns into {"gawk", "--posix", "-F,", "{ print }"}. The user's arguments are not
  // touched.
  argv[0] = "--posix";
  argv.insert(argv.begin(), "gawk");
  run_result gawk = run_command(argv, opts);
  string shown = join_words(args);
  // Output and status must match the same peer; output like one and status like the other is a
  // failure. Error text isn't compared, since each awk words its messages its own way.
  bool like_onetrue = ours.out == onetrue.out && ours.status == onetrue.status;
  bool like_gawk = ours.out == gawk.out && ours.status == gawk.status;
  // An expectation, not an assertion, so the caller's loop goes on to its next program. All
  // programs fail at this one line, so the message has to carry the arguments and all three
  // results to show which one it was.
  EXPECT_TRUE(like_onetrue || like_gawk) << shown << "\nours (" << ours.status << "):\n" << ours.out << ours.err
                                         << "\noriginal-awk (" << onetrue.status << "):\n" << onetrue.out
                                         << "\ngawk --posix (" << gawk.status << "):\n" << gawk.out;
}

// Much of this list checks that $0, the fields and NF stay in step. Assigning past the last field
// fills the gap with empty ones and rebuilds $0 with OFS: "a b c" with $7 = "x" has NF 7 and four
// blanks before the x. Assigning $0 splits it again, and setting NF cuts or extends the record.
TEST(Awk, PatternsAndFields) {
  // GTEST_SKIP returns from the function it stands in, so it has to be in each test's body; inside
  // a helper the test would carry on.
  if (!have_peers()) GTEST_SKIP() << "needs original-awk and gawk to compare with";
  // Each entry is what follows "awk" on a command line: options, the program, then files or
  // var=value operands. C++ escapes are resolved first and awk's own after them, so "\\t" here
  // reaches awk as a backslash and a t.
  for (const auto& args : std::vector<std::vector<string>>{
           {"{ print $1, $NF; print NF }", "people"},
           {"$2 > 28", "people"},
           {"/london/,/dave/ { print NR \": \" $0 }", "people"},
           {"NR==1, NR==2", "people"},
           {"!/o/", "people"},
           {"length > 17", "people"},
           {"$1 ~ \"^[ab]\" { print } $1 !~ /e$/ { n++ } END { print n }", "people"},
           {"BEGIN { getline; print \"got\", $0 }", "people"},
           {"END { print NR, $0 }", "people"},
           {"FNR == 1 { print FILENAME, NR, FNR }", "people", "people"},
           {"FNR == 2 { nextfile } { print FILENAME, $1 }", "people", "mixed"},
           {"{ $5 = \"new\"; print; print NF }", "people"},
           {"{ NF = 2; print }", "people"},
           {"{ $3 = \"\"; print; print NF }", "people"},
           {"{ $0 = \"x y z\"; print $2, NF }", "people"},
           {"{ for (i = NF; i > 0; i--) printf \"%s%s\", $i, (i > 1 ? OFS : ORS) }", "people"},
           {"BEGIN { $0 = \"a b c\"; $7 = \"x\"; print; print NF; $2 = \"\"; print }"},
           {"BEGIN { OFS = \"-\"; $0 = \"a b c\"; $1 = $1; print; print $0 }"},
           {"BEGIN { $0 = \"  a   b  \"; print NF, \"[\" $1 \"]\"; $1 = $1; print \"[\" $0 \"]\" }"},
           {"BEGIN { $0 = \"a b c\"; NF = 5; print $0 \"|\"; print NF }"},
           {"BEGIN { $0 = \"1 2 3\"; $2 += 10; print; $(1+1)++; print }"},
           // NF changed by its own value, and a subscript with an effect evaluated once
           {"{ NF += 1; print NF \":\" $0 \"|\"; NF--; NF -= 1; print; i = 0; a[i++] += 5; b[i++]++; print i, a[0], b[1] }", "people"},
           {"BEGIN { FS = \",\" } { print $2 }", "csv"},
           {"-F,", "{ print $2, $3 + 0 }", "csv"},
           {"-F", "t", "{ print $2 \"|\" NF }", "tabs"},
           {"-F", "\\t", "-v", "OFS=:", "{ $1 = $1; print }", "tabs"},
           {"-F", "[ \\t]", "{ print $3 }", "tabs"},
           {"BEGIN { FS = \":\"; $0 = \"a:b:c\"; print $2; FS = \"b\"; print $2; $0 = $0; print $2 }"},
           // a new FS splits the records after the one read
           {"{ FS = \",\"; print $1 }", "csv"},
           {"BEGIN { FS = \"\" } { print $2, NF }", "csv"},
           {"BEGIN { RS = \"\" } { print NR \": \" $1 \"/\" $NF \" NF=\" NF }", "para"},
           {"BEGIN { RS = \"\"; FS = \":\" } { print NR \": \" $1 \"|\" $2 }", "para"},
           {"BEGIN { RS = \";\" } { print NR \": [\" $0 \"]\" }", "semi"},
           {"{ print v, $1 }", "v=1", "people", "v=2", "mixed"},
           {"BEGIN { ARGV[1] = \"mixed\" } { print }", "people"},
           {"BEGIN { ARGV[1] = \"\" } { print }", "mixed", "people"},
       })
    expect_like_peers(args);
  // standard input, when no file is named
  expect_like_peers({"{ print NR, $2 }"}, "a b\nc d\n");
  // Here "-" is an operand that stands for standard input, while the case above has no operand at
  // all.
  expect_like_peers({"{ print $1 }", "-"}, "x y\n");
}

// The point of many cases is when a comparison is numeric. A field that looks like a number
// compares as one, a string constant doesn't: on the first line of "mixed", $1 == 3 is true for
// "3.0", yet ("3.0" == 3) is false. Appending "" forces text, so $2 < $4 "" compares "10" with "2"
// and is true, although 10 is greater than 2.
TEST(Awk, ValuesAndComparisons) {
  if (!have_peers()) GTEST_SKIP() << "needs original-awk and gawk to compare with";
  // Precedence cases have one right value: 2^3^2 groups from the right and is 512, and -2^2 is -4.
  // Random numbers differ between the awks, so that program prints only that the same seed repeats
  // the number, that it lies in [0, 1), and the previous seed, 1, which srand(5) returns.
  for (const auto& args : std::vector<std::vector<string>>{
           {"BEGIN { print 1+2, \"x\" \"y\", 7/2, 2^53, 2^53+1, 0.1+0.2, 1e6, 100000*100000, -0 }"},
           {"BEGIN { print x + 0, x \"\", length(x), (x == 0), (x == \"\") }"},
           {"BEGIN { x = \"3.0\"; y = 3; print (x == y), (\"3.0\" == 3), (\"abc\" < \"abd\"), (2 < 10), (\"2\" < \"10\") }"},
           {"{ print ($1 == 3), ($2 > $4), ($3 > 1), ($2 < $4 \"\"), ($1 < 4) }", "mixed"},
           {"{ print $1 + 0, $2 + 0, $3 + 0, $4 + 0 }", "mixed"},
           {"BEGIN { a = \"10\"; b = 9; print (a > b), (\"10\" > \"9\") }"},
           {"BEGIN { CONVFMT = \"%.2f\"; a = 3.14159; b = a \"\"; print b; OFMT = \"%.3f\"; print a, 17, 1e6, 1e17 }"},
           {"BEGIN { x = 010; print x, 1e3, .5, 5. }"},
           {"BEGIN { print 1/3, 2^31, -3 % 2, 7 % -3, 5.5 % 2 }"},
           {"BEGIN { a = 1; b = 2; print a\" \"b; print a b; print -a, !a, !b-1, 2^3^2, -2^2, 2**3 }"},
           {"BEGIN { i = 5; print i++ + ++i, i--, i, --i }"},
           {"BEGIN { x = \"A\"; y = x++; print x, y; z = \"3x\"; z++; print z }"},
           {"BEGIN { x = 5; x ^= 2; print x; x %= 7; print x; x /= 2; print x; x *= 3; print x; x -= 1; print x }"},
           {"BEGIN { print -\"3\", +\"4x\", !\"\", !\"0\", !0, !\"a\" }"},
           {"BEGIN { print 10 - 2 - 3, 2 * 3 + 4, 2 + 3 * 4, (2 + 3) * 4, 7 - -2, 1 \" \" -1 }"},
           {"BEGIN { print length(\"x\" 1 2), 1 \" \" 2, 1 -1, \"a\" (1 < 2) }"},
           {"BEGIN { print (1 > 2) ? \"y\" : \"n\"; print 1 < 2 }"},
           {"function fact(n) { return n <= 1 ? 1 : n * fact(n - 1) } BEGIN { print fact(20), fact(25) }"},
           {"BEGIN { print 1e300 * 1e300, -1e300 * 1e300 }"},
           {"BEGIN { print sin(0), cos(0), atan2(0, -1), exp(1), log(10), sqrt(2), int(3.9), int(-3.7), int(\"4x\") }"},
           {"BEGIN { srand(1); x = rand(); srand(1); y = rand(); print (x == y), (x >= 0 && x < 1), srand(5) }"},
       })
    expect_like_peers(args);
}

// The order of for (k in a) is each awk's own, so a new program here must not print in that order.
// These sort the output, use an array with one element, or do something where order doesn't
// matter, such as deleting every element.
TEST(Awk, StatementsArraysAndFunctions) {
  if (!have_peers()) GTEST_SKIP() << "needs original-awk and gawk to compare with";
  // Status is compared as well as output, and for BEGIN { exit 1 } END { exit } it is the only
  // thing to compare: END still runs, and its bare exit must keep the 1. Other pairs turn on side
  // effects: testing 3 in a creates nothing, while reading a[3] creates the element, so length(a)
  // is then 1. An array local to a function is new in each call, so loc(5) gives 1.
  for (const auto& args : std::vector<std::vector<string>>{
           {"BEGIN { do { i++ } while (i < 5); print i; for (;;) { if (++j > 3) break }; print j;"
            " while (k < 10) { k++; if (k % 2) continue; s = s k }; print s }"},
           {"BEGIN { if (0)\nprint \"a\"\nelse\nprint \"b\"; if (1) ; else print \"no\"; print \"ok\" }"},
           {"BEGIN {\n  y = \"a\" \\\n      \"b\"\n  print y, 1,\n  2 # comment\n}"},
           {"{ if (NR == 2) exit; print } END { print \"end\", NR }", "people"},
           {"BEGIN { exit 3 } END { print \"end\" }"},
           {"BEGIN { exit 1 } END { exit }"},
           {"{ s[$3] += $4 } END { for (k in s) print k, s[k] | \"sort\"; close(\"sort\"); print \"done\" }", "people"},
           {"BEGIN { x[1,2] = 3; for (k in x) { split(k, p, SUBSEP); print p[1], p[2] }; print ((1,2) in x), ((2,1) in x) }"},
           {"BEGIN { a[\"x\"]; if (\"x\" in a) print \"in\"; if (!(\"y\" in a)) print \"not\"; print length(a) }"},
           {"BEGIN { for (i = 0; i < 10; i++) a[i] = i; for (k in a) delete a[k]; print length(a); a[1]; delete a; print length(a) }"},
           {"BEGIN { if (!(3 in a)) print \"no\"; if (a[3] == \"\") print \"empty\"; print length(a) }"},
           {"function g(a) { a[\"k\"] = 1 } BEGIN { g(arr); print arr[\"k\"] }"},
           {"function f(a) { a[1] = 5 } function g(b) { f(b) } BEGIN { g(arr); print arr[1] }"},
           {"function h(a, b) { b = a * 2; return b } BEGIN { print h(3), b \"|\" }"},
           {"function swap(a, i, j,   t) { t = a[i]; a[i] = a[j]; a[j] = t } BEGIN { x[1] = \"a\"; x[2] = \"b\"; swap(x, 1, 2); print x[1], x[2] }"},
           {"function loc(n,   arr) { arr[n] = n; if (n > 0) loc(n - 1); return length(arr) } BEGIN { print loc(5) }"},
           {"function fib(n) { return n < 2 ? n : fib(n-1) + fib(n-2) } BEGIN { print fib(20) }"},
           {"function r(n) { if (n == 0) return 0; return 1 + r(n-1) } BEGIN { print r(1000) }"},
           {"function f(x) { x = 5 } BEGIN { y = 1; f(y); print y }"},
           {"function n() { next } NR == 2 { n() } { print }", "people"},
           {"BEGIN { \"echo a b c\" | getline; print $2, NF; \"echo x\" | getline v; print v, NR }"},
           {"BEGIN { while ((getline line < \"people\") > 0) n++; print n; close(\"people\"); getline < \"people\"; print $1, NF; print (getline x < \"/nonexistent\") }"},
           {"NR == 2 { getline; print \"after getline:\", $1, NR } NR == 4 { getline v; print \"var:\", v, $1, NR }", "people"},
           {"{ getline x < \"mixed\"; print $1, x }", "people"},
           {"BEGIN { while (\"echo x y\" | getline) n++; print n, $2 }"},
       })
    expect_like_peers(args);
}

TEST(Awk, BuiltinsAndFormats) {
  if (!have_peers()) GTEST_SKIP() << "needs original-awk and gawk to compare with";
  // Replacement text is unescaped three times: by C++, by awk's string and by gsub. "\\\\&x" here
  // is "\\&x" in the program and \&x as a string, which stands for a literal &, so "aaa" becomes
  // "&x&x&x". A separator of one character is taken literally by split, but the same "." given to
  // gsub is a pattern: "a.b.c" becomes five dashes.
  for (const auto& args : std::vector<std::vector<string>>{
           {"BEGIN { printf \"%d %i %o %x %X %u %c %s %e %E %f %g %G %%\\n\", -42.7, 3, 8, 255, 255, 7, \"hello\","
            " \"str\", 1234.5, 0.00012, 3.14159, 0.0001, 1e20 }"},
           {"BEGIN { printf \"%5d|%-5d|%05d|%+d|% d|%.3d|%*d|%-*.*f|\\n\", 42, 42, 42, 42, 42, 7, 6, 9, 10, 2, 3.14159 }"},
           {"BEGIN { printf \"%10s|%-10s|%.2s|%*s|%c%c|%3c|\\n\", \"abc\", \"abc\", \"abcdef\", 5, \"x\", 65, \"\", \"hello\" }"},
           {"BEGIN { printf \"%#o|%#x|%5.1e|%G|%-8.3s|%.0f|%.10g|%*.*s|\\n\", 8, 255, 123456, 0.000001234, \"abcdef\", 2.5, 1/3, -6, 2, \"abc\" }"},
           {"BEGIN { printf \"%d %d %d\\n\", 2147483648, -2147483649, 1e18 }"},
           // %f rounds the binary value to nearest, a tie to even (0.125 is one, 2.675 lies below)
           {"BEGIN { n = split(\"0.125 0.375 -0.125 2.5 3.5 2.675 1.005 -0 1e-300 0.0005 999999999.5 -12.34567 1e9 123456789.987654321\", v);"
            " for (i = 1; i <= n; i++) printf \"%.0f|%.1f|%.2f|%f|%-11.3f|%8.9f|%*.*f|%.f|%F|%010.2f|%+.1f\\n\","
            " v[i], v[i], v[i], v[i], v[i], v[i], 12, 4, v[i], v[i], v[i], v[i], v[i] }"},
           {"BEGIN { printf \"a\" \"b\" \"\\n\"; printf(\"%s-%s\\n\", \"x\", \"y\"); printf \"%s\", \"end\" }"},
           {"BEGIN { s = sprintf(\"%s=%d\", \"x\", 5); print s, length(sprintf(\"%c\", 0)) }"},
           {"BEGIN { print substr(\"hello\", 0), substr(\"hello\", -1, 3), substr(\"hello\", 2), substr(\"hello\", 1.5, 2.3),"
            " substr(\"hello\", 10) \"|\", substr(\"hello\", 2, -1) \"|\", substr(12345, 2, 2) }"},
           {"BEGIN { print index(\"abc\", \"\"), index(\"foobar\", \"bar\"), length(), length(\"\"), length(12345), length(1/4) }"},
           {"BEGIN { print match(\"foobar\", /ob+/), RSTART, RLENGTH; print match(\"aaa\", /b/), RSTART, RLENGTH }"},
           {"BEGIN { n = split(\"a:b:c\", arr, \":\"); print n, arr[3]; n = split(\"a b  c\", w); print n, w[3];"
            " n = split(\"a1b22c\", p, /[0-9]+/); print n, p[3]; n = split(\"\", e); print n, length(e) }"},
           {"BEGIN { s = \"foo.bar.baz\"; n = split(s, p, \".\"); print n, p[2]; m = split(s, q, /\\./); print m, q[3] }"},
           // split by FS: each character when it is "", one character, blanks
           {"BEGIN { FS = \"\"; n = split(\"a b\", c); print n, \"[\" c[2] \"]\"; FS = \",\"; n = split(\"a,b,\", d); print n, \"[\" d[3] \"]\";"
            " FS = \" \"; n = split(\" x  y \", e); print n, e[2] }"},
           {"BEGIN { s = \"aaa\"; print gsub(/a/, \"\\\\&x\", s), s; t = \"hello\"; sub(/l+/, \"[&]\", t); print t;"
            " u = \"abc\"; gsub(//, \"-\", u); print u; v = \"abc\"; gsub(/x*/, \"-\", v); print v; w = \"abc\"; gsub(/b*/, \"-\", w); print w }"},
           {"BEGIN { s = \"aXbXc\"; print gsub(\"X\", \"-\", s), s; t = \"a.b.c\"; gsub(\".\", \"-\", t); print t;"
            " h = \"hello\"; gsub(/l/, \"\\\\\\\\&\", h); print h }"},
           {"{ sub(/o/, \"0\"); print } END { print NR }", "people"},
           {"{ n += gsub(/[aeiou]/, \"\") } END { print n }", "people"},
           {"BEGIN { print toupper(123), tolower(\"MiXeD 123\"), toupper(substr(\"abc\", 2)) }"},
           {"BEGIN { re = \"^a.*e$\"; if (\"alice\" ~ re) print \"yes\"; if (\"bob\" ~ re) print \"no\" }"},
           {"BEGIN { print \"a.b\" ~ \"a\\.b\", \"axb\" ~ \"a\\\\.b\", \"a+b\" ~ /a\\+b/, \"a/b\" ~ /a\\/b/, \"]\" ~ /[]]/,"
            " \"a-b\" ~ /a[x-]b/, \"\\\\\" ~ /[\\\\]/ }"},
           {"BEGIN { print \"ab{2}\" ~ /b{2}/, \"abb\" ~ /b{2}/, \"x\" ~ /[[:alpha:]]/, \"a\\tb\" ~ /a\\tb/, \"AB\" ~ /^(a|A)(b|B)$/ }"},
           {"BEGIN { RS = \"[0-9]+\" } { print NR \": \" $0 }", "digits"},
           {"-v", "x=5", "-v", "y=a\\tb", "BEGIN { print x + 1, y }"},
       })
    expect_like_peers(args);
}

// Mostly about the order in which buffered output appears. A program must close a file before
// reading it back, close a sort before printing what comes after its output, and flush before
// system(), or the child's text could come first.
TEST(Awk, Output) {
  if (!have_peers()) GTEST_SKIP() << "needs original-awk and gawk to compare with";
  // A folder apart from the shared fixtures, spliced into the programs as a full path.
  string out = make_temp_dir();
  // The three awks run one after another on the same files, so a program has to start a file with
  // ">", which empties it on opening. Starting with ">>" would let the second awk see the first
  // one's lines.
  for (const auto& args : std::vector<std::vector<string>>{
           {"{ print > (\"" + out + "/by_\" $3) } END { close(\"" + out + "/by_london\");"
            " while ((getline l < \"" + out + "/by_london\") > 0) print l }", "people"},
           {"BEGIN { f = \"" + out + "/app\"; print \"x\" > f; print \"y\" >> f; close(f); print \"z\" >> f; close(f);"
            " while ((getline l < f) > 0) print l }"},
           {"BEGIN { print 1; fflush(); system(\"echo sys\"); print 2; r = system(\"exit 3\"); print r }"},
           {"BEGIN { print \"b\\na\" | \"sort\"; close(\"sort\"); print \"after\"; cmd = \"cat\"; print \"hi\" | cmd; close(cmd); print \"bye\" }"},
           {"BEGIN { OFS = \"|\"; print \"a\", \"b\"; ORS = \"!\\n\"; print \"c\"; print 1,2 > \"/dev/stdout\" }"},
           {"BEGIN { print close(\"nothing\") }"},
       })
    expect_like_peers(args);
}

// Programs of the kind "The AWK Programming Language" is made of.
TEST(Awk, BookPrograms) {
  // Whole programs, where several features must work together. In the calculator "3 4 5 * -" is 3
  // - 20 = -17, and "1 +" has only one value on the stack, so the + is reported. The stack lives
  // on between records, which is why both error branches set top back to 0.
  if (!have_peers()) GTEST_SKIP() << "needs original-awk and gawk to compare with";
  // The text has capitals, punctuation, an empty line, repeated blanks and a tab. After tolower
  // and the removal of punctuation "the" counts 5 and "dog" 2; words with equal counts are ordered
  // by the second sort key, so the result doesn't depend on the order of the array. The word count
  // sees 5 lines and 32 words.
  string text =
      "Now is the time for all good men\nto come to the aid of their party.\n\n"
      "The quick brown fox jumps over the lazy dog; the dog sleeps.\nA  line   with\tspaces\n";
  // word frequencies, sorted by the pipe
  expect_like_peers({"{ gsub(/[.,:;!?(){}]/, \"\"); for (i = 1; i <= NF; i++) count[tolower($i)]++ }"
                     " END { for (w in count) print count[w], w | \"sort -k1,1nr -k2\" }"},
                    text);
  // wc
  expect_like_peers({"{ nc += length($0) + 1; nw += NF } END { print NR, nw, nc }"}, text);
  // a report: totals per city, with a header and percentages
  expect_like_peers({"{ pay[$3] += $4; total += $4; n[$3]++ }"
                     " END { printf \"%-10s %5s %10s %6s\\n\", \"CITY\", \"N\", \"PAY\", \"%\";"
                     " for (c in pay) printf \"%-10s %5d %10.2f %5.1f%%\\n\", c, n[c], pay[c], 100 * pay[c] / total | \"sort\";"
                     " close(\"sort\"); printf \"%-10s %5d %10.2f\\n\", \"TOTAL\", NR, total }",
                     "people"});
  // a calculator: reverse Polish notation
  expect_like_peers({"{ for (i = 1; i <= NF; i++)"
                     "   if ($i ~ /^[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)$/) stack[++top] = $i;"
                     "   else if ($i ~ /^[-+*\\/^]$/ && top > 1) {"
                     "     if ($i == \"+\") stack[top-1] += stack[top]; else if ($i == \"-\") stack[top-1] -= stack[top];"
                     "     else if ($i == \"*\") stack[top-1] *= stack[top]; else if ($i == \"/\") stack[top-1] /= stack[top];"
                     "     else stack[top-1] ^= stack[top]; top--"
                     "   } else { printf(\"error: cannot evaluate %s\\n\", $i); top = 0; next }"
                     " if (top == 1) printf(\"\\t%.8g\\n\", stack[top--]); else { printf(\"error\\n\"); top = 0 } }"},
                    "1 2 +\n3 4 5 * -\n2 10 ^ 3 /\n1 +\n1.5 .5 *\n");
  // an infix calculator by recursive descent
  expect_like_peers({"function expr(  e) { e = term(); while (tok == \"+\" || tok == \"-\") if (advance() == \"+\") e += term(); else e -= term(); return e }"
                     " function term(  e) { e = factor(); while (tok == \"*\" || tok == \"/\") if (advance() == \"*\") e *= factor(); else e /= factor(); return e }"
                     " function factor(  e) { if (tok ~ /^[0-9]+$/) { e = advance(); return e } if (tok == \"(\") { advance(); e = expr(); advance(); return e } return 0 }"
                     " function advance(  t) { t = tok; tok = f[++i]; return t }"
                     " { n = split($0, f, \" \"); i = 1; tok = f[1]; print expr() }"},
                    "1 + 2 * 3\n( 1 + 2 ) * 3\n10 / 4 - 1\n");
  // a formatter: words filled into lines of at most 30 characters
  expect_like_peers({"/./ { for (i = 1; i <= NF; i++) add($i) } /^$/ { flush(); print \"\" } END { flush() }"
                     " function add(w) { if (length(line) + length(w) > 30) flush(); line = line \" \" w }"
                     " function flush() { if (length(line) > 0) { print substr(line, 2); line = \"\" } }"},
                    text);
}

// Where this awk differs from both peers, or where they differ and it
// follows one of them: the expected output is given.
TEST(Awk, ChosenBehaviour) {
  // Each case holds the arguments, the expected output, the expected error text and the status. No
  // peer is run, so these also check machines without one. A command is closed by the very text
  // that opened it, which is why that text is repeated in full in close().
  for (const applet_case& c : std::vector<applet_case>{
           // close() of a command gives its exit status (gawk --posix and original-awk give 0)
           {{"awk", "BEGIN { print \"x\" | \"cat >/dev/null; exit 5\"; print close(\"cat >/dev/null; exit 5\") }"}, "5\n", "", 0},
           {{"awk", "BEGIN { \"exit 3\" | getline; print close(\"exit 3\"), system(\"exit 4\") }"}, "3 4\n", "", 0},
           // hexadecimal text is no number (as in original-awk; gawk --posix reads 0x1A as 26)
           {{"awk", "BEGIN { x = \"0x1A\"; print x + 0, 0x10 }"}, "0 0\n", "", 0},
           // NaN and infinities print with their sign, as gawk does (a NaN's sign
           // depends on the machine)
           {{"awk", "BEGIN { print -log(0), log(0), substr(log(-1), 2) }"}, "+inf -inf nan\n", "", 0},
           // integral values print whole, however large
           {{"awk", "BEGIN { print 2^70, 1e18 }"}, "1180591620717411303424 1000000000000000000\n", "", 0},
           // an empty separator splits into characters
           {{"awk", "BEGIN { n = split(\"abc\", c, \"\"); print n, c[1], c[3] }"}, "3 a c\n", "", 0},
           // CONVFMT and OFMT: an integer conversion takes the number's integer part;
           // a format that is not one conversion of a number ("%n", "%s") is taken as "%.6g"
           {{"awk", "BEGIN { CONVFMT = \"%d\"; a[3.7] = 1; for (k in a) print k; OFMT = \"%x\"; print 255.5;"
             " OFMT = \"%n\"; print 1.5; OFMT = \"%s %s\"; print 2.5; OFMT = \"%.2f%%\"; print 3.14159 }"},
            "3\nff\n1.5\n2.5\n3.14%\n", "", 0},
       })
    expect_case(c);
  // NUL bytes are data
  expect_case({{"awk", "{ print length($0), NF, $2 }"}, string("4 2 \0b\n", 7), "", 0}, with_input(string("a \0b\n", 5)));
  // awk receives a backslash and a 0, its escape for the NUL byte. The lengths given to string()
  // are needed because a plain C string would end at the NUL. A digit right after \0 in such a
  // literal would become part of the escape.
  expect_case({{"awk", "-F", "\\0", "{ print $2 }"}, "b\n", "", 0}, with_input(string("a\0b\n", 4)));
}

// These runs set no working directory, so the program files are named by their full paths.
TEST(Awk, Options) {
  string dir = make_temp_dir();
  std::ofstream(dir + "/lib.awk") << "function twice(x) { return 2 * x }\n";
  // The function comes from the other file, which shows that both were joined. The third value is
  // what proves -F: twice($1) would be 6 without it too, since the text "3:4" counts as 3.
  std::ofstream(dir + "/main.awk") << "{ print twice($1), v, FS == \":\" }\n";
  // several -f files make one program; -v before BEGIN, -F as FS
  expect_case({{"awk", "-F:", "-v", "v=x", "-f", dir + "/lib.awk", "-f", dir + "/main.awk"}, "6 x 1\n", "", 0},
              with_input("3:4\n"));
  // "--" ends the options: what follows is the program
  expect_case({{"awk", "--", "BEGIN { print \"p\" }"}, "p\n", "", 0});
  // -v's value has its escapes processed; a bad -v is refused
  expect_case({{"awk", "-vx=a\\nb", "BEGIN { print x }"}, "a\nb\n", "", 0});
  // A name can't start with a digit. The message quotes the whole argument, and the status is 2,
  // as for a bad program.
  expect_case({{"awk", "-v", "1x=3", "BEGIN { }"}, "", "awk: -v needs var=value, not '1x=3'\n", 2});
}

// Messages are compared in full, so rewording one in awk means changing it here as well.
TEST(Awk, BadPrograms) {
  // Only the arguments and the message vary: every entry must end with status 2 and print nothing
  // on standard output.
  struct bad {
    std::vector<string> argv;
    string message;
  };
  // A syntax error names the line and the place, then shows the source line behind one added
  // blank, so "  x = 1 +* 2" appears with three. Errors found later give the line alone: "5 % y"
  // stands on the third line of its program and is reported there.
  for (const bad& b : std::vector<bad>{
           {{"awk", "BEGIN {\n  x = 1 +* 2\n}"}, "awk: line 2: syntax error: expected an expression near '*'\n   x = 1 +* 2\n"},
           {{"awk", "BEGIN { print \"abc }"}, "awk: line 1: syntax error: unterminated string near '\"abc }'\n BEGIN { print \"abc }\n"},
           {{"awk", "{ print $1"}, "awk: line 1: syntax error: missing '}' at end of program\n { print $1\n"},
           {{"awk", "BEGIN { f(1) }"}, "awk: line 1: calling undefined function f\n"},
           {{"awk", "function f(a, a) { }"}, "awk: line 1: syntax error: parameter named twice near 'a'\n function f(a, a) { }\n"},
           {{"awk", "BEGIN { x = 1 / 0 }"}, "awk: line 1: division by zero\n"},
           {{"awk", "BEGIN {\n y = 0\n print 5 % y }"}, "awk: line 3: division by zero in %\n"},
           {{"awk", "function r(n) { return r(n + 1) } BEGIN { r(1) }"}, "awk: line 1: function calls nested too deeply (in r)\n"},
           {{"awk", "BEGIN { a = 1; a[1] = 2 }"}, "awk: line 1: can't use a scalar as an array\n"},
           {{"awk", "BEGIN { printf \"%s %s\", 1 }"}, "awk: line 1: not enough arguments for the format \"%s %s\"\n"},
           {{"awk", "BEGIN { x = \"(\"; if (\"a\" ~ x) print }"}, "awk: line 1: bad regular expression /(/: Unmatched ( or \\(\n"},
           {{"awk", "-f", "/nonexistent/prog"}, "awk: can't open /nonexistent/prog: No such file or directory\n"},
       }) {
    run_result r = run_applet(b.argv);
    // The program text, or the missing file's name, is added because every entry fails at the same
    // line.
    EXPECT_EQ(r.err, b.message) << b.argv.back();
    EXPECT_EQ(r.status, 2) << b.argv.back();
    // This matters for the programs that do start: a printf with too few arguments has to fail
    // before writing its first %s.
    EXPECT_EQ(r.out, "");
  }
  // deeply nested expressions are refused, not a stack overflow
  string deep = "BEGIN { x = " + string(5000, '(') + "1" + string(5000, ')') + " }";
  // 5000 open brackets, each an expression inside the one before. Only the phrase is looked for,
  // so the words around it may change.
  run_result r = run_applet({"awk", deep});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("nested too deeply"), string::npos);
  // No brackets this time: additions group from the left, so a sum kept as a tree is as deep as it
  // is long, even though it reads as flat. It needs the same limit.
  string chain = "BEGIN { x = 1";
  // The sum is 40001 characters, well below the 128 KiB that Linux allows for one argument, so the
  // program does reach awk.
  for (int i = 0; i < 20000; i++) chain += "+1";
  r = run_applet({"awk", chain + " }"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("nested too deeply"), string::npos);
  // usage
  EXPECT_EQ(run_applet({"awk"}).status, 1);
  // Wrong usage is status 1, apart from the 2 of a program that fails. The "1" is a valid program,
  // so only the option can be at fault.
  EXPECT_EQ(run_applet({"awk", "-x", "1"}).status, 1);
}

TEST(Awk, BadInput) {
  // getline from a missing file is -1; a missing operand is reported and the rest read
  expect_case({{"awk", "BEGIN { print (getline line < \"/nonexistent\") }"}, "-1\n", "", 0});
  // The record from "-" is printed although the status is 2: the missing file is remembered for
  // the end and doesn't stop the run.
  expect_case({{"awk", "{ print }", "/nonexistent", "-"}, "x\n", "awk: can't open file /nonexistent: No such file or directory\n", 2},
              with_input("x\n"));
  // binary input: every byte passes through
  string bytes;
  // All 256 values, then the same again, so that NUL also follows byte 255. The newline at value
  // 10 occurs twice and makes this three records.
  for (int i = 0; i < 256; i++) bytes += (char)i;
  bytes += bytes;
  // The input doesn't end in a newline, so print adds the one at the end of the expected output.
  expect_case({{"awk", "{ print }"}, bytes + "\n", "", 0}, with_input(bytes));
  // a long line (64 MiB) is one record
  // (the awk of a shell's pipeline runs under the emulator of a cross build)
  string awk = join_words(emulator_prefix()) + " " + applet_path("awk");
  // In sh -c the word after the script is $0, here the command for awk. It is left unquoted so
  // that an emulator and its arguments split into words, and the leading blank of an empty prefix
  // vanishes; none of the words may therefore contain a blank. The input has no newline, so the
  // end of the input closes the record, 64 * 1024 * 1024 = 67108864 characters long.
  expect_case({{"sh", "-c", "head -c 67108864 /dev/zero | tr '\\0' x | $0 '{ print length($0), NF }'", awk},
               "67108864 1\n", "", 0});
  // a command that stops reading: a clear message and status 2
  run_result r = run_applet({"awk", "BEGIN { for (i = 0; i < 1000000; i++) print \"x\" | \"head -1\" }"});
  // head leaves after one line. A million lines are about 2 MB, far more than a pipe holds by
  // default, so a write is bound to fail before the loop ends.
  EXPECT_EQ(r.out, "x\n");
  // This text can only appear if the failed write comes back as an error, so SIGPIPE must not end
  // awk while it writes to a command.
  EXPECT_EQ(r.err, "awk: line 1: write to \"head -1\" failed: Broken pipe\n");
  EXPECT_EQ(r.status, 2);
  // a reader of standard output that stops: ended by SIGPIPE, as other tools are
  r = run_command({"bash", "-c", "$0 'BEGIN { while (1) print \"x\" }' | head -1; echo \"${PIPESTATUS[0]}\"", awk});
  // 141 is 128 + 13, the shell's status for a process ended by SIGPIPE. PIPESTATUS belongs to
  // bash, hence bash here and not sh; the endless loop means that nothing but the signal can end
  // this awk.
  EXPECT_EQ(r.out, "x\n141\n");
  // a file that cannot be written
  r = run_applet({"awk", "BEGIN { print \"x\" > \"/nonexistent/f\" }"});
  // The folder is missing, so opening fails for root too, which a test based on permissions would
  // not.
  EXPECT_EQ(r.err, "awk: line 1: can't redirect to \"/nonexistent/f\": No such file or directory\n");
  EXPECT_EQ(r.status, 2);
}

}  // namespace
