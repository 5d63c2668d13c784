// passwd from a set-uid-root copy of the binary, run by ordinary users and
// root on a pseudo-terminal against fixture accounts (accounts_fixture.h):
// the new hash checked with openssl, the file it lives in rewritten whole
// with its owner and mode, and the refusals leaving every file as it was.
#include "tests/applets/accounts_fixture.h"

namespace {

// Prints a user's line of a file with its hash replaced by whether
// openssl makes the same hash of the password from its salt.
const char* check_hash =
    "check() {\n"
    "  local line hash salt\n"
    "  line=$(grep \"^$2:\" \"etc/$1\"); hash=$(cut -d: -f2 <<< \"$line\"); salt=$(cut -d'$' -f3 <<< \"$hash\")\n"
    "  [ \"$(openssl passwd -6 -salt \"$salt\" \"$3\")\" = \"$hash\" ] && ok=good || ok=bad\n"
    "  echo \"${line/\"$hash\"/$ok}\" | sed \"s/:$(( $(date +%s) / 86400 )):/:TODAY:/\"\n"
    "}\n";

// Three changes run in sequence on one set of accounts: alice changes her own hash in shadow, bob
// his in passwd, and root changes carol's. After each, check recomputes the hash from the stored
// salt, so a line reads "good" when the new password really matches what was written.
TEST(Passwd, ChangesOwnAndAnyPasswordAsRoot) {
  std::string why = accounts_skip_reason();
  if (!why.empty()) GTEST_SKIP() << why;
  // The \r in each send is the Enter key. Root is not asked for carol's current password, so her
  // dialogue starts at the new one; its output is discarded and the check line alone speaks for
  // it. The closing grep counts the root, dave and lock entries, which no step touches, and ls
  // shows whether a temporary file stayed behind.
  run_result r = run_accounts(
      std::string(check_hash) +
      "as 1000 100 drive expect:'Current password: ' send:'secret\\r' expect:'New password: ' send:'n3w pass\\r'"
      " expect:'Retype new password: ' send:'n3w pass\\r' -- $bin/passwd\n"
      "check shadow alice 'n3w pass'; stat -c '%a %u %g' etc/shadow\n"
      "as 1001 100 drive expect:'Current password: ' send:'bobpw\\r' expect:'New password: ' send:'bob2\\r'"
      " expect:'Retype new password: ' send:'bob2\\r' -- $bin/passwd bob\n"
      "check passwd bob bob2; stat -c '%a %u %g' etc/passwd\n"
      "drive expect:'New password: ' send:'carol2\\r' expect:'Retype new password: ' send:'carol2\\r'"
      " -- $bin/passwd carol >/dev/null\n"
      "check shadow carol carol2\n"
      "grep -c -e '^root:\\$6\\$rootsalt' -e '^dave:\\$y' -e '^lock:!' etc/shadow; ls -A etc\n");
  // Nothing typed appears after the prompts, which shows that echo is off. TODAY stands for the
  // current day number, seconds since the epoch divided by 86400, and proves that the date of last
  // change was updated in shadow. Bob's passwd line has no such field. Both files still belong to
  // root although ordinary users ran the command.
  EXPECT_EQ(r.out,
            "Current password: \n"
            "New password: \n"
            "Retype new password: \n"
            "passwd: password for alice changed\n"
            "status 0\n"
            "alice:good:TODAY:0:99999:7:::\n"
            "600 0 0\n"
            "Current password: \n"
            "New password: \n"
            "Retype new password: \n"
            "passwd: password for bob changed\n"
            "status 0\n"
            "bob:good:1001:100::/:D/shell\n"
            "644 0 0\n"
            "carol:good:TODAY:0:99999:7:::\n"
            "3\n"
            ".pwd.lock\ngroup\npasswd\nshadow\n");
}

// All refusals run against the same accounts, with one comparison at the end, so a change made by
// any of them shows up as a missing "unchanged" line.
TEST(Passwd, RefusalsAndSignalsLeaveTheFilesAlone) {
  std::string why = accounts_skip_reason();
  if (!why.empty()) GTEST_SKIP() << why;
  // The cases stop at successively different points: a wrong current password, two new ones that
  // differ, two empty ones, Ctrl-C (\x03) typed at the prompt, SIGTERM, a hangup, another user's
  // account and an unknown name. The lock file is removed before the diff because the saved copy
  // was taken before any run could create it.
  run_result r = run_accounts(
      "cp -a etc saved\n"
      "as 1000 100 drive expect:'Current password: ' send:'wrong\\r' -- $bin/passwd\n"
      "as 1000 100 drive expect:'Current password: ' send:'secret\\r' expect:'New password: ' send:'one\\r'"
      " expect:'Retype new password: ' send:'two\\r' -- $bin/passwd\n"
      "as 1000 100 drive expect:'Current password: ' send:'secret\\r' expect:'New password: ' send:'\\r'"
      " expect:'Retype new password: ' send:'\\r' -- $bin/passwd\n"
      "as 1000 100 drive expect:'Current password: ' send:'secret\\r' expect:'New password: ' send:'\\x03' -- $bin/passwd\n"
      "as 1000 100 drive expect:'Current password: ' send:'secret\\r' expect:'New password: ' signal:TERM -- $bin/passwd\n"
      "as 1000 100 drive expect:'Current password: ' hangup -- $bin/passwd\n"
      "as 1000 100 drive -- $bin/passwd bob\n"
      "drive -- $bin/passwd nobody\n"
      "rm -f etc/.pwd.lock; diff -r saved etc && echo unchanged\n");
  // An interrupted prompt still ends its line, so the status starts on a new one; after the hangup
  // no newline arrives, hence "Current password: status 1". The last two refusals come before any
  // prompt.
  EXPECT_EQ(r.out,
            "Current password: \n"
            "passwd: incorrect password\n"
            "status 1\n"
            "Current password: \n"
            "New password: \n"
            "Retype new password: \n"
            "passwd: the passwords do not match; password unchanged\n"
            "status 1\n"
            "Current password: \n"
            "New password: \n"
            "Retype new password: \n"
            "passwd: empty password; password unchanged\n"
            "status 1\n"
            "Current password: \n"
            "New password: \n"
            "status 1\n"
            "Current password: \n"
            "New password: \n"
            "status 1\n"
            "Current password: status 1\n"
            "passwd: only root may change the password of bob\n"
            "status 1\n"
            "passwd: user nobody does not exist\n"
            "status 1\n"
            "unchanged\n");
}

}  // namespace
