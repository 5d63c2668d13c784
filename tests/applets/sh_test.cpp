// sh and ash: tables of scripts run with `sh -c` (see sh_fixture.h).
#include "tests/applets/sh_fixture.h"

// the grammar and every syntax message
TEST(Sh, Syntax) {
  // Each row holds a script, its expected standard output, standard error and exit status, and a
  // flag. Every row that expects a syntax error also expects no output and status 2, since a line
  // is parsed whole before any of it runs: `{ echo a; }; }` does not even print a. The redir error
  // is found only on running, so that script goes on, prints 1 and ends with 0. Escapes are read
  // twice, first by C++ and then by sh: \\\n in a row reaches the shell as a backslash and a
  // newline, which is how `echo a\\\nb` gives ab.
  run_cases({
      // Found by the fuzzer: "<<" at the very end, a descriptor number
      // too large for one.
      {"cat <<", "", "sh: syntax error: unexpected end of file\n", 2, false},
      {"echo x 2>&099999999999999; echo $?", "1\n", "sh: redir error\n", 0, false},
      {"if; then echo; fi",
       "", "sh: syntax error: unexpected \";\"\n", 2, false},
      {"if true; then echo a; fi fi",
       "", "sh: syntax error: unexpected \"fi\"\n", 2, false},
      {"if true; echo a; fi",
       "", "sh: syntax error: unexpected \"fi\" (expecting \"then\")\n", 2, false},
      {"for 1 in a; do :; done",
       "", "sh: syntax error: bad for loop variable\n", 2, false},
      {"for \"x\" in a; do :; done",
       "", "sh: syntax error: bad for loop variable\n", 2, false},
      {"break() { :; }",
       "", "sh: syntax error: bad function name\n", 2, false},
      {"f() { :; }; echo() { :; }; echo no; f && printf 'fn\\n'",
       "fn\n", "", 0, false},
      {"echo \"unterminated",
       "", "sh: syntax error: unterminated quoted string\n", 2, false},
      {"echo 'unterminated",
       "", "sh: syntax error: unterminated quoted string\n", 2, false},
      {"echo ${x",
       "", "sh: syntax error: missing '}'\n", 2, false},
      {"echo ${x!}",
       "", "sh: syntax error: bad substitution\n", 2, false},
      {"echo ${x;}",
       "", "sh: syntax error: bad substitution\n", 2, false},
      {"echo $(echo a",
       "", "sh: syntax error: unexpected end of file (expecting \")\")\n", 2, false},
      {"echo `echo a",
       "", "sh: syntax error: EOF in backquote substitution\n", 2, false},
      {"cat <<$x\na\n$x",
       "", "sh: syntax error: illegal eof marker for << redirection\n", 2, false},
      {"echo a )",
       "", "sh: syntax error: unexpected \")\"\n", 2, false},
      {"( echo a",
       "", "sh: syntax error: unexpected end of file (expecting \")\")\n", 2, false},
      {"{ echo a; }; }",
       "", "sh: syntax error: unexpected \"}\"\n", 2, false},
      {"case a in b) ;; esac esac",
       "", "sh: syntax error: unexpected \"esac\"\n", 2, false},
      {"case a in b echo",
       "", "sh: syntax error: unexpected word (expecting \")\")\n", 2, false},
      {"echo a; ;",
       "", "sh: syntax error: unexpected \";\"\n", 2, false},
      {"while :; do",
       "", "sh: syntax error: unexpected end of file\n", 2, false},
      {"x=1 y=2 echo $x c=3",
       "c=3\n", "", 0, true},
      {"echo $( (echo sub) )",
       "sub\n", "", 0, true},
      {"printf '%s\\n' \"2\">x 1234567890>>x 2>/dev/null; cat x; rm x",
       "2\n1234567890\n", "", 0, false},
      {"[[ -n a && -n b ]] && echo yes",
       "yes\n", "", 0, false},
      {"[[ -n a && -z b ]] || echo no",
       "no\n", "", 0, false},
      {"echo a;# comment\necho b # more",
       "a\nb\n", "", 0, true},
      {"echo a\\\nb",
       "ab\n", "", 0, true},
      // A backslash and a newline join lines everywhere: inside operators,
      // keywords, substitutions and the names and operators of ${...}.
      {"true &\\\n& echo and; false |\\\n| echo or; echo p |\\\n cat; case x in x) echo c ;\\\n; esac\n"
       "echo a >\\\n| f; echo b >\\\n> f; cat <\\\n> f; cat <\\\n<\\\n-E\n\there\n\tE\n"
       "ca\\\nse a in a) echo case;; es\\\nac; i\\\nf true; th\\\nen echo if; f\\\ni",
       "and\nor\np\nc\na\nb\nhere\ncase\nif\n", "", 0, true},
      {"x=val; echo $(ec\\\nho sub) $\\\n(echo s2) ${x\\\n} ${\\\nx} $\\\n{x} ${x%\\\nl} ${x:\\\n-d} \"${x\\\n}\" `echo b\\\nq`; "
       "xy=2; echo $x\\\ny \"a\\\nb\"; f(\\\n)\\\n{ echo fn; }; f",
       "sub s2 val val val va val val bq\n2 ab\nfn\n", "", 0, true},
      {"echo $'a\\tb\\x41\\101\\'q' $'\\z'",
       "a\tbAA'q \\z\n", "", 0, false},
      {"f()\n{\necho multi\n}\nf",
       "multi\n", "", 0, true},
      {"if true\nthen\necho 1\nelif false\nthen echo 2\nelse\necho 3\nfi",
       "1\n", "", 0, true},
      {"case x in\n(x) echo paren;;\nesac",
       "paren\n", "", 0, true},
      {"case abc in\n*b*) echo b\nesac",
       "b\n", "", 0, true},
      {"for i in 1 2\ndo\necho $i\ndone",
       "1\n2\n", "", 0, true},
      {"for i\ndo echo $i; done",
       "", "", 0, true},
      {"! true; echo $?; ! false; echo $?",
       "1\n0\n", "", 0, true},
      {"true |\nfalse; echo $?",
       "1\n", "", 0, true},
      {"true &&\n\necho and",
       "and\n", "", 0, true},
  });
}

