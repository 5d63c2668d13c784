// syslogd on a socket of the test's own (-p), never the machine's /dev/log,
// fed by util-linux logger (the peer sender) and by Tessera's logger.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "harness.h"

namespace {

// Runs syslogd as a child process in a temporary folder, sends it messages and compares the log
// files it writes. Building a syslog_daemon writes the configuration, forks, and waits for the
// socket to appear. A test then sends through logger(), reads back through lines(), which polls
// because delivery is asynchronous, and compares text that bodies() has stripped of time and host.
// The destructor stops the daemon, so a failed assertion leaves none running.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& data) { std::ofstream(path) << data; }

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Waits, bounded, until what holds.
template <class F>
bool eventually(F what) {
  // 1000 tries 10 ms apart give about ten seconds, plus the time what itself takes; the call after
  // the loop looks once more after the last sleep.
  for (int i = 0; i < 1000; i++) {
    if (what()) return true;
    usleep(10000);
  }
  return what();
}

// The lines of a log file without their time stamp and host name.
std::string bodies(const std::string& log) {
  std::string out;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    // The stamp "Mmm dd hh:mm:ss " fills 16 characters, so the host starts at index 16 and ends at
    // the next space: "Mar  4 05:06:07 box app: hi" becomes "app: hi". A line too short for that
    // is kept whole.
    size_t host_end = line.size() > 16 ? line.find(' ', 16) : std::string::npos;
    out += (host_end == std::string::npos ? line : line.substr(host_end + 1)) + "\n";
    at = end + 1;
  }
  return out;
}

std::string short_host_name() {
  char name[256] = {};
  // One byte less than the buffer keeps the last zero in place, so the name is terminated even if
  // it is cut.
  gethostname(name, sizeof name - 1);
  std::string s = name;
  return s.substr(0, s.find('.'));
}

struct syslog_daemon {
  std::string dir, socket, config;
  pid_t pid = -1;
  std::string err_file;

  explicit syslog_daemon(const std::string& conf, std::vector<std::string> extra = {}) {
    dir = make_temp_dir();
    socket = dir + "/dev-log";
    config = dir + "/syslog.conf";
    err_file = dir + "/stderr";
    std::string text = conf;
    // Puts the temporary folder in for each DIR, so "-DIR/mail" names a file inside it.
    for (size_t at; (at = text.find("DIR")) != std::string::npos;) text.replace(at, 3, dir);
    write_file(config, text);
    std::vector<std::string> args = emulator_prefix();
    args.push_back(applet_path("syslogd"));
    // -n keeps syslogd in the foreground, so the pid from fork stays the one stop() signals and
    // waits for. -m 0 turns off the periodic mark lines, which would upset the exact comparisons.
    for (const char* a : {"-n", "-m", "0", "-f"}) args.push_back(a);
    args.push_back(config);
    args.push_back("-p");
    args.push_back(socket);
    args.insert(args.end(), extra.begin(), extra.end());
    pid = fork();
    if (pid == 0) {
      int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      std::vector<char*> argv;
      // The pointers lead into args, which must stay unchanged until execv.
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only if execv fails; _exit keeps the child from running on as a second copy of the
      // test program or flushing its inherited buffers.
      _exit(127);
    }
    eventually([&] { return exists(socket); });
  }
  ~syslog_daemon() { stop(); }

  // SIGTERM; the exit status.
  int stop() {
    // After a stop, or a failed fork, pid is -1, and kill(-1, ...) would signal every process the
    // user may signal. This also lets the destructor follow an explicit stop().
    if (pid < 0) return -1;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    // Death by signal must not look like success: an uncaught SIGTERM, 15, gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  run_result logger(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"logger", "-u", socket});
    return run_applet(args, with_input(input));
  }
  std::string file(const std::string& name) { return read_file(dir + "/" + name); }
  // Waits until the file holds at least count lines.
  std::string lines(const std::string& name, size_t count) {
    std::string text;
    // text keeps the last reading, so after a timeout the caller's comparison shows what did
    // arrive. More than count lines also end the wait.
    eventually([&] {
      text = file(name);
      size_t n = 0;
      for (char c : text) n += c == '\n';
      return n >= count;
    });
    return bodies(text);
  }
};

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

bool have_peer_logger() { return run_command({"logger", "--version"}).status == 0; }

}  // namespace

