// sh: arithmetic expansion, `command`, aliases, pipefail, the option
// listings and $LINENO; and, in a build without them, the shell without.
#include "tests/applets/sh_fixture.h"
#include "tests/unit/arith_generator.h"

#define REQUIRE_EXTRAS() \
  if (!shell_has_extras()) GTEST_SKIP() << "shell built with TESSERA_SH_EXTRAS off"

TEST(ShExtras, Arithmetic) {
  REQUIRE_EXTRAS();
  run_cases({
      {"echo $((1+2*3)) $(( (1+2)*3 )) $((7/2)) $((-7%3)) $((1<<3)) $((~0)) $((!5)) $((3>2)) $((2>=3))",
       "7 9 3 -1 8 -1 0 1 0\n", "", 0, true},
      {"echo $((010)) $((0x1F)) $((0X10)) $((5&3)) $((5|3)) $((5^3)) $((1==1)) $((1!=1))",
       "8 31 16 1 7 6 1 0\n", "", 0, true},
      {"x=5; e=; b=' '; n=' 3 '; echo $((x*2)) $(($x+1)) $((unset_var)) $((e+1)) $((b)) $((n+1))",
       "10 6 0 1 0 4\n", "", 0, true},
      {"a=7; echo $((a+=1)) $((a-=2)) $((a*=3)) $((a/=4)) $((a%=3)) $((a<<=4)) $((a>>=2)) $((a&=6)) $((a|=9)) $((a^=3)) $((b=a)); echo $a $b",
       "8 6 18 4 1 16 4 4 13 14 14\n14 14\n", "", 0, true},
      // The skipped parts assign nothing and divide by nothing.
      {"x=0; echo $((0 && (x=1))) $((1 || (x=2))) $((0 ? 1/0 : 5)) $((1 ? 6 : (x=3))) $x",
       "0 1 5 6 0\n", "", 0, true},
      {"n=3; echo $(( $(echo 4) * ${n:-0} + $((1+1)) )) \"$((n*n))\"",
       "14 9\n", "", 0, true},
      {"echo $((1\\\n+\\\n2)) $\\\n((3)) $(\\\n(4)) $((5)\\\n)",
       "3 3 4 5\n", "", 0, true},
      {"echo $((9223372036854775807 + 1)) $((-9223372036854775807 - 1)) $((1 << 63)) $((-1 >> 1))",
       "-9223372036854775808 -9223372036854775808 -9223372036854775808 -1\n", "", 0, true},
      // The result is split like any unquoted expansion.
      {"IFS=1; echo $((10+1))x \"$((10+1))\"",
       "  x 11\n", "", 0, true},
      {"cat <<E\n$((6*7)) '$((1+1))'\nE\nfor i in $((1+1)) 3; do echo $i; done",
       "42 '2'\n2\n3\n", "", 0, true},
      {"i=0; while [ $i -lt 5 ]; do i=$((i + 1)); done; echo $i",
       "5\n", "", 0, true},
  });
}