// parameters, quoting, field splitting, substitutions
TEST(Sh, Expand) {
  // Rows about splitting print $# or brackets, because echo alone hides where a field ends. Some
  // results to check by hand: 5000 digits, a space and 5000 digits give 10001, the last newline
  // being dropped; ${u=1} inside $(...) sets u in the subshell only, so the shell then prints [].
  // With ten parameters a to j, $10 is $1 followed by 0, so a0, while ${10} is j. Replacing aa by
  // b throughout aaa gives ba, as matching goes on after the replaced part. "${*#a}" trims each
  // parameter first and joins afterwards, with the first character of IFS.
  run_cases({
      // Substitutions the shell runs itself (echo, true, false, : with
      // quiet words), beside ones it forks for: trailing newlines, fields,
      // globs, nesting, output longer than a pipe holds, an assignment
      // that stays in the subshell, a function in the way, a here-document
      // and a closed standard output.
      {"c=\"a  b\"; x=$(echo $c); echo \"[$x] [$(echo \"$c\")]\"; y=`true`; echo \"[$y] $?\"; z=$(false); echo $?\n"
       "echo \"$(echo -n \"$c\")|$(echo \"1\n"
       "\n"
       "\")|\"; set -- pre$(echo a b)post \"x$(echo)y\"; echo $# \"$@\"\n"
       "touch a1 a2; echo $(echo a*) \"$(echo a*)\"; echo $(echo $(echo nested) $(: ))\n"
       "long=$(printf '%05000d' 0); x=$(echo $long $long); echo ${#x}\n"
       "x=$(echo ${u=1}); echo \"[$u]\"; echo() { printf 'f%s\\n' \"$1\"; }; x=$(echo a); unset -f echo; echo \"$x\"\n"
       "cat <<E\n"
       "$(echo hi) there\n"
       "E\n"
       "exec 3>&1 >&-; x=$(echo out); echo \"$x\" >&3",
       "[a b] [a  b]\n"
       "[] 0\n"
       "1\n"
       "a  b|1|\n"
       "3 prea bpost xy\n"
       "a1 a2 a1 a2\n"
       "nested\n"
       "10001\n"
       "[]\n"
       "fa\n"
       "hi there\n"
       "out\n"
       "",
       "", 0, true},
      {"set -x; x=$(echo a)", "", "+ echo a\n+ x=a\n", 0, true},
      // Pathname expansion.
      {"mkdir -p g/sub && cd g && touch a1 a2 b1 .h sub/x && echo a* && echo *1 && echo .* && echo [ab]1 [!a]1 && "
       "echo \"a*\" a\\* ?2 && echo nomatch* && echo */ && echo */x ../g/a1 && x='*1'; echo $x \"$x\"",
       "a1 a2\na1 b1\n. .. .h\na1 b1 b1\na* a* a2\nnomatch*\nsub/\nsub/x ../g/a1\na1 b1 *1\n", "", 0, true},
      {"touch '[x' 'a]'; echo [* *]; echo [x", "[x a]\n[x\n", "", 0, true},
      {"set -- \"a b\" c; for i in \"$@\"; do echo $i; done",
       "a b\nc\n", "", 0, true},
      {"set --; for i in \"$@\"; do echo x; done; printf \"[%s]\" \"$*\"; echo",
       "[]\n", "", 0, true},
      {"IFS=:; x=a::b; set -- $x; echo $# \"$1\" \"$2\" \"$3\"",
       "3 a  b\n", "", 0, true},
      {"IFS=' :'; x='a : b'; set -- $x; echo $# $1 $2",
       "2 a b\n", "", 0, true},
      {"x=''; set -- $x; echo $#; set -- \"$x\"; echo $#",
       "0\n1\n", "", 0, true},
      {"set -- ${x:-a b}; echo $#; set -- \"${x:-a b}\"; echo $#",
       "2\n1\n", "", 0, true},
      {"x=abcabc; echo ${x#*b} ${x##*b} ${x%b*} ${x%%b*} ${x/b/X} ${x//b/X} ${x:2:3}",
       "cabc c abca a aXcabc aXcaXc cab\n", "", 0, false},
      {"x=abcabc; echo ${x:2:-1}",
       "", "sh: Illegal number: -1\n", 2, false},
      {"x=hello; echo ${x:1} ${x:1:2} ${x:10}.",
       "ello el .\n", "", 0, false},
      {"x=a/b/c; echo ${x/\\//-} \"${x//\\//-}\" ${x/b}",
       "a-b/c a-b-c a//c\n", "", 0, false},
      {"x=hello; y=l; echo ${x//$y/L} \"${x/\"l\"/-}\"",
       "heLLo he-lo\n", "", 0, false},
      // Patterns of one length and of any length; the longest match at each place.
      {"x=a/b/c.d/e; echo \"${x//[\\/.]/-}\" \"${x//?/x}\" \"${x//[!a]/}\" \"${x//[[:alpha:]]/Z}\" \"${x//b*d/X}\" "
       "\"${x//*/y}\" \"${x//z/q}\" \"${x//c.d/CD}\"; y=aaa; echo ${y//aa/b} ${y/a/} \"${y//[]]/x}\"; z='[x]'; echo ${z//[]]/R}; "
       "y=xaxbxaxxbz; echo ${y//a*b/-} ${y//a*x/-} ${y/x*/-}",
       "a-b-c-d-e xxxxxxxxx a Z/Z/Z.Z/Z a/X/e y a/b/c.d/e a/b/CD/e\nba aa aaa\n[xR\nx-z x-bz -\n", "", 0, false},
      // A name longer than any buffer.
      {": ${" + std::string(300, 'v') + "=value}; echo ${" + std::string(300, 'v') + "=other}",
       "value\n", "", 0, true},
      {"set -- a b c; echo ${#} ${#1} $#",
       "3 1 3\n", "", 0, true},
      {"x=abc; echo ${#x}; unset x; echo ${#x}",
       "3\n0\n", "", 0, true},
      {"echo $(printf 'a\\n\\n\\n')x",
       "ax\n", "", 0, true},
      {"x=file.tar.gz; echo ${x%.*} ${x%%.*} ${x#*.} ${x##*.}",
       "file.tar file tar.gz gz\n", "", 0, true},
      {"x=hello; echo \"${x#\"h\"}\" \"${x%\"*\"}\" ${x%\"l\"*}",
       "ello hello hel\n", "", 0, true},
      {"echo ${u-a} ${u:-b} ${u+c}. ; u=; echo ${u-a}. ${u:-b} ${u+c} ${u:+d}.",
       "a b .\n. b c .\n", "", 0, true},
      {"echo ${u=set} $u; echo ${v:=x y}; echo \"$v\"",
       "set set\nx y\nx y\n", "", 0, true},
      {"readonly r; echo ${r=1}",
       "", "sh: r: is read only\n", 2, false},
      {"echo ${1=x}",
       "", "sh: 1: bad variable name\n", 2, false},
      {"unset y; echo ${y?oops}",
       "", "sh: y: oops\n", 2, false},
      {"unset y; echo ${y:?}",
       "", "sh: y: parameter not set or null\n", 2, false},
      {"y=; echo ${y?}",
       "\n", "", 0, false},
      {"set -u; echo $undefined_var; echo after",
       "", "sh: undefined_var: parameter not set\n", 2, false},
      {"set -u; echo ${undefined_var-ok} \"$@\" $# $*",
       "ok 0\n", "", 0, true},
      {"echo $10 ${1}0; set -- a b c d e f g h i j; echo $10 ${10} $1${0+x}",
       "0 0\na0 j ax\n", "", 0, true},
      // ${#...}: # alone, the length of a special parameter, or an
      // operator on $#.
      {"set -- a b c; echo ${#} ${##} ${#-} ${#?} \"${##3}\" ${#-y} ${#?x} ${#:-5} ${#+z} ${#%3}.",
       "3 1 0 1  3 3 3 z .\n", "", 0, true},
      // Quoted parts of a pattern are literal, also in the operand of a
      // trim inside double quotes, which reads as unquoted text there.
      {"s='***'; echo \"${s##'*'}\" \"${s#\"*\"}\" \"${s%\\*}\" ${s#'*'}; p='*'; x='a*b'; echo \"${x%\"$p\"}\" \"${x#*\"$p\"}\" \"${x#$p}\"",
       "** ** ** **\na*b b a*b\n", "", 0, true},
      {"x=abc; printf '[%s]' \"${x#'a'}\" \"${x#\\a}\" \"${x#\"a\"}\"; x='a\\bc'; printf '[%s]' \"${x#a\\\\}\" ${x#a\\\\} \"${x#'a\\'}\" \"${x%\\\\bc}\"; echo",
       "[bc][bc][bc][bc][bc][bc][a]\n", "", 0, true},
      {"x=abc; printf '[%s]' \"${x/'b'/X}\" \"${x/\\b/'Y'}\"; x='a*c'; printf '[%s]' \"${x/'*'/X}\" \"${x/*/X}\"; echo",
       "[aXc][aYc][aXc][X]\n", "", 0, false},
      // Backslashes that come out of an expansion in a pattern match
      // themselves (dash takes one for an escape, but for a last one).
      {"x='a\\b'; p='\\'; printf '[%s]' \"${x#*$p}\" ${x#*$p} \"${x#*\"$p\"}\"; p='a\\'; printf '[%s]' \"${x#$p}\"; echo",
       "[b][b][b][b]\n", "", 0, true},
      {"x='abc'; p='a\\b'; printf '[%s]' ${x#$p}; p='a\\b'; case 'ab' in $p) echo escape;; esac; case 'a\\b' in $p) echo itself;; esac",
       "[abc]itself\n", "", 0, false},
      {"p='[ab]'; case a in $p) echo m1;; esac; case a in \"$p\") echo m2;; esac; case '[ab]' in \"$p\") echo m3;; esac; "
       "q='?'; case x? in x\"$q\") echo m4;; esac; case xy in x\"$q\") echo m5;; esac",
       "m1\nm3\nm4\n", "", 0, true},
      // Operands other than patterns keep the quoting outside: a backslash
      // stays inside double quotes but before a special character or the }.
      {"a=1; printf '[%s]' ${a+\"b\\c\"} \"${a+b\\c}\" ${a+b\\c} \"${a+'b\\c'}\"; echo; "
       "printf '[%s]' ${u-\\x} \"${u-\\x}\" \"${u-\\$x}\" \"${u-\\\"x}\" \"${u-\\}}\" ${u-\\}} \"${u-a\\ b}\" ${u-a\\ b} ${u-'a b'}; echo",
       "[b\\c][b\\c][bc]['b\\c']\n[x][\\x][$x][\"x][}][}][a\\ b][a b][a b]\n", "", 0, true},
      {"echo ${u-a\nb} \"${u-c\nd}\" ${u-\"e\nf\"}",
       "a b c\nd e\nf\n", "", 0, true},
      // The operator forms of $@ keep every parameter; trim and replace
      // work on each.
      {"set -- ab ac \"x y\"; printf '[%s]' \"${@:-w}\" \"${@-w}\" ${@-w} \"${@:+v}\" \"${@=z}\" \"${@?no}\"; echo; "
       "for f in \"${@:-.}\"; do echo \"<$f>\"; done; set --; for f in \"${@:-.}\"; do echo \"<$f>\"; done",
       "[ab][ac][x y][ab][ac][x y][ab][ac][x][y][v][ab][ac][x y][ab][ac][x y]\n<ab>\n<ac>\n<x y>\n<.>\n", "", 0, true},
      {"set -- ab ac \"x y\"; printf '[%s]' \"${@#a}\" ${@#a} \"${*#a}\" \"${@%c}\" \"${@/a/Q}\"; IFS=:; printf '[%s]' \"${*#a}\"; echo",
       "[b][c][x y][b][c][x][y][b c x y][ab][a][x y][Qb][Qc][x y][b:c:x y]\n", "", 0, false},
      {"set -- \"a b\" c; printf '[%s]' ${1+\"$@\"} \"${1+\"$@\"}\" ${foo:-\"$@\"} x${foo:-\"$@\"}y; set --; printf '<%s>' ${1+\"$@\"}; "
       "f() { echo $#; }; f \"${@#a}\"; f \"${@-}\"; f \"$@\"; f \"$@\"\"\"",
       "[a b][c][a b][c][a b][c][xa b][cy]<>1\n1\n0\n1\n", "", 0, false},
      // In a pattern $* and $@ join their parameters with a space.
      {"set -- a b; x='a b c'; printf '[%s]' ${x#$*} \"${x#$*}\" \"${x#\"$*\"}\" ${x#$@} \"${x#\"$@\"}\" ${x%\"$2\"*}; echo",
       "[c][ c][ c][c][ c][a]\n", "", 0, true},
      // $* and $@ unquoted: each parameter is split on its own and empty
      // fields go, with IFS unset, empty, white or not.
      {"IFS=:; set -- 'a b' c:d '' e; printf '[%s]' $* \"$*\" $@ \"$@\"; echo; set -- a:; printf '[%s]' $*; echo",
       "[a b][c][d][e][a b:c:d::e][a b][c][d][e][a b][c:d][][e]\n[a]\n", "", 0, true},
      {"unset IFS; set -- 'a b' c ''; printf '[%s]' $* \"$*\" $@; IFS=; printf '[%s]' $* \"$*\" $@ \"$@\"; echo",
       "[a][b][c][a b c ][a][b][c][a b][c][a bc][a b][c][a b][c][]\n", "", 0, true},
      {"IFS=x; set -- '' ''; printf '<%s>' $* \"$*\" $@ \"$@\"; set -- ax ''; printf '<%s>' $*; echo",
       "<x><><><a>\n", "", 0, true},
      // A tilde's directory is neither split nor matched nor expanded again.
      {"HOME='/h o'; printf '[%s]' ~ ${x-~} \"${x-~}\" ${x:-~/a}; HOME='a:b'; IFS=:; printf '[%s]' ~ ~/x; "
       "HOME='/h*'; printf '[%s]' ~ ~/x; HOME='$x'; x=1; printf '[%s]' ~; echo",
       "[/h o][/h o][~][/h o/a][a:b][a:b/x][/h*][/h*/x][$x]\n", "", 0, true},
      {"HOME=/h; x=/h/a; printf '[%s]' \"${x#~}\" ${x#~} \"${x#\"~\"}\"; case /h/x in ~/*) echo tilde;; esac; case /h in \"~\") echo q;; ~) echo t;; esac",
       "[/a][/a][/h/a]tilde\nt\n", "", 0, true},
      {"a=~/x:~/y; echo $a | sed \"s|$HOME|H|g\"; echo a=~ | sed \"s|$HOME|H|\"; echo \"~\" '~'",
       "H/x:H/y\na=~\n~ ~\n", "", 0, true},
      {"HOME=/home/me; echo ~ ~/x \"~\" \\~",
       "/home/me /home/me/x ~ ~\n", "", 0, true},
      {"a=1 b=$a; echo \"[$b]\"; c=2 d=$c env | grep '^d='",
       "[1]\nd=2\n", "", 0, true},
      {"v='$HOME'; echo \"$v\"; x=\"a   b\"; echo $x \"$x\"",
       "$HOME\na b a   b\n", "", 0, true},
      {"x=\"  lead trail  \"; echo \"[$x]\" [$x]",
       "[  lead trail  ] [ lead trail ]\n", "", 0, true},
      {"x='*'; echo \"$x\"; set -f; echo $x",
       "*\n*\n", "", 0, true},
      {"echo \"$(echo \"a  b\")\" $(echo \"a  b\") `echo c` \"`echo \"d  e\"`\"",
       "a  b a b c d  e\n", "", 0, true},
      {"echo `echo a\\`echo b\\`c`",
       "abc\n", "", 0, true},
      {"echo $(echo $(echo deep)) $( case a in a) echo in;; esac )",
       "deep in\n", "", 0, true},
      {"$(exit 3); echo $?; x=$(exit 4); echo $?",
       "3\n4\n", "", 0, true},
      {"set a b; echo \"$@x\" \"x$@\"; IFS=,; echo \"$*\"; unset IFS; echo \"$*\"",
       "a bx xa b\na,b\na b\n", "", 0, true},
      {"set -- \"\" \"\"; f() { echo $#; }; f \"$@\"; f $@; f \"$*\"",
       "2\n0\n1\n", "", 0, true},
      {"set -- a \"b c\"; IFS=; printf \"[%s]\" $@; printf \"[%s]\" $*; echo",
       "[a][b c][a][b c]\n", "", 0, true},
      {"echo \"a\\\\b\" \"e\\$f\" \"\\g\" '\\h' \\\\i",
       "a\\b e$f \\g \\h \\i\n", "", 0, false},
      {"echo 'it''s' \"a\"'b'c \\$x \\\"y\\\"",
       "its abc $x \"y\"\n", "", 0, true},
      {"x=5; echo \"${x}\" ${x:+set} ${y:+set}.",
       "5 set .\n", "", 0, true},
      {"echo $- | grep -q f && echo no; set -f; echo $- | grep -q f && echo has-f",
       "has-f\n", "", 0, true},
      {"true & p=$!; wait; [ \"$p\" = \"$!\" ] && echo bang; echo $$ | grep -q \"^[0-9]*$\" && echo pid",
       "bang\npid\n", "", 0, true},
      {"x=$(echo $$); [ \"$x\" = \"$$\" ] && echo same; (echo $$) | { read p; [ \"$p\" = \"$$\" ] && echo sub; }",
       "same\nsub\n", "", 0, true},
  });
}