// Each selector form routes its messages, from both senders; the classic
// line carries the time stamp and the host name.
TEST(Syslogd, SelectorsAndActions) {
  // *.info takes info and above, and mail.none takes mail out again. The = form takes debug alone,
  // and kern.!err drops err and above, so kern.warning reaches kern-low but kern.crit does not.
  syslog_daemon d(
      "# comment\n"
      "*.info;mail.none        DIR/all\n"
      "mail.*                  -DIR/mail\n"
      "*.=debug                DIR/debug\n"
      "local0,local1.warning   DIR/local\n"
      "kern.*;kern.!err        DIR/kern-low\n");
  EXPECT_EQ(d.logger({"-t", "app", "one", "two"}).status, 0);
  EXPECT_EQ(d.logger({"-t", "app", "-p", "mail.err", "to mail"}).status, 0);
  EXPECT_EQ(d.logger({"-t", "app", "-p", "user.debug", "debugging"}).status, 0);
  EXPECT_EQ(d.logger({"-t", "app", "-p", "local1.err", "local one"}).status, 0);
  EXPECT_EQ(d.logger({"-t", "app", "-p", "local1.notice", "too low"}).status, 0);
  EXPECT_EQ(d.logger({"-t", "k", "-p", "kern.warning", "kernel low"}).status, 0);
  EXPECT_EQ(d.logger({"-t", "k", "-p", "kern.crit", "kernel high"}).status, 0);
  // With no message words logger reads its input; the blank line in the middle leaves no record.
  EXPECT_EQ(d.logger({"-t", "lines", "-p", "user.notice"}, "first\n\nsecond\n").status, 0);
  bool peer = have_peer_logger();
  if (peer) {
    EXPECT_EQ(run_command({"logger", "-u", d.socket, "-t", "peer", "-p", "daemon.info", "from the peer"}).status, 0);
    EXPECT_EQ(run_command({"logger", "-u", d.socket, "--rfc5424", "-t", "peer5", "-p", "daemon.info", "five"}).status, 0);
  }
  // Eight lines are the daemon's start line and seven messages; the mail and debug ones do not
  // belong here. The peer adds two.
  std::string all = d.lines("all", peer ? 10 : 8);
  std::string expected = "syslogd: started\napp: one two\napp: local one\napp: too low\nk: kernel low\nk: kernel high\n"
                         "lines: first\nlines: second\n";
  if (peer) expected += "peer: from the peer\npeer5: five\n";
  EXPECT_EQ(all, expected);
  EXPECT_EQ(d.lines("mail", 1), "app: to mail\n");
  EXPECT_EQ(d.lines("debug", 1), "app: debugging\n");
  EXPECT_EQ(d.lines("local", 1), "app: local one\n");
  EXPECT_EQ(d.lines("kern-low", 1), "k: kernel low\n");
  // The classic form: "Mmm dd hh:mm:ss HOST ".
  std::string raw = d.file("mail");
  ASSERT_GT(raw.size(), 16u);
  EXPECT_EQ(raw[3], ' ');
  EXPECT_EQ(raw[9], ':');
  EXPECT_EQ(raw.substr(16, short_host_name().size() + 1), short_host_name() + " ");
  EXPECT_EQ(d.stop(), 0);
  EXPECT_FALSE(exists(d.socket));
  // The daemon has exited, so no polling is needed; substr skips the lines already compared.
  EXPECT_EQ(bodies(d.file("all")).substr(expected.size()), "syslogd: exiting\n");
}

// Control bytes cannot forge a line or reach a terminal raw; a message of
// 64 KiB comes whole; a bad configuration line is told with its number
// and the good ones still work.
TEST(Syslogd, HostileMessagesAndBadConfiguration) {
  syslog_daemon d("*.* DIR/all\nbogus.info DIR/never\nmail.loud DIR/never\nnolevel DIR/never\n");
  // "end" is a literal of its own because \x9b would otherwise take its e as another hex digit. In
  // the log 0x9b shows as #233, its value in octal.
  EXPECT_EQ(d.logger({"-t", "t", std::string("a\nfake: line\x1b[2J\x7f") + "\xc2\x9b" + "end"}).status, 0);
  // The 100 bytes left free make room for the priority, stamp and tag within 64 KiB.
  std::string big(65536 - 100, 'x');
  EXPECT_EQ(d.logger({"-t", "big", big}).status, 0);
  // A datagram with a NUL and no priority: user.notice.
  {
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", d.socket.c_str());
    // sizeof raw - 1 counts the inner NUL but not the closing one: 8 + 1 + 4 = 13 bytes.
    static const char raw[] = "raw: nul\0here";
    EXPECT_EQ(sendto(fd, raw, sizeof raw - 1, 0, (sockaddr*)&addr, sizeof addr), (ssize_t)sizeof raw - 1);
    close(fd);
  }
  std::string all = d.lines("all", 4);
  EXPECT_NE(all.find("t: a^Jfake: line^[[2J^?\xc2#233end\n"), std::string::npos) << all;
  EXPECT_NE(all.find("big: " + big + "\n"), std::string::npos);
  EXPECT_NE(all.find("raw: nul^@here\n"), std::string::npos) << all;
  EXPECT_FALSE(exists(d.dir + "/never"));
  std::string err = read_file(d.err_file);
  EXPECT_NE(err.find("syslogd: " + d.config + ": line 2: unknown facility 'bogus'"), std::string::npos) << err;
  EXPECT_NE(err.find("line 3: unknown level 'loud'"), std::string::npos) << err;
  EXPECT_NE(err.find("line 4: no level in 'nolevel'"), std::string::npos) << err;
}

