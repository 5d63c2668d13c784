// The install step: tessera and one relative link per applet, laid out as
// a root file system tree under a prefix or a DESTDIR.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include "tests/applets/harness.h"

static std::string real_path(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? buf : "";
}

// Installs the build into root (through --prefix or DESTDIR) and checks the tree.
static void check_install(const std::string& root, const run_options& opts, const std::string& prefix) {
  run_result r = run_command({CMAKE_COMMAND, "--install", TESSERA_BUILD_DIR, "--prefix", prefix}, opts);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  std::string tessera = root + "/bin/tessera";
  struct stat st;
  ASSERT_EQ(lstat(tessera.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_TRUE(st.st_mode & S_IXUSR);

  std::ifstream links(TESSERA_BUILD_DIR "/generated/applet_links.txt");
  std::string link;
  int count = 0;
  while (std::getline(links, link)) {
    count++;
    std::string folder = link.substr(0, link.rfind('/'));
    EXPECT_TRUE(folder == "bin" || folder == "sbin" || folder == "usr/bin" || folder == "usr/sbin") << link;
    std::string path = root + "/" + link;
    char target[PATH_MAX];
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    ASSERT_GT(n, 0) << link << " is not a link";
    target[n] = 0;
    // Relative, so the tree works wherever it is mounted as the root.
    EXPECT_NE(target[0], '/') << link << " -> " << target;
    EXPECT_EQ(real_path(path), real_path(tessera)) << link;
  }
  EXPECT_GT(count, 0);

  run_options plain;
  std::vector<std::string> echo = emulator_prefix();
  echo.insert(echo.end(), {root + "/bin/echo", "from", "the tree"});
  r = run_command(echo, plain);
  EXPECT_EQ(r.out, "from the tree\n");
  EXPECT_EQ(r.status, 0);
}

TEST(InstalledTree, IntoPrefix) {
  std::string root = make_temp_dir() + "/rootfs";
  run_options opts;
  opts.env = {"DESTDIR="};
  check_install(root, opts, root);
  // Again over the existing tree: links and binary are replaced.
  check_install(root, opts, root);
}

TEST(InstalledTree, IntoDestdir) {
  std::string root = make_temp_dir();
  run_options opts;
  opts.env = {"DESTDIR=" + root};
  check_install(root, opts, "/");
}