// A here-document's delimiter may be of any length; body lines that
// start like it, or hold it and more, are body.
TEST(Sh, LongHeredocDelimiter) {
  // The lengths hang together: the delimiter is 300 letters, so the body line of 299 is one letter
  // short of ending the document, and the quoted delimiter is the first 200 letters, for which a
  // body line of 150 is a prefix. Changing 300 means changing 299 too, or the near miss is no
  // longer near. The single quotes belong to the shell's text, not to the delimiter's length; they
  // make the body literal.
  std::string d(300, 'E'), quoted = "'" + d.substr(0, 200) + "'";
  // In the first row the body is expanded, so the line that starts with the whole delimiter and
  // goes on with x ends in 2, and only the exact line after it closes the document. In the second,
  // <<- strips the leading tab before the line is compared, so a tab and 200 letters do close it,
  // while $x stays as written. The third never meets its delimiter: the end of the script closes
  // the document without an error, and the output ends without a newline because the script does.
  run_cases({
      {"cat <<" + d + "\n" + d.substr(0, 299) + "\n" + d + "x $((1 + 1))\n" + d + "\necho after",
       d.substr(0, 299) + "\n" + d + "x 2\nafter\n", "", 0, true},
      {"cat <<-" + quoted + "\n\t" + d.substr(0, 150) + "$x\n\t" + d.substr(0, 200) + "\n",
       d.substr(0, 150) + "$x\n", "", 0, true},
      {"cat <<" + d + "\nno end\n" + d.substr(0, 299), "no end\n" + d.substr(0, 299), "", 0, true},
  });
}

