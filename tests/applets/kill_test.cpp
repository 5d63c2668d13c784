// kill and killall, checked by what the signalled processes receive. Every
// signal is sent inside a PID namespace of the test's own.
#include <map>
#include <sstream>
#include "tests/applets/proc_fixture.h"

// Targets, each a child of the fixture so that its exit status shows the
// signal that ended it: A and B, both called "target", in process group
// G; T, a plain sleep; K, a sleep called "killall"; S, a script whose
// 24-character name the kernel cuts to 15.
static const char* targets_script = R"SH(
set -u
ln -s "$(command -v sleep)" "$D/target"
ln -s "$(command -v sleep)" "$D/killall"
mkfifo "$D/never"
printf '#!/bin/sh\nread x < %s\n' "$D/never" > "$D/averyveryverylongname.sh"
chmod +x "$D/averyveryverylongname.sh"
# A leads process group G (job control gives it one), B joins it.
set -m
"$D/target" 1000 &
A=$!
G=$A
set +m
perl -MPOSIX -e 'POSIX::setpgid(0, shift) or die "setpgid: $!"; exec @ARGV' $G "$D/target" 1000 &
B=$!
sleep 1000 &
T=$!
"$D/killall" 1000 &
K=$!
"$D/averyveryverylongname.sh" &
S=$!
wait_for ready $A target && wait_for ready $B target && wait_for ready $T sleep &&
  wait_for ready $K killall && wait_for ready $S averyveryverylo || exit 1
)SH";

// After the command: "NAME died STATUS" for the targets expected to end
// (waited for, at most 5 s each), "NAME alive" or "NAME ended" for the rest.
static std::string report_script(const std::string& command, const std::string& expect_dead) {
  return "(" + command + ") > \"$D/out\" 2> \"$D/err\"\necho \"status $?\"\n" +
         "sed 's/^/out:/' \"$D/out\"; sed 's/^/err:/' \"$D/err\"\n"
         "for name in A B T K S; do\n"
         "  pid=${!name}\n"
         "  case \" " + expect_dead + " \" in\n"
         "  *\" $name \"*) wait_for gone $pid; wait $pid; echo \"$name died $?\" ;;\n"
         "  *) if gone $pid; then echo \"$name ended\"; else echo \"$name alive\"; fi ;;\n"
         "  esac\n"
         "done\n";
}

struct signal_case {
  std::string command;  // bash text; $A $B $G $T $K $S are the targets
  int status;
  std::string out, err;
  std::map<std::string, int> died;  // target -> exit status (128 + signal)
};

static void expect_signal_case(const signal_case& c) {
  std::string dead;
  for (auto& [name, status] : c.died) dead += name + " ";
  std::string d = make_temp_dir();
  run_result r = run_in_pid_namespace(d, std::string(targets_script) + report_script(c.command, dead));
  EXPECT_EQ(r.err.find("timed out"), std::string::npos) << r.err;
  std::string out, err;
  int status = -1;
  std::map<std::string, int> died;
  std::vector<std::string> alive;
  for (auto& line : split_lines(r.out)) {
    if (line.rfind("out:", 0) == 0) {
      out += line.substr(4) + "\n";
      continue;
    }
    if (line.rfind("err:", 0) == 0) {
      err += line.substr(4) + "\n";
      continue;
    }
    std::istringstream in(line);
    std::string first, what;
    in >> first >> what;
    if (first == "status") status = std::stoi(what);
    if (what == "died") in >> died[first];
    if (what == "alive") alive.push_back(first);
  }
  EXPECT_EQ(status, c.status) << c.command;
  EXPECT_EQ(out, c.out) << c.command;
  EXPECT_EQ(err, c.err) << c.command;
  EXPECT_EQ(died, c.died) << c.command;
  EXPECT_EQ(alive.size() + died.size(), 5u) << c.command << "\n" << r.out;
}

