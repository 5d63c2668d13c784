// klogd on this machine: only where the kernel refuses it (a user
// namespace), so the machine's kernel log is never read. What it passes
// on from a real kernel: guest_kernel_test.cpp.
#include "harness.h"

TEST(Klogd, RefusedByTheKernelAndBadOptions) {
  run_options in_user_namespace;
  in_user_namespace.prefix = {"unshare", "--user", "--map-root-user"};
  if (run_command({"true"}, in_user_namespace).status != 0) GTEST_SKIP() << "needs user namespaces";
  // Refused before it goes to the background, so the status tells.
  expect_case({{"klogd"}, "", "klogd: klogctl: Operation not permitted\n", 1}, in_user_namespace);
  expect_case({{"klogd", "-n", "-c", "9"}, "", "klogd: number 9 is not in 1..8 range\n", 1}, in_user_namespace);
  run_result r = run_applet({"klogd", "-x"}, in_user_namespace);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("klogd: invalid option -- 'x'\n", 0), 0u) << r.err;
}