// redirections and here-documents
TEST(Sh, Redir) {
  // Redirections apply from left to right: in `2>&1 >/dev/null` descriptor 2 copies the old
  // standard output first, so b is still seen, and of `<<A <<B` the later one wins. For exec a
  // failed redirection ends the script with 2; for other commands it gives 1 and the script goes
  // on. Lengths come from joined lines: 700 and 600 digits make 1300, and 600 digits and more make
  // 604. The set -C and `exec 3<f` rows need a directory without an f, though earlier rows leave
  // one, so rows must not share files. One row expects HOME to be /root.
  run_cases({
      // read takes its own here-document in blocks and others a byte at a
      // time: a group or a function reading twice gets both lines, a line
      // longer than a block is joined to the next by a backslash.
      {"read a <<E\nl1\nl2\nE\necho $a; { read x; read y; } <<E\n1\n2\nE\necho $x$y\n"
       "f() { read p; read q; echo $p$q; }; f <<E\np\nq\nE\n"
       "long=$(printf '%0600d' 0); read v rest <<E\n${long}\\\nmore word\nE\necho ${#v} $rest",
       "l1\n12\npq\n604 word\n", "", 0, false},
      {"read -u 3 w 3<<E 0</dev/null\nthree\nE\necho $w", "three\n", "", 0, false},
      // From a regular file read takes blocks and leaves the offset just
      // after its line, for the next command: also after a line longer
      // than a block, a line joined by a backslash across blocks, a last
      // line without a newline, and from a descriptor of -u.
      {"printf 'a b\\nsecond\\nthird\\n' > f; { read x; cat; } < f; { read x y; read z; echo \"$x|$y|$z\"; cat; } < f; "
       "exec 3< f; read l <&3; echo $l; cat <&3; exec 3<&-; "
       "printf '%0700d\\\\\\n%0600d\\nrest\\nlast' 1 2 > g; { read v; read w; echo ${#v} ${#w}; cat; } < g; echo; "
       "while read r; do echo \"[$r]\"; done < g | tail -n 1",
       "second\nthird\na|b|second\nthird\na b\nsecond\nthird\n1300 4\nlast\n[rest]\n", "", 0, true},
      {"printf 'one\\ntwo\\n' > f; exec 3< f; read -u 3 l; echo $l; cat <&3", "one\ntwo\n", "", 0, false},
      // A redirection that fails after others were applied undoes them.
      {"echo hi >f 2>/nonexistent/x; echo \"after $?\"; cat f; { echo in; } >g 2>/nonexistent/y; echo \"after $?\"; cat g",
       "after 1\nafter 1\n", "sh: can't create /nonexistent/x: nonexistent directory\nsh: can't create /nonexistent/y: nonexistent directory\n", 0, false},
      {"echo a > f; cat < f; echo b >> f; cat f; rm f",
       "a\na\nb\n", "", 0, true},
      {"exec 7>&-; echo hi >&7",
       "", "sh: 7: Bad file descriptor\n", 1, false},
      {"exec 3>&1; echo three >&3",
       "three\n", "", 0, true},
      {"exec 3>f; echo x >&3; exec 3>&-; cat f; echo y >&3; rm f",
       "x\n", "sh: 3: Bad file descriptor\n", 0, false},
      {"{ echo a; echo b >&2; } 2>&1 >/dev/null",
       "b\n", "", 0, true},
      {"x=-; echo hi >&$x; cat ./-; rm ./-",
       "hi\n", "", 0, false},
      {"echo a 2>&1 | cat; ls /nonexistent_q 2>/dev/null || echo failed",
       "a\nfailed\n", "", 0, true},
      {"cat < /nonexistent_q; echo $?",
       "1\n", "sh: can't open /nonexistent_q: no such file\n", 0, false},
      {"echo x > /nonexistent_q/f; echo $?",
       "1\n", "sh: can't create /nonexistent_q/f: nonexistent directory\n", 0, false},
      {"set -C; echo a > f; echo b > f; echo $?; echo c >| f; cat f; echo d > /dev/null; echo $?; rm f",
       "1\nc\n0\n", "sh: can't create f: File exists\n", 0, false},
      {"echo a >&-; echo $?",
       "1\n", "sh: echo: line 1: write error: Bad file descriptor\n", 0, false},
      {"echo both &> f; ls /nonexistent_q &> f; cat f; rm f",
       "ls: cannot access '/nonexistent_q': No such file or directory\n", "", 0, false},
      {"exec > f; echo into; exec >&2; cat f; rm f",
       "", "into\n", 0, false},
      {"exec 3<f 2>/dev/null; echo $?",
       "", "sh: can't open f: no such file\n", 2, false},
      {"echo in > f; exec 3< f; read l <&3; echo $l; exec 3<&-; rm f",
       "in\n", "", 0, true},
      {"echo a <> f; cat f; rm f",
       "a\n", "", 0, true},
      {"f() { echo \"x$1\"; }; f < /dev/null > o; cat o; rm o",
       "x\n", "", 0, true},
      {"for i in 1 2; do echo $i; done > o; cat o; while read x; do echo \"l$x\"; done < o; rm o",
       "1\n2\nl1\nl2\n", "", 0, true},
      {"if true; then echo in; fi 2>&1 > o; cat o; { echo b; } > o; cat o; rm o",
       "in\nb\n", "", 0, true},
      {"echo one > o; echo two 1>>o; cat o 0<o; rm o",
       "one\ntwo\n", "", 0, true},
      {"cat <<E\na $HOME `echo b` $(echo c) ${u:-d} \\$e \\\\ \"q\"\nE",
       "a /root b c d $e \\ \"q\"\n", "", 0, false},
      {"cat <<'E'\na $x `c` \\\\ 'q' \"d\"\nE\ncat <<\\E\nb $x\nE\ncat <<\"E\"\nc $x\nE",
       "a $x `c` \\\\ 'q' \"d\"\nb $x\nc $x\n", "", 0, true},
      {"cat <<A <<B\na\nA\nb\nB",
       "b\n", "", 0, true},
      {"cat <<-E\n\t\ttab\n\tE\necho after",
       "tab\nafter\n", "", 0, true},
      {"cat <<E | tr a-z A-Z\nlow\nE",
       "LOW\n", "", 0, true},
      {"f() { cat <<E\narg $1\nE\n}; f one; f two",
       "arg one\narg two\n", "", 0, true},
      {"cat <<E\nno newline at end\nE",
       "no newline at end\n", "", 0, true},
      {"x=$(cat <<E\nunterminated",
       "", "sh: syntax error: unexpected end of file (expecting \")\")\n", 2, false},
  });
}

