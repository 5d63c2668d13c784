// rmmod on this machine, in a user namespace of its own, where the powers
// over the machine's modules are never held: the module name taken from a
// path, -a, usage. Unloading real modules: guest_kernel_test.cpp.
#include "tests/applets/harness.h"

TEST(rmmod, names_usage_and_all_unused) {
  run_options in_user_namespace;
  in_user_namespace.prefix = {"unshare", "--user", "--map-root-user"};
  if (run_command({"true"}, in_user_namespace).status != 0) GTEST_SKIP() << "needs user namespaces";
  run_result r = run_applet({"rmmod", "/lib/modules/usb-storage.ko"}, in_user_namespace);
  EXPECT_EQ(r.status, 1);
  // The kernel here may lack module support; the name is shown either way.
  EXPECT_EQ(r.err.rfind("rmmod: can't unload 'usb_storage': ", 0), 0u) << r.err;
  // Only the first failure is reported: the later operands are not tried.
  r = run_applet({"rmmod", "no-such-a", "no-such-b"}, in_user_namespace);
  EXPECT_EQ(r.err.find("no_such_b"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 1);
  expect_case({{"rmmod", "-a"}, "", "rmmod: removing all unused modules (-a) is not supported by the kernel\n", 1},
              in_user_namespace);
  for (auto argv : std::vector<std::vector<std::string>>{{"rmmod"}, {"rmmod", "-w"}, {"rmmod", "-x", "m"}}) {
    r = run_applet(argv, in_user_namespace);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: rmmod [-afsw] [MODULE]..."), std::string::npos) << r.err;
  }
}
