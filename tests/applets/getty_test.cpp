// getty on the line of a pseudo-terminal that it opens itself, with a
// fixture /etc/issue (accounts_fixture.h) and a login program that shows
// what it was given: the issue's escapes, the speeds of the list (the next
// one after a break), names it asks for again, the time limit, a hang-up.
#include "tests/applets/accounts_fixture.h"

namespace {

TEST(Getty, ShowsTheIssueAndRunsLoginWithTheName) {
  std::string why = accounts_skip_reason();
  if (!why.empty()) GTEST_SKIP() << why;
  run_result r = run_accounts(
      "printf 'Welcome to \\\\n on \\\\l (\\\\s) \\\\x \\\\\\\\\\n' > etc/issue\n"
      "printf '#!/bin/sh\\necho \"login $* TERM=${TERM-}\"; stty speed; stat -c \"%%u %%a\" \"$(tty)\"\\n' > login\n"
      "chmod 755 login\n"
      "drive --line expect:'login: ' send:'\\r' expect:'login: ' send:'-f root\\r' expect:'login: ' send:'alice\\r'"
      " -- $bin/getty -L -l $dir/login 9600,38400 {tty} vt102 | sed 's|/dev/pts/[0-9]*|PTS|; s|pts/[0-9]*|PTS|'\n"
      "drive --line expect:'login: ' send:'\\x00\\r' expect:'login: ' send:'bob\\r'"
      " -- $bin/getty -l $dir/login {tty} 9600,38400 | tr -d '\\000' | grep -e login -e 38400\n");
  EXPECT_EQ(r.out,
            "Welcome to device on PTS (Linux) \\x \\\n"
            "device login: \n"
            "device login: -f root\n"
            "device login: alice\n"
            "login alice TERM=vt102\n"
            "9600\n"
            "0 600\n"
            "status 0\n"
            "device login: \n"
            "device login: bob\n"
            "login bob TERM=vt100\n"
            "38400\n");
}

TEST(Getty, TimeLimitHangUpAndBadArguments) {
  std::string why = accounts_skip_reason();
  if (!why.empty()) GTEST_SKIP() << why;
  run_result r = run_accounts(
      "drive --line expect:'login: ' -- $bin/getty -t 1 115200 {tty}\n"
      "drive --line expect:'login: ' hangup -- $bin/getty 115200 {tty}\n"
      "$bin/getty 12345 {tty}; echo \"status $?\"\n"
      "$bin/getty 9600 /nonexistent/tty; echo \"status $?\"\n"
      "$bin/getty 9600 2>&1 | grep Usage\n");
  EXPECT_EQ(r.out,
            "device login: status 142\n"
            "device login: status 1\n"
            "getty: bad speed: 12345\n"
            "status 1\n"
            "getty: /nonexistent/tty: No such file or directory\n"
            "status 1\n"
            "Usage: getty [-Lh] [-t TIMEOUT] [-l LOGIN] BAUD[,BAUD...] TTY [TERM]\n");
}

}  // namespace