// evaluation, errexit, loops, functions, command search
TEST(Sh, Eval) {
  // Statuses to know here: 127 for a command not found, 126 for one found but not runnable, and
  // 128 plus the signal number for one killed, so 130 for SIGINT and 139 for SIGSEGV. A pipeline
  // gives the status of its last command, so `p | cat` is 0 though p is gone. Under -e a failure
  // that is tested, by ||, ! or if, does not stop the shell, even inside a function called that
  // way, which is why in-f is printed. A read-only assignment fails before the command is run:
  // nosuch_q gives 1 and not 127, and before : it ends the script with 2.
  run_cases({
      // Programs, alone and in pipelines, started without a copy of the
      // shell: a script without #!, a remembered program that is gone, one
      // that may not run, signals an ignoring trap keeps and a catching
      // one does not, pipes, statuses and expanded words.
      {"printf 'echo script $1\\n' > s; chmod +x s; ./s a | cat; ./s b\n"
       "mkdir b; printf '#!/bin/sh\\necho one\\n' > b/p; chmod +x b/p; PATH=$PWD/b:$PATH; p; p | cat; rm b/p; p; "
       "echo $?; p | cat; echo $?\n"
       "touch f; ./f; echo $?; ./f | cat; echo $?\n"
       "trap '' INT; /bin/sh -c 'kill -INT $$; echo survived'; /bin/sh -c 'kill -INT $$; echo survived2' | cat\n"
       "trap 'echo caught' INT; /bin/sh -c 'kill -INT $$'; echo $?\n"
       "printf 'a\\nb\\n' | /usr/bin/sort -r | /bin/cat; /bin/false | /bin/true; echo $?; /bin/true | /bin/false; echo $?\n"
       "x='1  2'; /bin/echo $x \"$x\" ${y:-d} s* | /bin/cat",
       "script a\nscript b\none\none\n127\n0\n126\n0\nsurvived\nsurvived2\n130\nb\na\n0\n1\n1 2 1  2 d s\n",
       "sh: p: not found\nsh: p: not found\nsh: ./f: Permission denied\nsh: ./f: Permission denied\n", 0, true},
      // The trace of a command goes to the shell's standard error, not to
      // where the command sends its own.
      {"set -x; echo a 2>/dev/null; set +x", "a\n", "+ echo a\n+ set +x\n", 0, false},
      // Programs in PATH before %builtin replace non-regular built-ins only.
      {"mkdir b; printf '#!/bin/sh\\nPATH=/bin:/usr/bin; echo mine $0\\n' > b/pwd; cp b/pwd b/echo; chmod +x b/*; "
       "PATH=$PWD/b:%builtin:/bin:/usr/bin; pwd | sed 's|/.*/||'; echo regular; PATH=/bin:/usr/bin; pwd | grep -c /",
       "mine pwd\nregular\n1\n", "", 0, false},
      // A built-in once found gives way to a function defined later.
      {"echo a; echo() { printf 'f\\n'; }; echo; unset -f echo; echo b; true; true() { return 3; }; true; echo $?",
       "a\nf\nb\n3\n", "", 0, true},
      // A command killed by a signal: its description, none for SIGINT.
      {"/bin/sh -c 'kill -SEGV $$'; echo \"after $?\"; /bin/sh -c 'kill -INT $$'; echo \"int $?\"",
       "after 139\nint 130\n", "Segmentation fault\n", 0, true},
      // A failing subshell stops a script under -e; a tested one does not.
      {"set -e; (false) || echo ok; ! (false); echo ok2; (false); echo no", "ok\nok2\n", "", 1, true},
      // The assignments of a command reach the built-in it runs.
      {"printf ' a  b \\n' > f; IFS= read -r l < f; echo \"[$l]\"; read -r l < f; echo \"[$l]\"; IFS=: read a b <<E\nx:y\nE\necho $a $b",
       "[ a  b ]\n[a  b]\nx y\n", "", 0, true},
      {"false && echo x; echo $?; set -e; false || true; echo ok; ! false; echo ok2",
       "1\nok\nok2\n", "", 0, true},
      {"set -e; false; echo no",
       "", "", 1, true},
      {"set -e; f() { false; echo in-f; }; f || echo f-failed; echo end",
       "in-f\nend\n", "", 0, true},
      {"set -e; x=$(false); echo not reached",
       "", "", 1, true},
      {"set -e; if false; then :; fi; while false; do :; done; false | true; echo alive",
       "alive\n", "", 0, true},
      {"x=1 true; echo \"[$x]\"; x=1 :; echo \"[$x]\"; f() { :; }; y=2 f; echo \"[$y]\"",
       "[]\n[1]\n[2]\n", "", 0, false},
      {"for i in 1 2 3; do for j in a b; do [ $j = b ] && continue 2; echo $i$j; done; done",
       "1a\n2a\n3a\n", "", 0, true},
      {"for i in 1 2; do for j in a b; do break 5; done; echo no; done; echo after",
       "after\n", "", 0, true},
      {"for i in 1; do break 0; done; echo x",
       "", "sh: break: line 1: Illegal number: 0\n", 2, false},
      {"for i in 1; do continue -1; done",
       "", "sh: continue: line 1: Illegal number: -1\n", 2, false},
      {"break; continue; echo still",
       "still\n", "", 0, true},
      {"i=; while [ \"$i\" != xxx ]; do i=${i}x; done; echo $i; until [ $i = x ]; do i=${i%x}; done; echo $i",
       "xxx\nx\n", "", 0, true},
      {"while false; do :; done; echo $?; for x in; do echo no; done; echo \"for $?\"",
       "0\nfor 0\n", "", 0, true},
      {"case hello in h*o) echo m1;; *) echo m2;; esac; case \"*\" in \"*\") echo star;; esac; case x in \"*\") echo bad;; *) echo ok;; esac",
       "m1\nstar\nok\n", "", 0, true},
      {"x='a|b'; case a in $x) echo var;; *) echo novar;; esac; case a in b|a) echo alt;; esac",
       "novar\nalt\n", "", 0, true},
      {"case '' in '') echo empty;; esac; x=a; case $x in [!b]) echo notb;; esac; case '[' in '[') echo br;; esac",
       "empty\nnotb\nbr\n", "", 0, true},
      {"case x in x) (exit 4);; esac; echo $?; case y in x) ;; esac; echo $?",
       "4\n0\n", "", 0, true},
      {"f() { return 3; }; f; echo $?; g() { for i in 1 2; do return 7; done; }; g; echo $?",
       "3\n7\n", "", 0, true},
      {"f() { echo $#:$1; shift; echo $1; }; f a b c; echo $#",
       "3:a\nb\n0\n", "", 0, true},
      {"f() { local x=1; echo $x; }; x=0; f; echo $x",
       "1\n0\n", "", 0, true},
      {"x=1; f() { local x; x=2; unset x; echo \"[$x]\"; }; f; echo $x",
       "[]\n1\n", "", 0, true},
      {"f() { local x=3; g; }; g() { echo $x; }; f",
       "3\n", "", 0, true},
      {"f() { local -; set -f; echo $-; }; f; echo \"[$-]\"",
       "f\n[]\n", "", 0, false},
      {"f() { f; }; f",
       "", "sh: f: function nesting too deep\n", 2, false},
      {"f() { echo f; }; unset -f f; f",
       "", "sh: f: not found\n", 127, false},
      {"echo one; eval \"echo two; echo three\"; eval x=5; echo $x; eval; echo $?",
       "one\ntwo\nthree\n5\n0\n", "", 0, true},
      {"eval \"echo \\$1\"; set q; eval 'echo $1'",
       "\nq\n", "", 0, true},
      {"nonexistent_cmd_q; echo $?",
       "127\n", "sh: nonexistent_cmd_q: not found\n", 0, false},
      {"echo x > plain; ./plain; echo $?",
       "126\n", "sh: ./plain: Permission denied\n", 0, false},
      {"./nonexistent_q; echo $?",
       "127\n", "sh: ./nonexistent_q: not found\n", 0, false},
      {"(exit 3); echo $?; { echo a; false; }; echo $?",
       "3\na\n1\n", "", 0, true},
      {"true | false; echo $?; false | true; echo $?",
       "1\n0\n", "", 0, true},
      {"echo a | while read l; do echo got $l; done; echo b | { read x; echo \"[$x]\"; }",
       "got a\n[b]\n", "", 0, true},
      {"echo a; { echo b; (echo c; exit 2); echo \"d $?\"; }",
       "a\nb\nc\nd 2\n", "", 0, true},
      {"exit 4; echo no",
       "", "", 4, true},
      {"false; exit",
       "", "", 1, true},
      {"exit x",
       "", "sh: exit: line 1: Illegal number: x\n", 2, false},
      {"(cd /; pwd); cd /tmp; (cd /usr); pwd",
       "/\n/tmp\n", "", 0, true},
      {"type cd exit if nosuch_q; echo $?",
       "cd is a shell builtin\nexit is a special shell builtin\nif is a shell keyword\nnosuch_q: not found\n127\n", "", 0, false},
      {"type -x cd if; type -x nosuch_q; echo $?",
       "cd\nif\n127\n", "", 0, false},
      {"hash nosuch_q; echo $?; hash -r; hash",
       "1\n", "sh: hash: line 1: nosuch_q: not found\n", 0, false},
      {"PATH=/nonexistent_q; ls; echo $?",
       "127\n", "sh: ls: not found\n", 0, false},
      {"PATH=/bin:/usr/bin; sed --version >/dev/null && echo found",
       "found\n", "", 0, true},
      {"x=$(PATH=/nonexistent_q sed 2>&1); echo $?",
       "127\n", "", 0, false},
      {"echo \"echo sourced \\$1 \\$#\" > s.sh; . ./s.sh arg; . ./s.sh; echo $?; rm s.sh",
       "sourced arg 1\nsourced 0\n0\n", "", 0, false},
      {"echo \"return 5; echo no\" > s.sh; . ./s.sh; echo $?; rm s.sh",
       "5\n", "", 0, true},
      {". /nonexistent_q; echo after",
       "", "sh: .: line 1: can't open '/nonexistent_q'\n", 2, false},
      {". nonexistent_q; echo after",
       "", "sh: .: line 1: nonexistent_q: not found\n", 2, false},
      {"exec nonexistent_q; echo after",
       "", "sh: exec: line 1: nonexistent_q: not found\n", 127, false},
      {"exec echo replaced; echo no",
       "replaced\n", "", 0, true},
      {"set -n; echo not run",
       "", "", 0, true},
      {"set -x; echo traced; x=1 y=2; PS4=\"> \"; echo again",
       "traced\nagain\n", "+ echo traced\n+ x=1 y=2\n+ PS4=> \n> echo again\n", 0, false},
      {"printf \"#!/bin/sh\\necho script \\$1\\n\" > s; chmod +x s; ./s a; printf \"echo noshebang\\n\" > t; chmod +x t; ./t; rm s t",
       "script a\nnoshebang\n", "", 0, true},
      {"echo --help; test --help; echo $?; [ a = a ] && echo bracket",
       "--help\n0\nbracket\n", "", 0, false},
      {"printf \"%s-%d\\n\" a 1 b 2; printf; echo $?",
       "a-1\nb-2\n2\n", "sh: printf: line 1: usage: printf FORMAT [ARGUMENT...]\n", 0, false},
      {"kill -l 9; kill -0 $$ && echo alive",
       "KILL\nalive\n", "", 0, true},
      // Asynchronous lists: each in a subshell, its input /dev/null, its
      // status 0, $! its process. (A subshell's job is not the shell's to
      // wait for: a pipe waits for its output.)
      {"if true; then echo a & elif true; then :; fi; wait; while false; do :; done & wait; echo $?; "
       "for i in 1; do echo f$i & done; wait; { echo b & }; wait; (echo c &) | cat; until echo u & do :; done; wait",
       "a\n0\nf1\nb\nc\nu\n", "", 0, true},
      {"echo in | { cat & wait; (cat) & wait; }; x=1; x=2 & wait; echo $x; false & echo $?",
       "1\n0\n", "", 0, true},
      {"{ sh -c 'echo $$' > pid & } ; p=$!; wait; [ \"$(cat pid)\" = \"$p\" ] && echo same",
       "same\n", "", 0, true},
      // An assignment to a read-only variable fails the command it goes
      // with; before a special built-in it ends the script.
      {"readonly r=1; r=2 true; echo $?; f() { echo f; }; r=2 f; echo $?; r=2 /bin/echo x; echo $?; "
       "r=2 nosuch_q; echo $?; (r=2 true; echo in $?); (r=2 :; echo no); echo $?; r=2 :; echo no",
       "1\n1\n1\n1\nin 1\n2\n",
       "sh: r: is read only\nsh: r: is read only\nsh: r: is read only\nsh: r: is read only\n"
       "sh: r: is read only\nsh: r: is read only\nsh: r: is read only\n", 2, false},
      // The body of a case sees the status before it; no match gives 0.
      {"false; case a in *) echo $?;; esac; false; case a in b) ;; esac; echo $?",
       "1\n0\n", "", 0, true},
      // errexit holds in command substitutions, and `set +o` there shows it.
      {"set -e; echo \"[$(false; echo x)]\"; s=$(set +o); set +e; eval \"$s\"; case $- in *e*) echo on;; esac",
       "[]\non\n", "", 0, true},
      // PS4 is expanded for each line; a failing expansion is shown as it is.
      {"x=5; PS4='+$x '; set -x; echo a; x=6; echo b; PS4='${u?no} '; echo c",
       "a\nb\nc\n", "+5 echo a\n+5 x=6\n+6 echo b\n+6 PS4=${u?no} \nsh: u: no\n${u?no} echo c\n", 0, false},
      {"printf 'false; echo in; true\\n' > s1; false; . ./s1; echo $?; printf 'true; false\\n' > s1; . ./s1; echo $?; "
       ": > s2; false; . ./s2; echo $?",
       "in\n0\n1\n0\n", "", 0, true},
  });
}

