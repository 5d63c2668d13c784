// su from a set-uid-root copy of the binary, run by an ordinary user on a
// pseudo-terminal against fixture accounts (accounts_fixture.h): the
// target's password, ids, groups and environment, with and without -,
// -c and -s, root without a password, and the refusals.
#include "tests/applets/accounts_fixture.h"

namespace {

TEST(Su, BecomesTheUserAfterItsPassword) {
  std::string why = accounts_skip_reason();
  if (!why.empty()) GTEST_SKIP() << why;
  // The terminal's owner and mode are the machine's: they are left out.
  run_result r = run_accounts(
      "exec > >(grep -v '^tty ')\ncd /tmp\n"
      "FOO=kept as 1001 100 drive expect:'Password: ' send:'secret\\r' -- $bin/su -c 'true' alice\n"
      "as 1001 100 drive expect:'Password: ' send:'secret\\r' -- $bin/su - alice | grep -e HOME -e home\n"
      "as 1000 100 drive expect:'Password: ' send:'rootpw\\r' -- $bin/su | grep -e uid -e status\n"
      "drive -- $bin/su -s /bin/sh -c 'id -u; echo $SHELL' carol\n"
      "as 1001 100 drive -- $bin/su erin | grep -e uid\n");
  EXPECT_EQ(r.out,
            "Password: \n"
            "shell -c true\n"
            "uid=1000(alice) gid=100(users) groups=100(users),10(wheel)\n"
            "HOME=D/home/alice SHELL=shell USER=alice LOGNAME=alice PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=vt100\n"
            "/tmp\n"
            "status 0\n"
            "HOME=D/home/alice SHELL=shell USER=alice LOGNAME=alice PATH=/bin:/usr/bin TERM=vt100\n"
            "D/home/alice\n"
            "uid=0(root) gid=0(root) groups=0(root)\n"
            "status 0\n"
            "1002\n"
            "/bin/sh\n"
            "status 0\n"
            "uid=1004(erin) gid=100(users) groups=100(users)\n");
}

TEST(Su, RefusesWrongPasswordsUnknownUsersAndOtherShells) {
  std::string why = accounts_skip_reason();
  if (!why.empty()) GTEST_SKIP() << why;
  run_result r = run_accounts(
      "exec > >(grep -v '^tty ')\n"
      "as 1001 100 drive expect:'Password: ' send:'bobpw\\r' -- $bin/su alice\n"
      "as 1001 100 drive expect:'Password: ' send:'x\\r' -- $bin/su lock\n"
      "as 1001 100 drive -- $bin/su nobody\n"
      "as 1001 100 drive expect:'Password: ' hangup -- $bin/su alice\n"
      "echo /bin/sh > etc/shells\n"
      "as 1001 100 drive expect:'Password: ' send:'secret\\r' -- $bin/su -s /bin/sh -c 'echo $0' alice | grep -v uid\n"
      "as 1001 100 drive -- $bin/su a b c\n"
      "as 1001 100 $plain/su alice 2>&1; as 1001 100 $plain/passwd 2>&1; echo \"status $?\"\n");
  EXPECT_EQ(r.out,
            "Password: \n"
            "su: incorrect password\n"
            "status 1\n"
            "Password: \n"
            "su: incorrect password\n"
            "status 1\n"
            "su: user nobody does not exist\n"
            "status 1\n"
            "Password: status 1\n"
            "Password: \n"
            "su: using restricted shell D/shell\n"
            "shell -c echo $0\n"
            "HOME=D/home/alice SHELL=shell USER=alice LOGNAME=alice PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=vt100\n"
            "D\n"
            "status 0\n"
            "Tessera v1.15.2 (2012-02-02 14:22:54 EST) multi-call binary\n"
            "\n"
            "Usage: su [-] [-c COMMAND] [-s SHELL] [USER]\n"
            "\t- (or -l) a login shell, -c run COMMAND, -s run SHELL\n"
            "\n"
            "status 1\n"
            "su: must be suid to work properly\n"
            "passwd: must be suid to work properly\n"
            "status 1\n");
}

}  // namespace