TEST(Kill, SignalsReachTheirTargets) {
  REQUIRE_NAMESPACES();
  const signal_case cases[] = {
      {"run kill $T", 0, "", "", {{"T", 143}}},
      {"run kill -9 $T", 0, "", "", {{"T", 137}}},
      {"run kill -KILL $T", 0, "", "", {{"T", 137}}},
      {"run kill -SIGKILL $T", 0, "", "", {{"T", 137}}},
      {"run kill -s KILL $T", 0, "", "", {{"T", 137}}},
      {"run kill -s 9 $T", 0, "", "", {{"T", 137}}},
      {"run kill -sigusr1 $T", 0, "", "", {{"T", 138}}},
      {"run kill -HUP $A $T", 0, "", "", {{"A", 129}, {"T", 129}}},
      // A process group as the shell's built-in passes it, and as -- -G.
      {"run kill \" -$G\"", 0, "", "", {{"A", 143}, {"B", 143}}},
      {"run kill -USR2 \" -$G\"", 0, "", "", {{"A", 140}, {"B", 140}}},
      {"run kill \" $T\"", 0, "", "", {{"T", 143}}},
      {"run kill -- $T", 0, "", "", {{"T", 143}}},
      {"run kill -- -$G", 0, "", "", {{"A", 143}, {"B", 143}}},
      {"run kill -s USR2 -- -$G", 0, "", "", {{"A", 140}, {"B", 140}}},
      {"run kill -9 -- $T", 0, "", "", {{"T", 137}}},
  };
  for (auto& c : cases) expect_signal_case(c);
}

TEST(Kill, BadPidsAreCountedAndTheRestSignalled) {
  REQUIRE_NAMESPACES();
  const signal_case cases[] = {
      {"run kill $A x $T", 1, "", "kill: bad pid 'x'\n", {{"A", 143}, {"T", 143}}},
      {"run kill x '' ' ' 12x 99999 4294967296", 6, "",
       "kill: bad pid 'x'\nkill: bad pid ''\nkill: bad pid ' '\nkill: bad pid '12x'\n"
       "kill: cannot kill pid 99999: No such process\nkill: bad pid '4294967296'\n",
       {}},
      {"run kill -99 $T; s=$?; sed -i 's/pid [0-9]*:/pid N:/' \"$D/err\"; (exit $s)", 1, "",
       "kill: cannot kill pid N: Invalid argument\n", {}},
      // The status is 8 bits wide: 300 failures must not read as 44.
      {"run kill $(printf 'x %.0s' {1..300}) 2>/dev/null", 255, "", "", {}},
  };
  for (auto& c : cases) expect_signal_case(c);
}

TEST(Kill, BadSignalsAndMissingTargets) {
  REQUIRE_NAMESPACES();
  const signal_case cases[] = {
      {"run kill -FOO $T", 1, "", "kill: bad signal name 'FOO'\n", {}},
      {"run kill -s FOO $T", 1, "", "kill: bad signal name 'FOO'\n", {}},
      {"run kill -s", 1, "", "kill: bad signal name 's'\n", {}},
      {"run kill -", 1, "", "kill: bad signal name ''\n", {}},
      {"run kill --", 1, "", "kill: you need to specify whom to kill\n", {}},
      {"run kill", 1, "", "kill: you need to specify whom to kill\n", {}},
      {"run kill -9", 1, "", "kill: you need to specify whom to kill\n", {}},
      {"run kill -s KILL", 1, "", "kill: you need to specify whom to kill\n", {}},
  };
  for (auto& c : cases) expect_signal_case(c);
}

