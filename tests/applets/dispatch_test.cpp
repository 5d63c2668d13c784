// The multi-call entry: dispatch by name, the banner, "applet not found",
// the privilege rule, and nothing run before main.
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include "tests/applets/harness.h"

static const std::string version = "Tessera v1.15.2 (2012-02-02 14:22:54 EST) multi-call binary\n";

// The applet names the build generated, in install order (sorted).
static std::vector<std::string> listed_applets() {
  std::string bin = tessera_binary();
  std::ifstream in(bin.substr(0, bin.rfind('/')) + "/generated/applet_links.txt");
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) names.push_back(line.substr(line.rfind('/') + 1));
  return names;
}

TEST(Dispatch, ByInvocationName) {
  struct row {
    std::vector<std::string> argv;
    std::string out, err;
    int status;
  };
  const row rows[] = {
      {{"-echo", "x"}, "x\n", "", 0},                      // login-shell style '-' prefix
      {{"/usr/bin/echo", "a", "b"}, "a b\n", "", 0},       // directory part dropped
      {{"tessera", "/bin/echo", "-n", "x"}, "x", "", 0},   // applet from the first argument
      {{"tessera", "tessera", "echo", "y"}, "y\n", "", 0}, // own name twice
      {{"tessera-1.2", "echo", "z"}, "z\n", "", 0},        // any name starting with tessera
      {{"nosuch", "x"}, "", "nosuch: applet not found\n", 1},
      {{"/sbin/-x"}, "", "-x: applet not found\n", 1},
      {{"tessera", "nosuch"}, "", "nosuch: applet not found\n", 1},
      {{"tessera", "--help", "nosuch"}, "", "nosuch: applet not found\n", 1},
      {{"tessera", "/usr/x/nosuch"}, "", "nosuch: applet not found\n", 1},
  };
  for (const row& r : rows) {
    run_result got = run_binary(r.argv);
    EXPECT_EQ(got.out, r.out) << r.argv[0];
    EXPECT_EQ(got.err, r.err) << r.argv[0];
    EXPECT_EQ(got.status, r.status) << r.argv[0];
  }
}

TEST(Dispatch, HelpShowsUsageAndDropsTheRest) {
  std::string usage = version + "\nUsage: echo [-neE] [ARG...]\n\n";
  for (auto argv : std::vector<std::vector<std::string>>{
           {"echo", "--help"}, {"tessera", "--help", "echo", "x"}, {"tessera", "echo", "--help"}}) {
    run_result r = run_binary(argv);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage);
    EXPECT_EQ(r.status, 1);
  }
  // --help with more arguments is an ordinary argument.
  EXPECT_EQ(run_applet({"echo", "--help", "x"}).out, "--help x\n");
}

TEST(Dispatch, BannerListsEveryApplet) {
  for (auto argv : std::vector<std::vector<std::string>>{{"tessera"}, {"tessera", "--help"}}) {
    run_result r = run_binary(argv);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.compare(0, version.size(), version), 0);
    const std::string head = "Currently defined functions:\n";
    size_t at = r.out.find(head);
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(r.out.find("\nUsage: tessera [function] [arguments]...\n   or: function [arguments]...\n"),
              std::string::npos);
    std::string list = r.out.substr(at + head.size());
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list.substr(list.size() - 2), "\n\n");
    list.resize(list.size() - 2);
    // Lines start with a tab (6 columns), names are joined by ", ", and every
    // line but the last ends with a comma and fits in 79 columns.
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < list.size()) {
      size_t end = list.find('\n', pos);
      if (end == std::string::npos) end = list.size();
      std::string line = list.substr(pos, end - pos);
      ASSERT_EQ(line[0], '\t');
      bool last = end == list.size();
      if (!last) {
        ASSERT_EQ(line.back(), ',');
        line.pop_back();
      }
      EXPECT_LE(6 + line.size() - 1, 79u) << line;
      for (size_t p = 1; p <= line.size();) {
        size_t comma = line.find(", ", p);
        if (comma == std::string::npos) comma = line.size();
        names.push_back(line.substr(p, comma - p));
        p = comma + 2;
      }
      pos = end + 1;
    }
    EXPECT_EQ(names, listed_applets());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  }
}

// A set-user-id-root copy run by an unprivileged user drops to the real ids
// before the applet runs: "test -O" on a root-owned file then fails.
TEST(Privilege, SetuidCopyDropsToRealUser) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to make a set-user-id-root copy";
  if (!emulator_prefix().empty()) GTEST_SKIP() << "set-user-id bits do not apply under user-mode emulation";
  std::string dir = make_temp_dir();
  std::string copy = dir + "/test";
  ASSERT_EQ(run_command({"cp", tessera_binary(), copy}).status, 0);
  ASSERT_EQ(chown(copy.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(copy.c_str(), 04755), 0);
  std::string owned = dir + "/owned-by-root";
  std::ofstream(owned) << "x";
  // As root the file is ours.
  EXPECT_EQ(run_command({copy, "-O", owned}).status, 0);
  run_options nobody;
  nobody.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  run_result r = run_command({copy, "-O", owned}, nobody);
  EXPECT_EQ(r.status, 1) << r.err;
}

// getopt's messages name the applet, not the path it was started under.
TEST(Dispatch, OptionMessagesNameTheApplet) {
  for (const char* path : {"/usr/bin/ls", "/usr/bin/hexdump", "/usr/bin/head"}) {
    std::string name = std::string(path).substr(9);
    for (const char* arg : {"-\x01", "-y"}) {
      run_result r = run_binary({path, arg});
      EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), name + ": invalid option -- '" + (arg + 1) + "'\n");
      EXPECT_EQ(r.status, 1);
    }
  }
  run_result r = run_binary({"/bin/head", "-n"});
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "head: option requires an argument -- 'n'\n");
}

// Every process of every applet pays for what runs before main and for
// each library loaded at start: the only constructor in .init_array is the
// C runtime's own, and the C library is the only library needed.
TEST(Dispatch, StartsWithTheCLibraryAlone) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers add constructors and libraries of their own";
#endif
  run_result r = run_command({"readelf", "-hSdW", tessera_binary()});
  ASSERT_EQ(r.status, 0) << r.err;
  unsigned long pointer = r.out.find("Class:                             ELF64") != std::string::npos ? 8 : 4;
  size_t at = r.out.find("] .init_array ");
  ASSERT_NE(at, std::string::npos) << r.out;
  // [Nr] Name Type Address Off Size ...
  char type[32];
  unsigned long address, offset, size;
  ASSERT_EQ(sscanf(r.out.c_str() + at + 14, "%31s %lx %lx %lx", type, &address, &offset, &size), 4);
  EXPECT_EQ(size / pointer, 1u) << r.out.substr(at, 80);
  std::string needed;
  for (size_t p = 0; (p = r.out.find("Shared library: [", p)) != std::string::npos; p++) {
    std::string name = r.out.substr(p + 17, r.out.find(']', p) - p - 17);
    // The dynamic loader is there in every dynamic program, named or not;
    // on 32-bit ARM the stack protector's guard is one of its symbols.
    if (name.rfind("ld-linux", 0) != 0) needed += name + " ";
  }
  if (!needed.empty()) {  // a static build needs none
    EXPECT_EQ(needed, "libc.so.6 ") << "libraries loaded at start";
  }
}
