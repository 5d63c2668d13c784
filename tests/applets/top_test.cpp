// top against known processes in a PID namespace, against a made-up /proc
// whose counters change between the two scans (FIFOs fed by the fixture),
// and with bad options and broken files.
#include <math.h>
#include <time.h>
#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include "tests/applets/proc_fixture.h"


static const std::string heading = "  PID  PPID USER     STAT   VSZ %MEM %CPU COMMAND";

static unsigned long mem_total_kb() {
  std::ifstream f("/proc/meminfo");
  std::string key;
  unsigned long kb = 0;
  f >> key >> kb;
  return kb;
}

// Whether text is FORM, or FORM cut anywhere; '#' in FORM stands for a
// number, of which a cut may leave only the first digits.
static bool is_form_or_cut(const std::string& text, const char* form) {
  size_t i = 0;
  for (; *form && i < text.size(); form++) {
    if (*form != '#') {
      if (text[i++] != *form) return false;
      continue;
    }
    if (!isdigit((unsigned char)text[i])) return false;
    while (i < text.size() && isdigit((unsigned char)text[i])) i++;
  }
  return i == text.size();
}

TEST(Top, BatchScreenOfKnownProcesses) {
  REQUIRE_NAMESPACES();
  std::string d = make_temp_dir();
  std::string script = R"SH(
set -u
ln -s "$(command -v sleep)" "$D/a (b) c"
use_fixture_users
start parens "a (b) c" "$D/a (b) c" 1000
start nice5 sleep nice -n 5 sleep 1000
start longuser sleep setpriv --reuid 4322 --regid 4322 --clear-groups sleep 1000
start_zombie
ps -e -o pid=,ppid=,vsz= | sed 's/^/ref /'
(exec $EMU "$APPLETS/top" -b -n 1) > "$D/out" 2> "$D/err" &
toppid=$!
wait $toppid
echo "status $? $toppid"
sed 's/^/out:/' "$D/out"
cat "$D/err"
)SH";
  run_result r = run_in_pid_namespace(d, script);
  ASSERT_EQ(r.err, "");
  std::map<std::string, std::pair<std::string, std::string>> kinds = {
      {"parens", {"root", "S  "}}, {"nice5", {"root", "S N"}},   {"longuser", {"averylon", "S  "}},
      {"zparent", {"root", "S  "}}, {"zombie", {"root", "Z  "}}, {"init", {"root", "S  "}},
  };
  std::map<std::string, std::string> commands = {
      {"parens", d + "/a (b) c 1000 "}, {"nice5", "sleep 1000 "},  {"longuser", "sleep 1000 "},
      {"zparent", "sleep 1000 "},       {"zombie", "[sleep]"},      {"init", "bash " + d + "/fixture.sh "},
  };
  fixture_report rep = read_fixture_report(r.out);
  std::map<unsigned, std::string>& kind_of = rep.kind_of;
  kind_of[1] = "init";
  int status = rep.status;
  unsigned top_pid = rep.pid;
  std::string out;
  for (auto& line : rep.out) out += line + "\n";
  ASSERT_EQ(status, 0);
  std::vector<std::string> lines = split_lines(out);
  ASSERT_GE(lines.size(), 6u) << out;

  // The summary: figures of this kernel, in the documented layout, cut at
  // 78 characters, which the figures of a large machine reach (where the
  // cut falls depends on how many digits they have).
  std::smatch m;
  ASSERT_TRUE(std::regex_search(lines[0], m, std::regex("^Mem: (\\d+)K used, (\\d+)K free, ")) &&
              lines[0].size() <= 78)
      << lines[0];
  EXPECT_TRUE(is_form_or_cut(lines[0], "Mem: #K used, #K free, #K shrd, #K buff, #K cached")) << lines[0];
  if (lines[0].size() < 78) {
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("Mem: \\d+K used, \\d+K free, \\d+K shrd, \\d+K buff, \\d+K cached")))
        << lines[0];
  }
  EXPECT_EQ(std::stoul(m[1]) + std::stoul(m[2]), mem_total_kb());
  ASSERT_TRUE(std::regex_match(lines[1], m,
                               std::regex("CPU: *(\\d+)% usr *(\\d+)% sys *(\\d+)% nic *(\\d+)% idle *(\\d+)% io "
                                          "*(\\d+)% irq *(\\d+)% sirq")))
      << lines[1];
  unsigned sum = 0;
  for (int i = 1; i <= 7; i++) sum += std::stoul(m[i]);
  EXPECT_LE(sum, 100u);  // each share is rounded down; steal is not shown
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("Load average: [0-9.]+ [0-9.]+ [0-9.]+ \\d+/\\d+ \\d+")))
      << lines[2];
  EXPECT_EQ(lines[3], heading);
  // A batch screen ends with a newline, and top with one more.
  EXPECT_EQ(out.substr(out.size() - 2), "\n\n");

  // Every process exactly, top itself aside; sorted by size as nothing
  // used CPU time.
  std::vector<std::string> entries(lines.begin() + 4, lines.end() - 1);
  std::vector<std::string> expected;
  unsigned long total = mem_total_kb();
  for (auto& [pid, kind] : kind_of) {
    unsigned ppid = rep.ref[pid].at(0), vsz = rep.ref[pid].at(1);
    unsigned mem = (unsigned)floor(vsz * 100.0 / total + 0.5);
    std::string line = format("%5u%6u %-8.8s %s%7u%4u%%   0%% ", pid, ppid, kinds[kind].first.c_str(),
                              kinds[kind].second.c_str(), vsz, mem);
    expected.push_back((line + commands[kind]).substr(0, 79));
  }
  std::string own = format("%5u", top_pid);
  auto self = std::find_if(entries.begin(), entries.end(), [&](auto& e) { return e.substr(0, 5) == own; });
  ASSERT_NE(self, entries.end()) << out;
  entries.erase(self);
  unsigned last_vsz = UINT32_MAX;
  for (auto& e : entries) {
    unsigned vsz = std::stoul(e.substr(24, 7));
    EXPECT_LE(vsz, last_vsz) << out;
    last_vsz = vsz;
  }
  std::sort(entries.begin(), entries.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries, expected);
}

