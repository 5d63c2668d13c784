// swapon and swapoff change the whole machine's swap, so they run here only
// in a user namespace, where the kernel refuses them: the messages and
// statuses, and which entries of a fixture fstab -a takes.
#include "tests/applets/harness.h"

namespace {

TEST(Swapon, RefusedInUserNamespace) {
  if (run_command({"unshare", "--user", "--map-root-user", "true"}).status != 0)
    GTEST_SKIP() << "this machine lets no one make a user namespace";
  std::string d = make_temp_dir();
  std::string swapon = applet_command("swapon"), swapoff = applet_command("swapoff");
  run_result r = run_command(
      {"unshare", "--user", "--map-root-user", "--mount", "bash", "-c",
       "cd '" + d + "'\nprintf '/dev/x / ext4 defaults 0 1\\n# comment\\n" + d + "/one none swap sw 0 0\\n" + d +
           "/two none swap noauto 0 0\\n" + d + "/three none swap defaults 0 0\\n' > fstab\n"
           "touch one two three\nmount --bind fstab /etc/fstab\n" + swapon + " one; echo \"status $?\"\n" + swapon +
           " -a; echo \"status $?\"\n" + swapoff + " one; echo \"status $?\"\n" + swapon + "; echo \"status $?\"\n"});
  EXPECT_EQ(r.out, "status 1\nstatus 1\nstatus 1\nstatus 1\n");
  std::string expected = "swapon: one: Operation not permitted\nswapon: " + d + "/one: Operation not permitted\nswapon: " + d +
                         "/three: Operation not permitted\nswapoff: one: Operation not permitted\n";
  EXPECT_EQ(r.err.substr(0, expected.size()), expected);
  EXPECT_NE(r.err.find("Usage: swapon"), std::string::npos);
}

}  // namespace
