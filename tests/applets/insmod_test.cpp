// insmod on this machine: what fails before the kernel is asked, and the
// kernel's answer here. Loading real modules: guest_kernel_test.cpp.
#include "tests/applets/harness.h"

TEST(insmod, bad_input) {
  std::string d = make_temp_dir();
  // A missing file: no read error, the open's error text and 256 - ENOENT.
  expect_case({{"insmod", d + "/missing.ko"}, "", "insmod: can't insert '" + d + "/missing.ko': No such file or directory\n", 254});
  // A folder cannot be read.
  expect_case({{"insmod", d},
               "",
               "insmod: read error from '" + d + "': Is a directory\ninsmod: can't insert '" + d + "': Is a directory\n",
               235});
  run_result r = run_applet({"insmod"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Usage: insmod FILE [symbol=value]..."), std::string::npos) << r.err;
}

// The kernel's refusal, in a user namespace of its own, where the powers
// over the machine's modules are never held: "not permitted", or without
// module support (this machine's kernel) the call itself is refused. What
// the kernel says of a file that is no module: guest_kernel_test.cpp.
TEST(insmod, refused_by_the_kernel) {
  run_options in_user_namespace;
  in_user_namespace.prefix = {"unshare", "--user", "--map-root-user"};
  if (run_command({"true"}, in_user_namespace).status != 0) GTEST_SKIP() << "needs user namespaces";
  std::string d = make_temp_dir();
  std::string file = d + "/not-elf.ko";
  FILE* f = fopen(file.c_str(), "w");
  fputs("not an ELF object\n", f);
  fclose(f);
  run_result r = run_applet({"insmod", file, "a=1", "b=x y"}, in_user_namespace);
  if (r.status == 38) {
    EXPECT_EQ(r.err, "insmod: can't insert '" + file + "': kernel does not support requested operation\n");
  } else {
    EXPECT_EQ(r.err, "insmod: can't insert '" + file + "': Operation not permitted\n");
    EXPECT_EQ(r.status, 1);
  }
}
