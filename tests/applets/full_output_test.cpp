// Every applet that writes to standard output, with its output on a full
// device: the lost output is told on standard error and the status is a
// failure, whichever way the applet writes.
#include <fcntl.h>
#include <unistd.h>
#include <fstream>
#include "tests/applets/harness.h"

namespace {

struct full_case {
  std::vector<std::string> argv;
  std::string err;  // the first line of standard error
  int status;
};

// The first line of the standard error of ARGV run with its output on
// /dev/full, and its status.
run_result run_into_full_device(const std::vector<std::string>& argv, const std::string& input) {
  std::vector<std::string> command = {"sh", "-c", "exec \"$@\" > /dev/full", "sh"};
  for (const std::string& e : emulator_prefix()) command.push_back(e);
  command.push_back(applet_path(argv[0]));
  command.insert(command.end(), argv.begin() + 1, argv.end());
  run_result r = run_command(command, with_input(input));
  r.err = r.err.substr(0, r.err.find('\n') + 1);
  return r;
}

std::string lost(const std::string& applet) { return applet + ": standard output: No space left on device\n"; }

TEST(FullOutput, EveryWriterFails) {
  std::string d = make_temp_dir();
  std::string file = d + "/file";
  std::ofstream(file) << "one\ntwo\n";
  std::string archive = d + "/a.tar";
  if (run_command({"tar", "-cf", archive, "-C", d, "file"}).status != 0) GTEST_SKIP() << "needs GNU tar";

  std::vector<full_case> cases = {
      {{"cat", file}, "cat: write error: No space left on device\n", 1},
      {{"cut", "-c1", file}, lost("cut"), 1},
      {{"cut", "-c1"}, lost("cut"), 1},  // standard input: "x\n"
      {{"date"}, lost("date"), 1},
      {{"date", "-u", "+%s"}, lost("date"), 1},
      {{"dd", "if=" + file}, "dd: writing 'standard output': No space left on device\n", 1},
      {{"df", d}, lost("df"), 1},
      {{"du", d}, lost("du"), 1},
      {{"echo", "hi"}, lost("echo"), 1},
      {{"free"}, lost("free"), 1},
      {{"getopt", "-o", "a", "--", "-a"}, lost("getopt"), 1},
      {{"grep", "o", file}, lost("grep"), 2},
      {{"hexdump", "-C", file}, lost("hexdump"), 1},
      {{"hostname"}, lost("hostname"), 1},
      {{"ifconfig", "lo"}, lost("ifconfig"), 1},
      {{"kill", "-l"}, lost("kill"), 1},
      {{"ls", "-l", d}, lost("ls"), 1},
      {{"mount"}, lost("mount"), 1},
      {{"netstat", "-an"}, lost("netstat"), 1},
      {{"ps"}, lost("ps"), 1},
      {{"pwd"}, lost("pwd"), 1},
      {{"route", "-n"}, lost("route"), 1},
      {{"tar", "-tvf", archive}, lost("tar"), 1},
      {{"tar", "-xOf", archive}, "tar: write error: No space left on device\n", 1},
      {{"top", "-b", "-n", "1"}, lost("top"), 1},
      // The banner goes to standard output and its messages with it.
      {{"tessera"}, "", 1},
  };
  // The kernel's log may be closed to this user or machine; reading it
  // changes nothing.
  if (run_applet({"dmesg"}).status == 0) cases.push_back({{"dmesg"}, lost("dmesg"), 1});
  if (access("/proc/modules", R_OK) == 0) cases.push_back({{"lsmod"}, lost("lsmod"), 1});
  for (const full_case& c : cases) {
    run_result r = run_into_full_device(c.argv, "x\n");
    EXPECT_EQ(r.err, c.err) << join_words(c.argv);
    EXPECT_EQ(r.status, c.status) << join_words(c.argv);
  }
}

}  // namespace
