// User names from /etc/passwd as the shell's tilde expansion sees them:
// fixture files bound over /etc in a private mount namespace, and dash
// run over the same files for comparison.
#include "tests/applets/harness.h"

namespace {

const char* fixture_script = R"SH(
set -e
printf '%s\n' root:x:0:0:root:/root:/bin/sh broken:x:1 alice:x:1000:100::/home/alice:/bin/sh \
  alice:x:1001:100::/second:/bin/sh 'odd:x:1003:100::/a b*:/bin/sh' \
  'bad:x:-4:100::/bad:/bin/sh' > "$D/passwd"
printf '%s\n' root:x:0: users:x:100:alice > "$D/group"
mount --bind "$D/passwd" /etc/passwd
mount --bind "$D/group" /etc/group
cd "$D"
touch 'a bx'
$EMU "$SHELL_UNDER_TEST" -c "$SCRIPT"
)SH";

const char* tilde_script =
    "echo ~alice ~alice/x ~broken ~bad ~nosuchuser ~root; x=~alice:~root/y; echo $x; echo ~odd";
const char* tilde_out = "/home/alice /home/alice/x ~broken ~bad ~nosuchuser /root\n"
                        "/home/alice:/root/y\n/a b*\n";

// Runs the tilde script with SHELL (through EMULATOR) over the fixture files.
run_result run_with_fixture_users(const std::string& emulator, const std::string& shell) {
  run_options opts;
  opts.env = {"D=" + make_temp_dir(), "EMU=" + emulator, "SHELL_UNDER_TEST=" + shell,
              "SCRIPT=" + std::string(tilde_script)};
  return run_command({"unshare", "--mount", "bash", "-c", fixture_script}, opts);
}

TEST(Users, TildeExpansionReadsThePasswordFile) {
  if (!running_as_root() || run_command({"unshare", "--mount", "true"}).status != 0)
    GTEST_SKIP() << "binding files over /etc/passwd needs root and unshare";
  run_result r = run_with_fixture_users(join_words(emulator_prefix()), applet_path("sh"));
  EXPECT_EQ(r.out, tilde_out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  if (access("/bin/dash", X_OK) == 0) {
    run_result d = run_with_fixture_users("", "/bin/dash");
    EXPECT_EQ(d.out, tilde_out) << "dash";
  }
}

}  // namespace
