// free against the kernel's own sysinfo figures.
#include <algorithm>
#include <fstream>
#include "tests/applets/proc_fixture.h"

static unsigned long long kb(unsigned long long value, unsigned unit) {
  return value * (unit ? unit : 1) / 1024;
}

// A field of strace's text of a sysinfo call ("freeram=123"); 0 if absent.
static unsigned long long sysinfo_field(const std::string& call, const std::string& name) {
  size_t at = call.find(" " + name + "=");
  return at == std::string::npos ? 0 : std::stoull(call.substr(at + name.size() + 2));
}

// free shows what the kernel told it: the figures of its own sysinfo call,
// seen by strace (what is free moves between any two calls).
TEST(Free, FiguresOfThisKernel) {
  if (run_command({"strace", "-V"}).status != 0) GTEST_SKIP() << "needs strace to see free's sysinfo call";
  std::string d = make_temp_dir();
  std::vector<std::string> argv = {"strace", "-qq", "-o", d + "/trace", "-e", "trace=sysinfo"};
  for (auto& word : emulator_prefix()) argv.push_back(word);
  argv.insert(argv.end(), {applet_path("free"), "x"});  // operands are ignored
  run_result r = run_command(argv);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The last call is free's (an emulator may make one of its own first).
  std::ifstream trace(d + "/trace");
  std::string call;
  for (std::string line; std::getline(trace, line);)
    if (line.rfind("sysinfo({", 0) == 0 && line.find("}) = 0") != std::string::npos) call = line;
  ASSERT_NE(call, "");
  unsigned unit = (unsigned)sysinfo_field(call, "mem_unit");
  auto figure = [&](const char* name) { return kb(sysinfo_field(call, name), unit); };
  // qemu's user-mode emulation cuts the machine's byte counts to a 32-bit
  // program's 32 bits instead of raising mem_unit as the kernel does, so
  // with more than 4 GiB the figures are wrong (free can exceed total).
  if (!emulator_prefix().empty() && sizeof(long) == 4 &&
      std::max(sysinfo_field(call, "totalram"), sysinfo_field(call, "totalswap")) >> 32)
    GTEST_SKIP() << "the emulator cuts sysinfo's figures to 32 bits on this machine";

  std::vector<std::string> lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "              total         used         free       shared      buffers");
  unsigned long long total = figure("totalram"), free = figure("freeram"), swap = figure("totalswap"),
                     swap_free = figure("freeswap");
  EXPECT_EQ(lines[1], format("%6s%13llu%13llu%13llu%13llu%13llu", "Mem:", total, total - free, free,
                             figure("sharedram"), figure("bufferram")));
  EXPECT_EQ(lines[2], format("%6s%13llu%13llu%13llu", "Swap:", swap, swap - swap_free, swap_free));
  EXPECT_EQ(lines[3], format("%6s%13llu%13llu%13llu", "Total:", total + swap,
                             total + swap - free - swap_free, free + swap_free));
}

TEST(Free, OptionsShowTheUsage) {
  std::string usage = usage_text("free", "");
  const applet_case cases[] = {
      {{"free", "-m"}, "", usage, 1},
      {{"free", "-"}, "", usage, 1},
  };
  for (auto& c : cases) expect_case(c);
}

TEST(Free, WriteErrorIsReported) {
  std::string command = join_words(emulator_prefix()) + " \"$0\" > /dev/full";
  run_result r = run_command({"sh", "-c", command, applet_path("free")});
  EXPECT_EQ(r.err, "free: standard output: No space left on device\n");
  EXPECT_EQ(r.status, 1);
}

// The kernel refusing sysinfo (made to by strace's fault injection) is an
// error, not a table of zeros.
TEST(Free, FailedSysinfoIsReported) {
  if (run_command({"strace", "-V"}).status != 0) GTEST_SKIP() << "needs strace for fault injection";
  std::vector<std::string> argv = {"strace", "-qq", "-o", "/dev/null", "-e", "trace=sysinfo",
                                   "-e", "inject=sysinfo:error=EPERM"};
  for (auto& word : emulator_prefix()) argv.push_back(word);
  argv.push_back(applet_path("free"));
  run_result r = run_command(argv);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "free: sysinfo: Operation not permitted\n");
  EXPECT_EQ(r.status, 1);
}
