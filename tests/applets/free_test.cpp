// free against the kernel's own sysinfo figures.
#include <sys/sysinfo.h>
#include <fstream>
#include <sstream>
#include "tests/applets/proc_fixture.h"

static unsigned long long kb(unsigned long value, unsigned unit) {
  return (unsigned long long)value * (unit ? unit : 1) / 1024;
}

// The memory size of /proc/meminfo, in kilobytes (0 if unreadable).
static unsigned long long meminfo_total() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  unsigned long long value = 0;
  while (in >> key >> value && key != "MemTotal:") in.ignore(1 << 10, '\n');
  return key == "MemTotal:" ? value : 0;
}

TEST(Free, FiguresOfThisKernel) {
  struct sysinfo info;
  ASSERT_EQ(sysinfo(&info), 0);
  // qemu's user-mode emulation cuts the machine's byte counts to a 32-bit
  // program's 32 bits instead of raising mem_unit as the kernel does, so
  // with more than 4 GiB the figures are wrong (free can exceed total).
  if (!emulator_prefix().empty() && kb(info.totalram, info.mem_unit) != meminfo_total())
    GTEST_SKIP() << "the emulator cuts sysinfo's figures to 32 bits on this machine";
  run_result r = run_applet({"free", "x"});  // operands are ignored
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "              total         used         free       shared      buffers");
  unsigned long long mem[5], swap[3], total[3];
  std::string label;
  std::istringstream(lines[1]) >> label >> mem[0] >> mem[1] >> mem[2] >> mem[3] >> mem[4];
  EXPECT_EQ(label, "Mem:");
  std::istringstream(lines[2]) >> label >> swap[0] >> swap[1] >> swap[2];
  EXPECT_EQ(label, "Swap:");
  std::istringstream(lines[3]) >> label >> total[0] >> total[1] >> total[2];
  EXPECT_EQ(label, "Total:");
  for (int i = 1; i <= 3; i++) EXPECT_EQ(lines[i].size(), i == 1 ? 71u : 45u) << lines[i];

  // The totals are fixed; what is free moves a little between two calls.
  unsigned unit = info.mem_unit;
  EXPECT_EQ(mem[0], kb(info.totalram, unit));
  EXPECT_EQ(swap[0], kb(info.totalswap, unit));
  unsigned long long slack = mem[0] / 20;
  EXPECT_NEAR((double)mem[2], (double)kb(info.freeram, unit), (double)slack);
  EXPECT_NEAR((double)mem[3], (double)kb(info.sharedram, unit), (double)slack);
  EXPECT_NEAR((double)mem[4], (double)kb(info.bufferram, unit), (double)slack);
  EXPECT_NEAR((double)swap[2], (double)kb(info.freeswap, unit), (double)slack);
  EXPECT_EQ(mem[1], mem[0] - mem[2]);
  EXPECT_EQ(swap[1], swap[0] - swap[2]);
  EXPECT_EQ(total[0], mem[0] + swap[0]);
  EXPECT_EQ(total[1], mem[0] + swap[0] - swap[2] - mem[2]);
  EXPECT_EQ(total[2], swap[2] + mem[2]);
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