TEST(ShExtras, ArithmeticErrors) {
  REQUIRE_EXTRAS();
  const std::string deep = "echo $((" + std::string(10000, '(') + "1" + std::string(10000, ')') + "))";
  run_cases({
      {"echo $((1/0)); echo after", "", "sh: arithmetic expression: division by zero: \"1/0\"\n", 2, true},
      {"echo $((5%0))", "", "sh: arithmetic expression: division by zero: \"5%0\"\n", 2, true},
      {"m=-9223372036854775808; echo $((m / -1))",
       "", "sh: arithmetic expression: division overflow: \"m / -1\"\n", 2, false},
      {"echo $((08))", "", "sh: arithmetic expression: expecting EOF: \"08\"\n", 2, true},
      {"echo $((1+))", "", "sh: arithmetic expression: expecting primary: \"1+\"\n", 2, true},
      {"echo $((*2))", "", "sh: arithmetic expression: expecting primary: \"*2\"\n", 2, true},
      {"echo $((1 2))", "", "sh: arithmetic expression: expecting EOF: \"1 2\"\n", 2, true},
      {"echo $((2?3))", "", "sh: arithmetic expression: expecting ':': \"2?3\"\n", 2, true},
      {"echo $((1 << 64))", "", "sh: arithmetic expression: shift count out of range: \"1 << 64\"\n", 2, false},
      {"echo $((\"2\"+1))", "", "sh: arithmetic expression: expecting primary: \"\"2\"+1\"\n", 2, true},
      {"x='1+'; echo $((x))", "", "sh: Illegal number: 1+\n", 2, true},
      {"readonly r=1; echo $((r=2))", "", "sh: r: is read only\n", 2, true},
      // Unbalanced parentheses.
      {"echo $((1+(2))", "", "sh: syntax error: missing '))'\n", 2, true},
      {"echo $((1+2)))", "", "sh: syntax error: unexpected \")\"\n", 2, true},
      {"echo $(( (1 )", "", "sh: syntax error: missing '))'\n", 2, true},
      {"a=$(cat <<E\ninner $((\nE\n); echo $a", "", "sh: syntax error: missing '))'\n", 2, false},
  });
  run_result r = run_binary({"sh", "-c", deep});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("sh: arithmetic expression: nested too deeply: \"((((", 0), 0u) << r.err.substr(0, 200);
}

TEST(ShExtras, Command) {
  REQUIRE_EXTRAS();
  run_cases({
      {"ls() { echo func; }; command ls -d /", "/\n", "", 0, true},
      {"f() { :; }; command -v f; command -v echo; command -v if; command -v nosuch; echo $?",
       "f\necho\nif\n127\n", "", 0, true},
      {"f() { :; }; command -V f; command -V echo; command -V set; command -V nosuch; echo $?",
       "f is a shell function\necho is a shell builtin\nset is a special shell builtin\nnosuch: not found\n127\n",
       "", 0, false},
      {"PATH=/nowhere; command -p -v ls; command -p ls -d /", "/bin/ls\n/\n", "", 0, false},
      {"command -v /bin/sh; command -v /nonexistent; echo $?", "/bin/sh\n127\n", "", 0, true},
      // A directory is no command (dash prints it).
      {"command -v /; echo $?", "127\n", "", 0, false},
      // A special built-in keeps its effect but an error no longer ends
      // the shell, and assignments before it stay temporary.
      {"command set -- a b; echo $#; command export X=1; echo $X; Y=2 command :; echo ${Y-unset}",
       "2\n1\nunset\n", "", 0, true},
      {"command . /nonexistent; echo alive $?", "alive 2\n", "sh: .: line 1: can't open '/nonexistent'\n", 0, false},
      {"command; echo $?; command command echo twice; command exec echo exec", "0\ntwice\nexec\n", "", 0, true},
      {"command -x; echo $?", "2\n", "sh: command: line 1: illegal option -x\n", 0, false},
  });
}