// the built-ins, traps and jobs
TEST(Sh, Builtins) {
  // Signal numbers show in the statuses: 143 is 128 plus SIGTERM, 138 is 128 plus SIGUSR1. A trap
  // that resets itself catches the first signal only, so the second kills the shell before alive.
  // The usr1 row relies on time: the trap must be set before the subshell's 0.1 seconds are over,
  // and $$ there is still the main shell, whose wait is then cut short. For umask, a-w on 0027
  // adds 0200 and gives 0227. A shift beyond $# changes nothing and gives 1. Two rows depend on
  // shell_has_extras(), which adds one line to set -o and names to help; a new option or built-in
  // changes them.
  run_cases({
      {"cd /; pwd; cd ..; pwd; cd ./tmp; pwd; cd //tmp; pwd; cd /tmp/..; pwd", "/\n/\n/tmp\n//tmp\n/\n", "", 0, false},
      {"readonly r=1; r=2; echo no",
       "", "sh: r: is read only\n", 2, false},
      // A failed write of a built-in's output is reported; its status is 1.
      {"echo hi >&-; echo $?; pwd >&-; echo $?; exec >&-; echo last",
       "1\n1\n", "sh: echo: line 1: write error: Bad file descriptor\nsh: pwd: line 1: write error: Bad file descriptor\n"
       "sh: echo: line 1: write error: Bad file descriptor\n", 1, true},
      // A failed assignment ends read (its field is freed: the sanitizer
      // build checks that).
      {"readonly y; read x y <<E\na bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb c\nE\necho $? $x",
       "2 a\n", "sh: read: line 1: y: is read only\n", 0, true},
      {"readonly r=1; unset r; echo $?; unset -v x r; echo $?; echo $r",
       "1\n1\n1\n", "sh: unset: line 1: r: is read only\nsh: unset: line 1: r: is read only\n", 0, false},
      {"x=1; export x; sh -c \"echo \\$x\"; export -p | grep -c \"^export x=\"",
       "1\n1\n", "", 0, true},
      {"export B; env | grep -c \"^B=\"; B=2; env | grep \"^B=\"",
       "0\nB=2\n", "", 0, true},
      {"C=1; readonly C; readonly -p | grep C=; export D='a b'; export | grep ^export.D=",
       "readonly C='1'\nexport D='a b'\n", "", 0, false},
      {"set -- a b c; shift 5; echo $? $#; shift 2; echo $# $1; shift; shift; echo $? $#; shift x",
       "1 3\n1 c\n1 0\n", "sh: shift: line 1: can't shift that many\nsh: shift: line 1: can't shift that many\n"
       "sh: shift: line 1: Illegal number: x\n", 2, false},
      {"set -- a b c; echo $#; set --; echo $#; set -- x; set -- -- y; echo \"$1\"",
       "3\n0\n--\n", "", 0, true},
      {"set -o | head -2; set +o | head -2; set -o | wc -l",
       std::string("errexit         off\nnoglob          off\nset +o errexit\nset +o noglob\n") +
           (shell_has_extras() ? "15\n" : "14\n"),
       "", 0, false},
      {"set -o bogus; echo $?",
       "1\n", "sh: set: line 1: illegal option -o bogus\n", 0, false},
      {"set -Q; echo no",
       "", "sh: set: line 1: illegal option -Q\n", 2, false},
      {"getopts ab: o -a -b x; echo $o $OPTIND; getopts ab: o -a -b x; echo $o $OPTARG $OPTIND; getopts ab: o -a -b x; echo $? \"$o\"",
       "a 2\nb x 4\n1 ?\n", "", 0, true},
      {"getopts a opt -z; echo \"$opt $?\"; getopts :a opt -z; echo \"$opt $OPTARG $?\"",
       "? 0\n?  1\n", "Illegal option -z\n", 0, false},
      {"getopts a: opt -a; echo \"$opt $?\"; getopts :a: opt -a; echo \"$opt $OPTARG $?\"",
       "? 0\n?  1\n", "No arg for -a option\n", 0, false},
      {"while getopts \"ab:c\" o -a -cb val rest; do echo \"$o:${OPTARG:-}\"; done; echo \"ind $OPTIND\"",
       "a:\nc:\nb:val\nind 4\n", "", 0, true},
      {"getopts; echo no",
       "no\n", "sh: getopts: line 1: usage: getopts optstring var [arg]\n", 0, false},
      {"read x y <<E\n a  b  c \nE\necho \"[$x][$y]\"",
       "[a][b  c]\n", "", 0, true},
      {"read x < /dev/null; echo $? \"[$x]\"",
       "1 []\n", "", 0, true},
      {"IFS=,; read a b c <<E\n1,2,3,4\nE\necho \"$a|$b|$c\"",
       "1|2|3,4\n", "", 0, true},
      // Separators that are not white space: each ends a field, leading
      // ones too; the last variable takes the rest with its separators,
      // but for one field it gets that field alone.
      {"r() { IFS=\"$1\"; shift; read \"$@\"; printf '[%s]' \"$@\"; for v; do eval printf \"'[%s]'\" \"\\\"\\$$v\\\"\"; done; echo; }\n"
       "echo 'a:b:c' | r : x y; echo 'a:b:c:' | r : x y; echo 'a:b:c:' | r : x y z; echo 'a:b:c::' | r : x y z\n"
       "echo ':a:b' | r : x y z; echo 'a::b' | r : x y z; echo 'a:b::' | r : x y z; echo 'a:' | r : x; echo ':' | r : x\n"
       "echo ' a : b : c : ' | r ' :' x y z; echo 'a:b:c :' | r ': ' x y z; echo ' : a' | r ' :' x y; echo 'a\\:b:c' | r : x y",
       "[x][y][a][b:c]\n[x][y][a][b:c:]\n[x][y][z][a][b][c]\n[x][y][z][a][b][c::]\n"
       "[x][y][z][][a][b]\n[x][y][z][a][][b]\n[x][y][z][a][b][]\n[x][a]\n[x][]\n"
       "[x][y][z][a][b][c]\n[x][y][z][a][b][c]\n[x][y][][a]\n[x][y][a:b][c]\n", "", 0, true},
      {"read -r l <<'E'\na\\b c\nE\necho \"$l\"; read l <<'E'\na\\b c\\\nd\nE\necho \"$l\"",
       "a\\b c\nab cd\n", "", 0, false},
      {"read a b <<E\nx\nE\necho \"[$a][$b]\"; read <<E\nreply here\nE\necho $REPLY",
       "[x][]\nreply here\n", "", 0, false},
      {"read -u 9 x; echo $?",
       "1\n", "", 0, false},
      {"read -u x y; echo $?",
       "2\n", "sh: read: line 1: invalid file descriptor\n", 0, false},
      {"cd /tmp && cd /usr && cd - && pwd; cd /nonexistent_q; echo $?",
       "/tmp\n/tmp\n2\n", "sh: cd: line 1: can't cd to /nonexistent_q\n", 0, false},
      {"cd /usr/../etc; pwd; echo $PWD; cd; pwd | grep -c \"$HOME\"",
       "/etc\n/etc\n1\n", "", 0, true},
      {"mkdir -p d/e; ln -s d/e l; cd l; pwd | sed \"s|.*/||\"; pwd -P | sed \"s|.*/||\"; cd ..; [ -d d ] && echo back; rm -r d l",
       "l\ne\nback\n", "", 0, false},
      {"CDPATH=/; cd usr; cd /; CDPATH=:/usr; cd bin; echo $?",
       "/usr\n0\n", "", 0, false},
      // A directory no CDPATH entry has is looked for here.
      {"mkdir -p d c/e; CDPATH=$PWD/c; cd d && pwd | sed 's|.*/||'; cd -P ../d && cd -L ../d && echo ok; "
       "cd e > /dev/null && pwd | sed 's|.*/||'; cd nod_q; echo $?",
       "d\nok\ne\n2\n", "sh: cd: line 1: can't cd to nod_q\n", 0, false},
      {"umask 027; umask; umask -S; umask u=rwx,g=rx,o=; umask; umask 9; echo $?",
       "0027\nu=rwx,g=rx,o=\n0027\n2\n", "sh: umask: line 1: Illegal number: 9\n", 0, false},
      {"umask 022; umask +r; umask; umask u=rwx,g=rx,o=; umask; umask a-w; umask; umask -S; umask 0; umask -S; umask 777; umask -S",
       "0022\n0027\n0227\nu=rx,g=rx,o=\nu=rwx,g=rwx,o=rwx\nu=,g=,o=\n", "", 0, true},
      {"ulimit -n 77; ulimit -n; ulimit -c unlimited 2>/dev/null; ulimit -a | head -2; ulimit -f x; echo $?; ulimit -n 1 2; echo $?",
       "77\ntime(seconds)        unlimited\nfile(blocks)         unlimited\n2\n2\n", "sh: ulimit: line 1: bad number\nsh: ulimit: line 1: too many arguments\n", 0, false},
      {"times | wc -l",
       "2\n", "", 0, false},
      {"help | head -3 | cut -c1-40",
       shell_has_extras() ? "Built-in commands:\n------------------\n\t. : [ [[ alias bg break cd chdir comman\n"
                          : "Built-in commands:\n------------------\n\t. : [ [[ bg break cd chdir continue ech\n",
       "", 0, false},
      {"true; echo $?; false; echo $?; :; echo $?",
       "0\n1\n0\n", "", 0, true},
      {"trap \"echo x\" INT; trap; trap - INT; trap; echo end",
       "trap -- 'echo x' INT\nend\n", "", 0, true},
      {"trap 'echo \"it'\"'\"'s\"' QUIT; trap",
       "trap -- 'echo \"it'\"'\"'s\"' QUIT\n", "", 0, true},
      {"trap \"echo bye\" EXIT; echo main",
       "main\nbye\n", "", 0, true},
      {"trap \"echo bye\" EXIT; exit 3",
       "bye\n", "", 3, true},
      {"trap \"exit 5\" EXIT; exit 3",
       "", "", 5, true},
      {"trap \"echo x\" 100; echo \"st $?\"",
       "st 1\n", "sh: trap: line 1: 100: bad trap\n", 0, false},
      {"trap x BOGUS; echo $?; trap 'echo i' INT BOGUS TERM; echo $?; trap",
       "1\n1\ntrap -- 'echo i' INT\ntrap -- 'echo i' TERM\n",
       "sh: trap: line 1: BOGUS: bad trap\nsh: trap: line 1: BOGUS: bad trap\n", 0, false},
      // A first operand that is a number: all operands are reset.
      {"trap 'echo x' 1 2; trap 1 2; trap; trap 'echo y' HUP; trap 0 1; trap; echo done",
       "done\n", "", 0, true},
      // errexit in a trap ends the shell with the failing status; an
      // error in the EXIT trap ends it with 2.
      {"trap 'set -e; false; echo no' USR1; kill -USR1 $$; echo after",
       "", "", 1, true},
      {"set -e; trap 'false; echo no' EXIT; echo x",
       "x\n", "", 1, true},
      {"trap 'set -e; (exit 4); echo no' EXIT; exit 5",
       "", "", 4, true},
      {"trap 'echo ${u?boom}; echo no' EXIT; exit 3",
       "", "sh: u: boom\n", 2, true},
      // `exit` alone in a trap: the status from before the trap.
      {"trap 'false; exit' USR1; true; kill -USR1 $$; echo no",
       "", "", 0, true},
      {"trap 'false; exit' EXIT; exit 6",
       "", "", 6, true},
      // A trap set in a function called with an assignment stays.
      {"f() { trap 'echo T' USR1; }; x=1 f; trap",
       "trap -- 'echo T' USR1\n", "", 0, true},
      {"sleep 1 & (jobs; wait); echo sub",
       "sub\n", "", 0, true},
      {"(trap \"echo a\" INT; trap); echo sub; trap \"echo b\" INT; echo \"$(trap)\"",
       "trap -- 'echo a' INT\nsub\ntrap -- 'echo b' INT\n", "", 0, false},
      {"trap \"echo trapped\" USR1; kill -USR1 $$; echo after",
       "trapped\nafter\n", "", 0, true},
      {"trap \"echo got TERM; exit 3\" TERM; kill $$; echo not here",
       "got TERM\n", "", 3, true},
      {"trap \"trap - USR1; echo once\" USR1; kill -USR1 $$; kill -USR1 $$; echo alive",
       "once\n", "", 138, false},
      {"trap \"\" USR2; kill -USR2 $$; echo ignored",
       "ignored\n", "", 0, true},
      {"(sleep 0.1; kill -USR1 $$) & trap \"echo usr1\" USR1; wait; echo \"wait=$?\"",
       "usr1\nwait=138\n", "", 0, false},
      {"sleep 5 & kill %1; wait %1; echo $?",
       "143\n", "", 0, false},
      {"sleep 5 & jobs; jobs -l | grep -c \"^.1.+  [0-9]* Running  *sleep 5$\"; jobs -p | grep -c .; kill %1",
       "[1]+  Running                    sleep 5\n1\n1\n", "", 0, false},
      {"sleep 1 & p=$!; kill $p; wait $p; echo $?; wait 99999; echo $?",
       "143\n127\n", "", 0, false},
      {"true & true & wait; echo all; (exit 7) & wait $!; echo $?",
       "all\n7\n", "", 0, true},
      {"fg %2",
       "", "sh: fg: line 1: %2: no such job\n", 2, false},
      {"bg",
       "", "sh: bg: line 1: No current job\n", 2, false},
      {"sleep 5 >/dev/null 2>&1 & fg %1",
       "", "sh: fg: line 1: job %1 not created under job control\n", 2, false},
      {"kill %3",
       "", "sh: kill: line 1: %3: no such job\n", 2, false},
      {"wait %x",
       "", "sh: wait: line 1: %x: no such job\n", 2, false},
      {"wait abc",
       "", "sh: wait: line 1: Illegal number: abc\n", 2, false},
      {"unset -f nothing; unset nothing; echo $?; unset -v PATH; echo ${PATH-gone}",
       "0\ngone\n", "", 0, true},
      {"f() { x=in; }; f; echo $x; local y=1; echo $?",
       "in\n0\n", "", 0, false},
  });
}


