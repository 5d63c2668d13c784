// crontab against a fixture /etc/passwd bound over the machine's in a mount
// namespace of its own, with its tables in a directory of the test (-c).
#include "tests/applets/harness.h"

namespace {

// Runs script under bash in a fresh mount namespace, in a temporary
// directory holding passwd (root and alice) bound over /etc/passwd, with
// crontab() running the applet.
run_result with_accounts(const std::string& script) {
  std::string d = make_temp_dir();
  std::string setup =
      "cd '" + d + "'\n"
      "printf 'root:x:0:0::/root:/bin/sh\\nalice:x:1000:100::/home/alice:/bin/sh\\n' > passwd\n"
      "mount --bind passwd /etc/passwd\nmkdir spool\n"
      "crontab=(" + applet_command("crontab") + ")\ncrontab() { \"${crontab[@]}\" \"$@\"; echo \"status $?\"; }\n";
  return run_command({"unshare", "--mount", "--propagation", "private", "bash", "-c", setup + script});
}

TEST(Crontab, InstallListRemove) {
  if (!running_as_root()) GTEST_SKIP() << "needs root for a mount namespace over /etc/passwd";
  run_result r = with_accounts(
      "printf 'PATH=/bin\\n@daily run\\n*/5 1-3 * jan,feb mon-fri job\\n' > table\n"
      "crontab -c spool -u alice table\n"
      "stat -c '%a %U %s' spool/alice; ls -A spool\n"
      "crontab -c spool -u alice -l\n"
      "echo '0 * * * * from stdin' | crontab -c spool -u alice -\n"
      "crontab -c spool -u alice -l\n"
      "crontab -c spool -u alice -r; ls -A spool\n"
      "crontab -c spool -u alice -l; crontab -c spool -u alice -r\n"
      "crontab -c spool -u nobody-here -l\n");
  EXPECT_EQ(r.out,
            "status 0\n600 alice 51\nalice\n"
            "PATH=/bin\n@daily run\n*/5 1-3 * jan,feb mon-fri job\nstatus 0\n"
            "status 0\n0 * * * * from stdin\nstatus 0\n"
            "status 0\n"
            "status 1\nstatus 1\nstatus 1\n");
  EXPECT_EQ(r.err,
            "crontab: no crontab for alice\ncrontab: no crontab for alice\n"
            "crontab: 'nobody-here': no such user\n");
}

TEST(Crontab, BadTableRefusedOldKept) {
  if (!running_as_root()) GTEST_SKIP() << "needs root for a mount namespace over /etc/passwd";
  // A table with a bad line, from a file and from the editor, leaves the
  // installed one as it was and no temporary file behind.
  run_result r = with_accounts(
      "echo '1 2 3 4 5 old' > good; printf '* * * * * fine\\n\\n0 0 * * 8 bad\\n' > bad\n"
      "crontab -c spool good; crontab -c spool bad; crontab -c spool -l\n"
      "printf '0 0 * * * x\\n60 0 * * * y\\n' | crontab -c spool -\n"
      "EDITOR='sed -i s/old/x/' crontab -c spool -e; crontab -c spool -l\n"
      "EDITOR='sed -i s/^1/99/' crontab -c spool -e; EDITOR=true crontab -c spool -e; EDITOR=false crontab -c spool -e\n"
      "crontab -c spool -l; ls -A spool\n"
      "crontab -c spool no-such-file; crontab -c spool 2>/dev/null; crontab -c spool -l -r 2>/dev/null\n");
  EXPECT_EQ(r.out,
            "status 0\nstatus 1\n1 2 3 4 5 old\nstatus 0\n"
            "status 1\n"
            "status 0\n1 2 3 4 5 x\nstatus 0\n"
            "status 1\nstatus 0\nstatus 1\n"
            "1 2 3 4 5 x\nstatus 0\nroot\n"
            "status 1\nstatus 1\nstatus 1\n");
  EXPECT_EQ(r.err,
            "crontab: line 3: bad day of week\ncrontab: errors in the table, not installed\n"
            "crontab: line 2: bad minute\ncrontab: errors in the table, not installed\n"
            "crontab: line 1: bad minute\ncrontab: errors in the table, not installed\n"
            "crontab: no changes made\n"
            "crontab: the editor failed, table left unchanged\n"
            "crontab: can't open 'no-such-file': No such file or directory\n");
}

TEST(Crontab, OrdinaryUser) {
  if (!running_as_root()) GTEST_SKIP() << "needs root for a mount namespace over /etc/passwd";
  // An ordinary user serves themself: -u another user is refused.
  run_result r = with_accounts(
      "chown 1000 spool; echo '@hourly mine' > t\n"
      "as() { setpriv --reuid=1000 --regid=100 --clear-groups \"${crontab[@]}\" \"$@\"; echo \"status $?\"; }\n"
      "as -c spool t; as -c spool -l; as -c spool -u root -l; stat -c %U spool/alice\n");
  EXPECT_EQ(r.out, "status 0\n@hourly mine\nstatus 0\nstatus 1\nalice\n");
  EXPECT_EQ(r.err, "crontab: only root may use -u or -c\n");
}

}  // namespace
