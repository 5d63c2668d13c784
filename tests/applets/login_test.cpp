// login on a pseudo-terminal against fixture accounts (accounts_fixture.h):
// each kind of stored hash, the user's ids, groups, environment and
// terminal, utmp and wtmp, wrong passwords and unknown users three times,
// root and /etc/securetty, and a terminal that hangs up.
#include "tests/applets/accounts_fixture.h"

namespace {

TEST(Login, StartsTheUsersShellForEachKindOfHash) {
  std::string why = accounts_skip_reason();
  if (!why.empty()) GTEST_SKIP() << why;
  run_result r = run_accounts(
      ": > /var/run/utmp; : > /var/log/wtmp\n"
      "drive expect:'login: ' send:'alice\\r' expect:'Password: ' send:'secret\\r' -- $bin/login -h far.example\n"
      "echo \"utmp $(grep -c alice /var/run/utmp) wtmp $(grep -c far.example /var/log/wtmp)\"\n"
      "drive expect:'Password: ' send:'bobpw\\r' -- $bin/login bob\n"
      "drive expect:'Password: ' send:'carolpw\\r' -- $bin/login carol\n"
      "FOO=kept drive -- $bin/login -p -f erin | grep -e shell -e PATH\n"
      "drive -- $bin/login erin | grep -e Password -e status\n");
  EXPECT_EQ(r.out,
            "device login: alice\n"
            "Password: \n"
            "shell \n"
            "uid=1000(alice) gid=100(users) groups=100(users),10(wheel)\n"
            "HOME=D/home/alice SHELL=shell USER=alice LOGNAME=alice PATH=/bin:/usr/bin TERM=vt100\n"
            "D/home/alice\n"
            "tty 1000 5 620\n"
            "status 0\n"
            "utmp 1 wtmp 1\n"
            "Password: \n"
            "shell \n"
            "uid=1001(bob) gid=100(users) groups=100(users)\n"
            "HOME=/ SHELL=shell USER=bob LOGNAME=bob PATH=/bin:/usr/bin TERM=vt100\n"
            "/\n"
            "tty 1001 5 620\n"
            "status 0\n"
            "Password: \n"
            "shell \n"
            "uid=1002(carol) gid=100(users) groups=100(users),10(wheel)\n"
            "HOME=/ SHELL=shell USER=carol LOGNAME=carol PATH=/bin:/usr/bin TERM=vt100\n"
            "/\n"
            "tty 1002 5 620\n"
            "status 0\n"
            "shell \n"
            "HOME=/ SHELL=shell USER=erin LOGNAME=erin PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=vt100\n"
            "status 0\n");
}

// A wrong password, a name that does not exist (asked for a password all
// the same) and a hash of a method not built in, then login gives up.
TEST(Login, GivesUpAfterThreeFailures) {
  std::string why = accounts_skip_reason();
  if (!why.empty()) GTEST_SKIP() << why;
  run_result r = run_accounts(
      "drive expect:'Password: ' send:'wrong\\r' expect:'login: ' send:'nobody\\r' expect:'Password: ' send:'x\\r'"
      " expect:'login: ' send:'dave\\r' expect:'Password: ' send:'x\\r' -- $bin/login alice\n"
      "drive expect:'Password: ' send:'lockpw\\r' expect:'login: ' hangup -- $bin/login lock\n");
  EXPECT_EQ(r.out,
            "Password: \n"
            "Login incorrect\n"
            "device login: nobody\n"
            "Password: \n"
            "Login incorrect\n"
            "device login: dave\n"
            "Password: \n"
            "login: dave: yescrypt hashes are not supported\n"
            "Login incorrect\n"
            "status 1\n"
            "Password: \n"
            "Login incorrect\n"
            "device login: status 1\n");
}

// Root only on the terminals /etc/securetty lists, when it exists; a
// terminal that hangs up at the password ends login.
TEST(Login, SecureTerminalsAndHangUp) {
  std::string why = accounts_skip_reason();
  if (!why.empty()) GTEST_SKIP() << why;
  run_result r = run_accounts(
      "echo tty1 > etc/securetty\n"
      "drive expect:'Password: ' send:'rootpw\\r' expect:'Login incorrect' expect:'login: ' hangup -- $bin/login root | tail -n 1\n"
      "rm etc/securetty\n"
      "drive expect:'Password: ' send:'rootpw\\r' -- $bin/login root | grep -e uid -e PATH -e status\n"
      "drive expect:'Password: ' hangup -- $bin/login alice\n"
      "$bin/login -f 2>&1 | grep Usage; echo \"status ${PIPESTATUS[0]}\"\n");
  EXPECT_EQ(r.out,
            "device login: status 1\n"
            "uid=0(root) gid=0(root) groups=0(root)\n"
            "HOME=/root SHELL=shell USER=root LOGNAME=root PATH=/sbin:/usr/sbin:/bin:/usr/bin TERM=vt100\n"
            "status 0\n"
            "Password: status 1\n"
            "Usage: login [-p] [-h HOST] [-f] [USER]\n"
            "status 1\n");
}

}  // namespace
