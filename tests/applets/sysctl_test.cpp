// sysctl: reading /proc/sys against procps, keys that are refused, and
// writes inside a network namespace, where net.* keys are its own.
#include "tests/applets/harness.h"

namespace {

bool have_procps_sysctl() { return run_command({"sh", "-c", "command -v sysctl >/dev/null"}).status == 0; }

TEST(Sysctl, Reads) {
  if (!have_procps_sysctl()) GTEST_SKIP() << "needs procps' sysctl to compare with";
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"sysctl", "kernel.ostype"}, {"sysctl", "-n", "kernel.ostype", "kernel/osrelease"},
        {"sysctl", "kernel.ostype", "kernel.osrelease"}, {"sysctl", "fs.pipe-max-size"}}) {
    run_result ours = run_applet(argv), theirs = run_command(argv);
    EXPECT_EQ(ours.out, theirs.out) << join_words(argv);
    EXPECT_EQ(ours.status, 0);
  }
  run_result all = run_applet({"sysctl", "-a"});
  EXPECT_NE(all.out.find("\nkernel.ostype = Linux\n"), std::string::npos);
  EXPECT_EQ(all.status, 0);
}

TEST(Sysctl, RefusedKeys) {
  const std::vector<applet_case> cases = {
      {{"sysctl", "no.such.key"}, "", "sysctl: can't read no.such.key: No such file or directory\n", 1},
      {{"sysctl", "-e", "no.such.key"}, "", "", 0},
      // A key never reaches outside /proc/sys.
      {{"sysctl", "kernel/../../self/environ"}, "", "sysctl: invalid key 'kernel/../../self/environ'\n", 1},
      {{"sysctl", "-w", "kernel.ostype"}, "", "sysctl: 'kernel.ostype' must be of the form name=value\n", 1},
      {{"sysctl", "-p", "/nonexistent"}, "", "sysctl: can't open '/nonexistent': No such file or directory\n", 1},
  };
  for (const auto& c : cases) expect_case(c);
  EXPECT_EQ(run_applet({"sysctl"}).status, 1);
}

TEST(Sysctl, WritesInNetworkNamespace) {
  if (!running_as_root()) GTEST_SKIP() << "needs root for a network namespace";
  std::string d = make_temp_dir();
  std::string sysctl = applet_command("sysctl");
  run_result r = run_command(
      {"unshare", "--net", "bash", "-c",
       "printf '# settings\\n\\n net.ipv4.ip_forward = 0 \\n; also a comment\\nnet.ipv4.ping_group_range=1 2\\n' > '" + d + "/conf'\n" +
           sysctl + " -w net.ipv4.ip_forward=1; cat /proc/sys/net/ipv4/ip_forward; " + sysctl + " -q -w net/ipv4/ip_forward=0; " +
           sysctl + " -n net.ipv4.ip_forward; " + sysctl + " -p '" + d + "/conf'; " + sysctl + " -n net.ipv4.ping_group_range"});
  EXPECT_EQ(r.out, "net.ipv4.ip_forward = 1\n1\n0\nnet.ipv4.ip_forward = 0\nnet.ipv4.ping_group_range = 1 2\n1\t2\n") << r.err;
}

}  // namespace