TEST(ShExtras, Aliases) {
  REQUIRE_EXTRAS();
  run_cases({
      // A trailing blank makes the next word a command word too.
      {"alias ll='echo long' e='echo '\nll x\ne ll\necho ll\nalias ll\ncommand -v ll\nunalias ll\nll 2>/dev/null || echo gone",
       "long x\necho long\nll\nll='echo long'\nalias ll='echo long'\ngone\n", "", 0, true},
      // An alias is not expanded again inside its own text.
      {"alias ls='ls -d' a=b b=a\nls /\na 2>/dev/null; echo $?", "/\n127\n", "", 0, true},
      {"alias; alias x=1 y=2; alias; unalias -a; alias; echo end", "x='1'\ny='2'\nend\n", "", 0, true},
      {"alias i='if true; then echo kw; fi' q=\"echo 'a b'\"\ni\nX=1 q", "kw\na b\n", "", 0, true},
      {"alias nosuch; echo $?; unalias nosuch; echo $?", "1\n1\n",
       "sh: alias: line 1: nosuch not found\nsh: unalias: line 1: nosuch not found\n", 0, true},
      // Removed while its text is read: the text still ends well.
      {"alias r='unalias r; echo once'\nr\nr 2>/dev/null; echo $?", "once\n127\n", "", 0, true},
      // Aliases to operators, keywords, here-document operators, loop and
      // function heads; blanks chain over a line continuation.
      {"alias lp='(' rp=')' p='echo a |' c='case a in' fi4='for i in' hd='cat <<' fd='f() ' b='echo ' w='B '\n"
       "lp echo sub; rp\np cat\nc a) echo in;; esac\n"
       "fi4 1 2; do echo $i; done\nhd E\nbody\nE\nfd { echo fn; }\nf\nb w \\\nw",
       "sub\na\nin\n1\n2\nbody\nfn\nB B\n", "", 0, true},
      // Not in a case pattern's place; a recursive alias stops at itself
      // (also in the name of the function it defines); an empty one leaves
      // $? as it was.
      {"alias e='esac' self='echo self; self' nothing='' sp='   '\ncase e in e) echo pattern;;\nesac\n"
       "self() { echo fn; }\nself\nfalse\nnothing\necho $?\nfalse\nsp sp\necho $?",
       "pattern\nself\nself\nfn\n1\n1\n", "", 0, true},
  });
}

TEST(ShExtras, PipefailOptionsLineno) {
  REQUIRE_EXTRAS();
  run_cases({
      {"false | true; echo $?; set -o pipefail; false | true; echo $?; (exit 3) | (exit 4) | true; echo $?;"
       " true | true; echo $?; ! false | true; echo $?",
       "0\n1\n4\n0\n0\n", "", 0, false},
      {"set -o pipefail; set -o | grep pipefail; set +o | grep pipefail; echo $-; set +o pipefail; set +o | grep pipefail",
       "pipefail        on\nset -o pipefail\n\nset +o pipefail\n", "", 0, false},
      {"echo $LINENO\nf() {\n  echo $LINENO\n}\n\nf\necho $((LINENO * 2))", "1\n3\n14\n", "", 0, false},
  });
}

// Built without: exactly the shell of the other tests' tables.
TEST(ShExtras, OffLeavesTheShellWithout) {
  if (shell_has_extras()) GTEST_SKIP() << "shell built with TESSERA_SH_EXTRAS on";
  run_cases({
      {"echo $((1+2))", "", "sh: syntax error: you disabled math support for $((arith)) syntax\n", 2, false},
      {"a=$(cat <<E\ninner $((\nE\n); echo $a",
       "", "sh: syntax error: you disabled math support for $((arith)) syntax\n", 2, false},
      {"command -v sh 2>/dev/null; echo $?; alias a=b 2>/dev/null; echo $?; echo \"[$LINENO]\"", "127\n127\n[]\n", "", 0, false},
      {"set -o pipefail; echo $?", "1\n", "sh: set: line 1: illegal option -o pipefail\n", 0, false},
  });
}

// Generated expressions (edge values of 64 bits, every operator) through
// the whole shell, the lexer and expansion included, against dash.
TEST(ShExtras, ArithmeticSameAsDash) {
  REQUIRE_EXTRAS();
  if (!dash_available()) GTEST_SKIP() << "dash is not installed";
  arith_generator g;
  std::string script = arith_generator_variables();
  // Each in a subshell, so a fault (or dash's signal on a division
  // overflow) ends only its own line.
  for (int i = 0; i < 200; i++) {
    std::string e = g.expression(4);
    script += "(echo $((" + e + ")) \"$(( " + e + " ))\") 2>/dev/null || echo fault\n";
  }
  run_result ours = run_binary({"sh", "-c", script});
  run_result theirs = run_command({"dash", "-c", script});
  EXPECT_EQ(ours.status, 0);
  EXPECT_EQ(ours.out, theirs.out);
}