// test -b and -c on device nodes, made on a tmpfs of a private mount
// namespace.
TEST(Sh, TestOnDevices) {
  // Both the private mount namespace and mknod for devices need privileges an ordinary user lacks.
  // The skip returns from the test at once, so nothing below runs and an unprivileged run reports
  // a skipped test rather than a failed one.
  if (!running_as_root()) GTEST_SKIP() << "device nodes are made by root";
  // These options carry what the script cannot arrange for itself: the directory that it mounts
  // over, and the namespace it has to be in before its first command runs.
  run_options opts;
  // The directory serves only as a mount point, and the script finds it through $PWD. The nodes go
  // onto the tmpfs laid over it, so the directory itself stays empty, and the nodes vanish with
  // the mount when the last process in the namespace ends.
  opts.cwd = make_temp_dir();
  // The mount happens in a namespace of its own, and private propagation keeps it from spreading
  // back to the machine's mounts. Without this the tmpfs would outlive the test and stay on top of
  // the temporary directory.
  opts.prefix = {"unshare", "--mount", "--propagation", "private"};
  // The second step, cd "$PWD", looks needless but is not: after the mount the shell still stands
  // in the covered directory, and only looking the path up again brings it onto the tmpfs. Without
  // it mknod would leave device nodes in the temporary directory. The steps are joined by && so
  // that a failed one stops the rest and no node is made in the wrong place. test looks only at a
  // node's type and never opens it, so the device numbers do not affect the result. Each check is
  // made twice, as test and as [, since both names must agree.
  run_result r = run_applet({"sh", "-c",
                             "/bin/mount -t tmpfs scratch \"$PWD\" && cd \"$PWD\" && /bin/mknod b b 7 0 && "
                             "/bin/mknod c c 1 3 && for f in b c; do for o in -b -c; do test $o $f; "
                             "printf '%s ' $?; [ $o $f ]; echo $?; done; done"},
                            opts);
  // One line for each pair of file and option, in the order of the loops: b with -b, b with -c, c
  // with -b, c with -c. The first number on a line is the status of test and the second that of [,
  // where 0 means true. So the block node gives 0 0 and then 1 1, and the character node the
  // reverse; a shell that took either kind for the other, or any device for both, would change a
  // line.
  EXPECT_EQ(r.out, "0 0\n1 1\n1 1\n0 0\n");
  // Nothing in a good run writes here: a false test is told by its status alone. Text on standard
  // error therefore comes from a step that went wrong, such as unshare, mount or mknod, and this
  // check shows its message when the output above is missing.
  EXPECT_EQ(r.err, "");
  // The last command of the loop is an echo, so the status is 0 even though half of the tests are
  // false. It says that the chain reached the loop: a failed mount, cd or mknod would skip the
  // loop and pass on its own status.
  EXPECT_EQ(r.status, 0);
}