TEST(Top, InteractiveScreenHoldsTwentyProcesses) {
  REQUIRE_NAMESPACES();
  std::string d = make_temp_dir();
  run_result r = run_in_pid_namespace(d, R"SH(
for ((i = 0; i < 25; i++)); do sleep 1000 & done
wait_for state_is $! S
run top -n 1
)SH");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.substr(0, 11), "\033[H\033[JMem: ");
  EXPECT_NE(r.out.find("\n\033[7m" + heading + "\033[0m\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 6), "\r\033[0m\n");
  std::vector<std::string> lines = split_lines(r.out.substr(r.out.find("\033[0m") + 5));
  EXPECT_EQ(lines.size(), 20u) << r.out;
  for (auto& line : lines) EXPECT_LE(line.size(), 80u) << line;  // 79 and the final \r
}

// On a terminal q ends top, and so does Ctrl-C: status 0, attributes
// reset and the cursor on a line of its own, the terminal's modes as
// they were.
TEST(Top, QuitsCleanlyOnQAndCtrlC) {
  REQUIRE_NAMESPACES();
  if (run_command({"sh", "-c", "command -v script"}).status != 0) GTEST_SKIP() << "needs script for a terminal";
  std::string d = make_temp_dir();
  run_result r = run_in_pid_namespace(d, R"SH(
# The key goes once top has drawn its screen. script runs the command in
# $SHELL: bash, which waits for top after Ctrl-C where dash would die.
for key in q $'\003'; do
  rm -f $D/out
  { for ((i = 0; i < 300; i++)); do grep -qs Mem: $D/out && break; sleep 0.1; done
    printf '%s' "$key"; sleep 3; } |
    SHELL=/bin/bash timeout 60 script -qec "stty -g > $D/before; $EMU $APPLETS/top -d 100; echo status \$?; stty -g > $D/after" /dev/null > $D/out
  tail -c 16 $D/out | od -An -c | tr -s ' \n' ' '
  cmp -s $D/before $D/after && echo same modes
done
)SH");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, " 033 [ 0 m \\r \\n s t a t u s 0 \\r \\n same modes\n"
                   " 033 [ 0 m \\r \\n s t a t u s 0 \\r \\n same modes\n");
}

// A made-up /proc: process 100 and the CPU counters are FIFOs that give
// one text per scan, so the figures are known exactly. Each case is
// (meminfo, loadavg or "-" for none, cpu lines, stat lines of 100).
struct fake_top_case {
  std::string meminfo, loadavg;
  std::vector<std::string> cpu, busy_stat;
  std::string args, out, err;
  int status;
};

static std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

static std::string stat_line(unsigned pid, const char* comm, char state, unsigned ticks,
                             unsigned long long vsz) {
  return format("%u (%s) %c 1 1 1 0 -1 0 0 0 0 0 %u %u 0 0 20 0 1 0 10 %llu 100 0", pid, comm, state,
                ticks * 2 / 3, ticks / 3, vsz * 1024);
}

static run_result run_fake_top(const fake_top_case& c) {
  std::string d = make_temp_dir();
  std::string script = R"SH(
set -eu
use_fixture_users
P="$D/proc"
# On tmpfs: its small directory offsets suit 32-bit programs under qemu too.
mkdir "$P"
mount -t tmpfs fake "$P"
mkdir "$P/100" "$P/101"
# One text per open of a FIFO, the last one again for a scan too many.
# The writer holds the FIFO open until the reader has closed it (a write
# fails then), so no two texts ever meet in one read; the text is padded
# to the 1023 bytes a stat reader takes, so it needs no end of file.
feed() {
  local file=$1; shift
  if [ $# = 1 ]; then printf '%s\n' "$1" > "$file"; return; fi
  mkfifo "$file"
  perl -e '
    $SIG{PIPE} = "IGNORE";
    my ($file, @texts) = @ARGV;
    for my $text (@texts, ($texts[-1]) x 3) {
      open(my $f, ">", $file) or die "$file: $!";
      my $data = "$text\n";
      syswrite($f, $data . " " x (1023 - length $data));
      for (1 .. 500) { defined syswrite($f, " ") or last; select(undef, undef, undef, 0.01); }
      close $f;
    }' "$file" "$@" > /dev/null 2>&1 &
}
printf 'busy\0--x\0' > "$P/100/cmdline"
: > "$P/101/cmdline"
)SH";
  if (!c.meminfo.empty()) script += "printf '%s' " + shell_quote(c.meminfo) + " > \"$P/meminfo\"\n";
  if (c.loadavg != "-") script += "printf '%s' " + shell_quote(c.loadavg) + " > \"$P/loadavg\"\n";
  auto feed = [&](const std::string& file, const std::vector<std::string>& texts) {
    if (texts.empty()) return;
    script += "feed \"$P/" + file + "\"";
    for (auto& t : texts) script += " " + shell_quote(t);
    script += "\n";
  };
  feed("stat", c.cpu);
  feed("100/stat", c.busy_stat);
  feed("101/stat", {stat_line(101, "big", 'S', 30, 100000)});
  script += "mount --bind \"$P\" /proc\nrun top " + c.args + "\n";
  // Its own PID namespace, so the feeders end with the fixture.
  return run_fixture({"unshare", "--pid", "--fork", "--kill-child", "--mount"}, d, script);
}

static const char* modern_meminfo =
    "MemTotal:        1000000 kB\nMemFree:          250000 kB\nMemAvailable:     500000 kB\n"
    "Buffers:           10000 kB\nCached:            20000 kB\nSwapCached:            0 kB\n";

TEST(Top, ExactFiguresFromAMadeUpProc) {
  REQUIRE_NAMESPACES();
  std::string mem = "Mem: 750000K used, 250000K free, 0K shrd, 10000K buff, 20000K cached\n";
  // Process 100 uses 150 ticks between the scans, 101 none; 100 has
  // 500000 KiB of 1000000 (488m), 101 100000 KiB (97m).
  std::vector<std::string> busy = {stat_line(100, "busy", 'R', 0, 500000), stat_line(100, "busy", 'R', 150, 500000)};
  std::string entries =
      "\n  100     1 root     R     488m  50%  15% busy --x "
      "\n  101     1 root     S      97m  10%   0% [big]";
  const fake_top_case cases[] = {
      // Only four counters (an older kernel): io, irq and sirq are 0.
      {modern_meminfo, "0.50 0.25 0.10 1/2 101\n", {"cpu  100 0 50 850", "cpu  200 0 100 1700"}, busy,
       "-b -n 1",
       mem + "CPU:  10% usr   5% sys   0% nic  85% idle   0% io   0% irq   0% sirq\n"
             "Load average: 0.50 0.25 0.10 1/2 101\n" + heading + entries + "\n\n",
       "", 0},
      // All eight; the processes' ticks (150) are fewer than the busy ones
      // (190): 150 / 190 of 19%.
      {modern_meminfo, "0.50 0.25 0.10 1/2 101\n",
       {"cpu  100 0 50 800 10 20 20 0", "cpu  200 0 100 1600 20 40 40 0"}, busy, "-b -n 1",
       mem + "CPU:  10% usr   5% sys   0% nic  80% idle   1% io   2% irq   2% sirq\n"
             "Load average: 0.50 0.25 0.10 1/2 101\n" + heading + entries + "\n\n",
       "", 0},
      // An older kernel's meminfo in bytes; no loadavg.
      {"        total:    used:    free:  shared: buffers:  cached:\n"
       "Mem:  1024000000 768000000 256000000 0 10240000 20480000\n",
       "-", {"cpu  100 0 50 850", "cpu  200 0 100 1700"}, busy, "-n 1",
       "\033[H\033[J" + mem + "CPU:  10% usr   5% sys   0% nic  85% idle   0% io   0% irq   0% sirq\n"
       "Load average: \n\033[7m" + heading + "\033[0m" + entries + "\r\033[0m\n",
       "", 0},
      // A process of 20 TiB of address space (every sanitizer build has
      // one) keeps the columns in place; current kernels give "Shmem:"
      // for the shared figure.
      {std::string(modern_meminfo) + "Shmem:             3000 kB\n", "0.50 0.25 0.10 1/2 101\n",
       {"cpu  100 0 50 850", "cpu  200 0 100 1700"},
       {stat_line(100, "busy", 'R', 0, 21474836480ull), stat_line(100, "busy", 'R', 150, 21474836480ull)},
       "-b -n 1",
       "Mem: 750000K used, 250000K free, 3000K shrd, 10000K buff, 20000K cached\n"
       "CPU:  10% usr   5% sys   0% nic  85% idle   0% io   0% irq   0% sirq\n"
       "Load average: 0.50 0.25 0.10 1/2 101\n" + heading +
           "\n  100     1 root     R   20480g9999%  15% busy --x "
           "\n  101     1 root     S      97m  10%   0% [big]\n\n",
       "", 0},
      // The figures of a large machine: the summary is cut at 78 characters.
      {"MemTotal: 24678060 kB\nMemFree: 16512932 kB\nBuffers: 23636 kB\nCached: 4522656 kB\nShmem: 1521832 kB\n",
       "0.50 0.25 0.10 1/2 101\n", {"cpu  100 0 50 850", "cpu  200 0 100 1700"}, busy, "-b -n 1",
       "Mem: 8165128K used, 16512932K free, 1521832K shrd, 23636K buff, 4522656K cache\n"
       "CPU:  10% usr   5% sys   0% nic  85% idle   0% io   0% irq   0% sirq\n"
       "Load average: 0.50 0.25 0.10 1/2 101\n" + heading +
           "\n  100     1 root     R     488m   2%  15% busy --x "
           "\n  101     1 root     S      97m   0%   0% [big]\n\n",
       "", 0},
      // No memory total and no ticks passed: no division by zero.
      {"MemTotal: 0 kB\n", "1 2 3\n", {"cpu 5 5 5 5"}, {stat_line(100, "busy", 'R', 150, 500000)}, "-b -n 1",
       "Mem: 0K used, 0K free, 0K shrd, 0K buff, 0K cached\n"
       "CPU:   0% usr   0% sys   0% nic   0% idle   0% io   0% irq   0% sirq\n"
       "Load average: 1 2 3\n" + heading +
           "\n  100     1 root     R     488m   0%   0% busy --x "
           "\n  101     1 root     S      97m   0%   0% [big]\n\n",
       "", 0},
  };
  for (auto& c : cases) {
    run_result r = run_fake_top(c);
    EXPECT_EQ(r.out, c.out) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
    EXPECT_EQ(r.status, c.status) << c.args;
  }
}

TEST(Top, BrokenSystemFiles) {
  REQUIRE_NAMESPACES();
  std::vector<std::string> busy = {stat_line(100, "busy", 'R', 0, 500000)};
  const fake_top_case cases[] = {
      {modern_meminfo, "-", {}, busy, "-b -n 1", "", "top: can't open 'stat': No such file or directory\n", 1},
      {modern_meminfo, "-", {"intr 5 6"}, busy, "-b -n 1", "", "top: can't read /proc/stat\n", 1},
      {modern_meminfo, "-", {"cpu 1 2 3"}, busy, "-b -n 1", "", "top: can't read /proc/stat\n", 1},
      {modern_meminfo, "-", {""}, busy, "-b -n 1", "", "top: can't read /proc/stat\n", 1},
      {"", "-", {"cpu 1 2 3 4"}, busy, "-b -n 1", "", "top: can't open 'meminfo': No such file or directory\n", 1},
  };
  for (auto& c : cases) {
    run_result r = run_fake_top(c);
    EXPECT_EQ(r.out, c.out) << c.cpu.size();
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(Top, NoProcessesInProc) {
  REQUIRE_NAMESPACES();
  std::string d = make_temp_dir();
  run_result r = run_fixture({"unshare", "--mount"}, d, "mkdir \"$D/proc\"\nmount --bind \"$D/proc\" /proc\nrun top -b\n");
  EXPECT_EQ(r.out, "\n");
  EXPECT_EQ(r.err, "top: no process info in /proc\n");
  EXPECT_EQ(r.status, 0);
}

static double seconds_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

static size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) n++;
  return n;
}

TEST(Top, CountsAndIntervals) {
  // Reads the host's /proc only.
  const struct {
    std::vector<std::string> argv;
    size_t screens;
    double at_least;
  } cases[] = {
      {{"top", "-b", "-n", "2", "-d", "1"}, 2, 1.0},
      {{"top", "-b", "-n", "2", "-d", "-1"}, 2, 1.0},  // -d -1 is -d 1
      {{"top", "bn1"}, 1, 0.1},                        // options without dashes
      {{"top", "-b", "-d", "0", "-n", "3"}, 3, 0.1},
      {{"top", "-bn", "-2", "-d0"}, 2, 0.1},
  };
  for (auto& c : cases) {
    double start = seconds_now();
    run_result r = run_applet(c.argv);
    double took = seconds_now() - start;
    EXPECT_EQ(r.status, 0) << c.argv[1];
    EXPECT_EQ(r.err, "") << c.argv[1];
    EXPECT_EQ(r.out.substr(0, 5), "Mem: ") << c.argv[1];
    EXPECT_EQ(count_of(r.out, "\nMem: ") + 1, c.screens) << c.argv[1];
    EXPECT_EQ(r.out.find('\033'), std::string::npos) << c.argv[1];
    EXPECT_GE(took, c.at_least) << c.argv[1];
  }
}

TEST(Top, BadOptions) {
  std::string usage = usage_text("top", "[-b] [-nCOUNT] [-dSECONDS]");
  const applet_case cases[] = {
      {{"top", "-d", "x"}, "", "top: invalid number 'x'\n", 1},
      {{"top", "-d", "-"}, "", "top: invalid number ''\n", 1},
      {{"top", "-d", "1.5"}, "", "top: invalid number '1.5'\n", 1},
      {{"top", "-d", "70000"}, "", "top: number 70000 is not in 0..65535 range\n", 1},
      {{"top", "-n", "x"}, "", "top: invalid number 'x'\n", 1},
      {{"top", "-d"}, "", "top: option requires an argument -- 'd'\n" + usage, 1},
      {{"top", "-x"}, "", "top: invalid option -- 'x'\n" + usage, 1},
  };
  for (auto& c : cases) expect_case(c);
}

TEST(Top, UnreadableProc) {
  REQUIRE_NAMESPACES();
  std::string d = make_temp_dir();
  run_result r = run_fixture({"unshare", "--mount"}, d, R"SH(
mount -t tmpfs -o mode=0700 fake /proc
setpriv --reuid 65534 --regid 65534 --clear-groups $EMU "$APPLETS/top" -b -n 1
)SH");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "top: chdir(/proc): Permission denied\n");
  EXPECT_EQ(r.status, 1);
}
