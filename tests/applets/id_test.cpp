// id, whoami and groups, and find's -user, -group, -nouser and -nogroup,
// against a fixture /etc/passwd and /etc/group bound over the machine's
// in a mount namespace of their own, run with the ids setpriv gives them.
#include "tests/applets/harness.h"

namespace {

TEST(Id, WithFixtureAccounts) {
  if (!running_as_root()) GTEST_SKIP() << "needs root for a mount namespace over /etc/passwd";
  std::string d = make_temp_dir();
  std::string script =
      "set -e\ncd '" + d + "'\n"
      "printf 'root:x:0:0::/root:/bin/sh\\nalice:x:1000:100::/home/alice:/bin/sh\\nbroken line\\nbob:x:1001:1001::/:/bin/sh\\n' > passwd\n"
      "printf 'root:x:0:\\nusers:x:100:bob\\nwheel:x:10:alice,bob\\nstaff:x:50:carol,alice\\n' > group\n"
      "mount --bind passwd /etc/passwd\nmount --bind group /etc/group\n"
      "id=(" + applet_command("id") + ") whoami=(" + applet_command("whoami") + ") groups=(" + applet_command("groups") +
      ") find=(" + applet_command("find") + ")\n"
      "id() { \"${id[@]}\" \"$@\"; }; whoami() { \"${whoami[@]}\"; }; groups() { \"${groups[@]}\" \"$@\"; }\n"
      "find() { \"${find[@]}\" \"$@\"; }\n"
      "as() { local -n run=$4; setpriv --reuid=$1 --regid=$2 --groups=$3 \"${run[@]}\" \"${@:5}\" || echo \"status $?\"; }\n"
      "id; id -u; id -gn; whoami; groups\n"
      "as 1000 100 10,50 id\n"
      "as 1000 100 10,50 id -G\n"
      "as 1000 100 10,50 groups\n"
      "as 1000 100 10,50 whoami\n"
      "as 1001 1001 777 id\n"
      "as 1001 1001 777 id -gn\n"
      "as 4242 4242 4242 whoami\n"
      "id alice; id -Gn alice; groups bob || echo \"status $?\"; id -u bob; id nobody-here || echo \"status $?\"\n"
      "mkdir t; touch t/a t/b t/c; chown 1000:10 t/a; chown 4242:4242 t/b\n"
      "find t -user alice; find t -group wheel; find t -nouser; find t -nogroup; find t -user 0 -type f\n";
  run_result r = run_command({"unshare", "--mount", "--propagation", "private", "bash", "-c", script});
  EXPECT_EQ(r.out,
            "uid=0(root) gid=0(root) groups=0(root)\n0\nroot\nroot\nroot\n"
            "uid=1000(alice) gid=100(users) groups=100(users),10(wheel),50(staff)\n"
            "100 10 50\n"
            "users wheel staff\n"
            "alice\n"
            "uid=1001(bob) gid=1001 groups=1001,777\n"
            "1001\nstatus 1\n"
            "4242\nstatus 1\n"
            "uid=1000(alice) gid=100(users) groups=100(users),10(wheel),50(staff)\n"
            "users wheel staff\n"
            "bob : 1001 users wheel\nstatus 1\n"
            "1001\nstatus 1\n"
            "t/a\nt/a\nt/b\nt/b\nt/c\n")
      << r.err;
  EXPECT_EQ(r.err, "id: 'nobody-here': no such user\n");
}

}  // namespace