// -s KB -b N: the file is renamed to .0, .0 to .1 ..., N kept; SIGHUP
// reads the configuration again.
TEST(Syslogd, RotationAndReload) {
  syslog_daemon d("*.* -DIR/log\n", {"-s", "1", "-b", "2"});
  std::string text(200, 'r');
  // Each line takes over 220 bytes, so at most four fit in 1 KB, and 20 messages rotate often
  // enough that a log.2 would show if old files were not dropped.
  for (int i = 0; i < 20; i++) ASSERT_EQ(d.logger({"-t", "n" + std::to_string(i), text}).status, 0);
  ASSERT_TRUE(eventually([&] { return d.file("log").find("n19:") != std::string::npos; }));
  for (const char* name : {"log", "log.0", "log.1"}) {
    std::string f = d.file(name);
    EXPECT_GT(f.size(), 0u) << name;
    EXPECT_LE(f.size(), 1024u) << name;
  }
  EXPECT_FALSE(exists(d.dir + "/log.2"));
  // Oldest to newest, the kept lines follow on with no gap, up to the last.
  std::string kept = bodies(d.file("log.1") + d.file("log.0") + d.file("log"));
  int previous = -1;
  // The match is on a newline and the tag's n, so at + 2 is the first digit and atoi stops at the
  // colon. The first kept line has no newline before it and is passed over.
  for (size_t at = 0; (at = kept.find("\nn", at)) != std::string::npos; at++) {
    int n = atoi(kept.c_str() + at + 2);
    if (previous >= 0) {
      EXPECT_EQ(n, previous + 1) << kept;
    }
    previous = n;
  }
  EXPECT_EQ(previous, 19);

  write_file(d.config, "*.* " + d.dir + "/after\n");
  kill(d.pid, SIGHUP);
  // SIGHUP is handled asynchronously; a message sent before the new file exists could still go by
  // the old rules.
  ASSERT_TRUE(eventually([&] { return exists(d.dir + "/after"); }));
  EXPECT_EQ(d.logger({"-t", "t", "after the reload"}).status, 0);
  EXPECT_EQ(d.lines("after", 2), "syslogd: configuration read again\nt: after the reload\n");
}

// @host:port forwards by UDP, in the classic form or RFC 5424 with -5.
TEST(Syslogd, Forwarding) {
  int listener = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero here, so the kernel picks a free one, which getsockname reads back for
  // the target.
  ASSERT_EQ(bind(listener, (sockaddr*)&addr, sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, (sockaddr*)&addr, &len);
  std::string target = "@127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  auto receive = [&] {
    pollfd p = {listener, POLLIN, 0};
    char buf[2048];
    // Bounds the wait at ten seconds, so a lost datagram fails the comparison instead of hanging
    // the test.
    if (poll(&p, 1, 10000) != 1) return std::string("<nothing>");
    ssize_t n = recv(listener, buf, sizeof buf, 0);
    return std::string(buf, n > 0 ? (size_t)n : 0);
  };
  for (bool rfc5424 : {false, true}) {
    std::vector<std::string> extra;
    if (rfc5424) extra.push_back("-5");
    syslog_daemon d("local3.* " + target + "\n", extra);
    EXPECT_EQ(d.logger({"-t", "fw", "-i", "-p", "local3.warning", "over the wire"}).status, 0);
    std::string got = receive();
    std::string host = short_host_name();
    if (!rfc5424) {
      // The priority is facility times 8 plus level: local3 is 19 and warning 4, so 19 * 8 + 4 =
      // 156.
      EXPECT_EQ(got.substr(0, 5), "<156>");
      EXPECT_NE(got.find(" " + host + " fw["), std::string::npos) << got;
      EXPECT_TRUE(ends_with(got, "]: over the wire")) << got;
    } else {
      EXPECT_EQ(got.substr(0, 7), "<156>1 ");
      EXPECT_NE(got.find(" " + host + " fw "), std::string::npos) << got;
      // The two dashes are the empty message id and structured data of RFC 5424.
      EXPECT_TRUE(ends_with(got, " - - over the wire")) << got;
    }
  }
  close(listener);
}

TEST(Syslogd, BadOptions) {
  run_result r = run_applet({"syslogd", "-x"});
  EXPECT_EQ(r.status, 1);
  // rfind from position 0 can match only at the very start, so this checks how the error output
  // begins.
  EXPECT_EQ(r.err.rfind("syslogd: invalid option -- 'x'\n", 0), 0u) << r.err;
  r = run_applet({"syslogd", "-n", "-p", "/nonexistent-dir/log"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("syslogd: bind"), std::string::npos) << r.err;
}