TEST(Kill, ListsSignalNamesAndNumbers) {
  std::string all;
  for (const char* name : {"HUP", "INT", "QUIT", "ILL", "TRAP", "ABRT", "BUS", "FPE", "KILL", "USR1",
                           "SEGV", "USR2", "PIPE", "ALRM", "TERM", "STKFLT", "CHLD", "CONT", "STOP",
                           "TSTP", "TTIN", "TTOU", "URG", "XCPU", "XFSZ", "VTALRM", "PROF", "WINCH",
                           "POLL", "PWR", "SYS"})
    all += std::string(name) + "\n";
  // Nothing is signalled here: -l only prints.
  const applet_case cases[] = {
      {{"kill", "-l"}, all, "", 0},
      {{"killall", "-l"}, all, "", 0},
      {{"kill", "-l", "9"}, "KILL\n", "", 0},
      {{"kill", "-l", "137"}, "KILL\n", "", 0},
      {{"kill", "-l", "129", "HUP", "sigterm", "Term"}, "HUP\n1\n15\n15\n", "", 0},
      // 0 is the shell's EXIT; numbers are taken modulo 128.
      {{"kill", "-l", "0"}, "EXIT\n", "", 0},
      {{"kill", "-l", "200"}, "72\n", "", 0},
      {{"kill", "-l", "9", "FOO", "1"}, "KILL\n", "kill: unknown signal 'FOO'\n", 1},
      {{"kill", "-l", "9x"}, "", "kill: unknown signal '9x'\n", 1},
      {{"kill", "-l", "99999999999"}, "", "kill: unknown signal '99999999999'\n", 1},
      {{"kill", "-l", ""}, "", "kill: unknown signal ''\n", 1},
  };
  for (auto& c : cases) expect_case(c);
}

TEST(Killall, SignalsProcessesByName) {
  REQUIRE_NAMESPACES();
  const signal_case cases[] = {
      {"run killall target", 0, "", "", {{"A", 143}, {"B", 143}}},
            // "sleep" is also the exe link of the targets with other names.
      {"run killall -9 sleep", 0, "", "", {{"A", 137}, {"B", 137}, {"T", 137}, {"K", 137}}},
      {"run killall -q -HUP target", 0, "", "", {{"A", 129}, {"B", 129}}},
      {"run killall -q target", 0, "", "", {{"A", 143}, {"B", 143}}},
      // A script found by its file name although the kernel cut it.
      {"run killall averyveryverylongname.sh", 0, "", "", {{"S", 143}}},
      {"run killall averyveryverylo", 1, "", "killall: averyveryverylo: no process killed\n", {}},
      // Never itself: the other "killall" gets the signal, this one exits 0.
      {"run killall -USR1 killall", 0, "", "", {{"K", 138}}},
      {"run killall nosuch", 1, "", "killall: nosuch: no process killed\n", {}},
      {"run killall nosuch target other", 2, "",
       "killall: nosuch: no process killed\nkillall: other: no process killed\n",
       {{"A", 143}, {"B", 143}}},
      {"run killall -q nosuch other", 2, "", "", {}},
      {"run killall", 1, "", "killall: you need to specify whom to kill\n", {}},
      {"run killall -q", 1, "", usage_text("killall", "[-l] [-q] [-SIG] process-name..."), {}},
      {"run killall -BAD target", 1, "", "killall: bad signal name 'BAD'\n", {}},
  };
  for (auto& c : cases) expect_signal_case(c);
}

TEST(Killall, FailedSignalsAreCounted) {
  REQUIRE_NAMESPACES();
  signal_case c = {"run killall -99 target; s=$?; sed -i 's/pid [0-9]*:/pid N:/' \"$D/err\"; (exit $s)",
                   2,
                   "",
                   "killall: cannot kill pid N: Invalid argument\n"
                   "killall: cannot kill pid N: Invalid argument\n",
                   {}};
  expect_signal_case(c);
}

TEST(Killall, OnlyItselfMatching) {
  REQUIRE_NAMESPACES();
  // With its own process the only match, nothing was killed: a failure.
  std::string d = make_temp_dir();
  run_result r = run_in_pid_namespace(d, "run killall killall; echo \"status $?\"\n");
  EXPECT_EQ(r.out, "status 1\n");
  EXPECT_EQ(r.err, "killall: killall: no process killed\n");
}
