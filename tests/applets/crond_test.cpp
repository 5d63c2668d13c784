// crond with the test build's clock (TESSERA_CRON_TIMES: the readings of
// the clock in turn, the end after the last), fixture accounts bound over
// /etc/passwd and /etc/group in a mount namespace of its own, its tables in
// a directory of the test and its log lines caught on a socket of the test.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include "tests/applets/harness.h"

namespace {

constexpr long t0 = 1798761600;  // 2027-01-01 00:00 UTC, a Friday

void write_file(const std::string& path, const std::string& data, mode_t mode = 0600) {
  std::ofstream(path) << data;
  chmod(path.c_str(), mode);
}

// The log lines crond sends while it runs, as "<PRI>text" with the time
// stamp and the tag taken off, sorted (jobs run side by side).
struct log_catcher {
  int fd = -1;
  std::atomic<bool> done{false};
  std::vector<std::string> lines;
  std::thread thread;

  explicit log_catcher(const std::string& path) {
    unlink(path.c_str());
    fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, (sockaddr*)&addr, sizeof addr), 0) << path;
    thread = std::thread([this] {
      for (;;) {
        pollfd p = {fd, POLLIN, 0};
        bool ending = done;
        if (poll(&p, 1, 50) <= 0) {
          if (ending) return;
          continue;
        }
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) continue;
        std::string m(buf, n);
        size_t pri_end = m.find('>'), tag_end = m.find("]: ");
        lines.push_back(m.substr(0, pri_end + 1) + (tag_end == std::string::npos ? m : m.substr(tag_end + 3)));
      }
    });
  }
  std::vector<std::string> finish() {
    done = true;
    thread.join();
    close(fd);
    std::sort(lines.begin(), lines.end());
    return lines;
  }
};

struct cron_fixture {
  std::string dir = make_temp_dir();

  cron_fixture() {
    write_file(dir + "/passwd",
               "root:x:0:0::/root:/bin/sh\nalice:x:1000:100::" + dir + "/home:/bin/false\n");
    write_file(dir + "/group", "root:x:0:\nusers:x:100:\nwheel:x:10:bob,alice\n");
    mkdir((dir + "/home").c_str(), 0755);
    mkdir((dir + "/spool").c_str(), 0755);
    write_file(dir + "/crontab", "");
  }
  // Runs crond -f over the clock readings times; its standard error and
  // status, and the log lines.
  std::vector<std::string> run(const std::string& times, run_result& r, const std::string& options = "",
                               const std::string& zone = "UTC0") {
    log_catcher log(dir + "/log");
    std::string script = "cd '" + dir + "' && mount --bind passwd /etc/passwd && mount --bind group /etc/group && exec " +
                         applet_command("crond") + " -f -c spool " + options;
    run_options opts;
    opts.env = {"TZ=" + zone, "TESSERA_CRON_TIMES=" + times, "TESSERA_CRON_LOG=" + dir + "/log",
                "TESSERA_CRON_SYSTEM=" + dir + "/crontab"};
    r = run_command({"unshare", "--mount", "--propagation", "private", "bash", "-c", script}, opts);
    return log.finish();
  }
};

std::string at(long minutes, long seconds = 0) { return std::to_string(t0 + minutes * 60 + seconds) + " "; }

TEST(Crond, ClockSteps) {
  if (!running_as_root()) GTEST_SKIP() << "needs root for a mount namespace over /etc/passwd";
  cron_fixture f;
  write_file(f.dir + "/spool/root",
             "* * * * * echo every\n30 0 * * * echo at-0030\n45 0 * * * echo at-0045\n0 1 * * * echo at-0100\n"
             "30 1 * * * echo at-0130\n0 * * * * echo hourly\n0 4 * * * echo at-0400\n0 6 * * * echo at-0600\n"
             "@reboot echo boot\n");
  run_result r;
  // Start at 00:00 (nothing due yet), 00:01 twice, forward to 02:00 (the
  // fixed-time jobs between run once), back to 01:30 (only the frequent
  // ones run), 02:01, then forward by four hours (taken as the new time).
  std::vector<std::string> log =
      f.run(at(0) + at(1) + at(1, 30) + at(120) + at(90) + at(121) + at(360), r, "-l 5");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> want = {"<77>at-0030", "<77>at-0045", "<77>at-0100", "<77>at-0130", "<77>at-0600",
                                   "<77>boot",    "<77>every",   "<77>every",   "<77>every",   "<77>every",
                                   "<77>every",   "<77>hourly",  "<77>hourly"};
  EXPECT_EQ(log, want);
}

TEST(Crond, DaylightSavingTime) {
  if (!running_as_root()) GTEST_SKIP() << "needs root for a mount namespace over /etc/passwd";
  if (access("/usr/share/zoneinfo/Europe/Berlin", R_OK)) GTEST_SKIP() << "no zone Europe/Berlin here";
  cron_fixture f;
  write_file(f.dir + "/spool/root",
             "30 2 * * * echo at-0230\n15 2 * * * echo at-0215\n30 * * * * echo half-hour\n* * * * * echo every\n");
  run_result r;
  // Autumn: 02:29 to 02:31 summer time, then 02:29 and 02:30 again in
  // winter time: the fixed-time job runs once, the hourly one twice.
  std::vector<std::string> log = f.run("1824942540 1824942600 1824942660 1824946140 1824946200", r, "-l 5",
                                       "Europe/Berlin");
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> want = {"<77>at-0230", "<77>every", "<77>every", "<77>every", "<77>every",
                                   "<77>half-hour", "<77>half-hour"};
  EXPECT_EQ(log, want);
  // Spring: 01:58, 01:59, then 03:00 and 03:01: the jobs of the hour that
  // did not happen run once, at 03:00.
  log = f.run("1806195480 1806195540 1806195600 1806195660", r, "-l 5", "Europe/Berlin");
  EXPECT_EQ(r.status, 0) << r.err;
  want = {"<77>at-0215", "<77>at-0230", "<77>every", "<77>every", "<77>every"};
  EXPECT_EQ(log, want);
}

TEST(Crond, UsersEnvironmentAndBadTables) {
  if (!running_as_root()) GTEST_SKIP() << "needs root for a mount namespace over /etc/passwd";
  cron_fixture f;
  write_file(f.dir + "/spool/alice",
             "GREETING = \"hi there\"\nSHELL=/bin/sh\n"
             "* * * * * echo \"$USER $LOGNAME $HOME $SHELL $PATH $GREETING $(id -u) $(id -G)\"; pwd; echo oops >&2\n"
             "* 25 * * * echo never\n"
             "* * * * * tr a-z A-Z%hello%world\n"
             "* * * * * echo 50\\% done\n"
             "* * * * * head -c 3000 /dev/zero | tr '\\0' x\n");
  chown((f.dir + "/spool/alice").c_str(), 1000, 100);
  write_file(f.dir + "/spool/nobody-here", "* * * * * echo nobody\n");
  write_file(f.dir + "/spool/root", "* * * * * echo open to all\n", 0622);
  write_file(f.dir + "/crontab", "PATH=/sbin:/bin\n*/5 * * * * alice echo system $PATH\n* * * * * root\n");
  run_result r;
  std::vector<std::string> log = f.run(at(4) + at(5), r);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string home = f.dir + "/home";
  std::vector<std::string> want = {
      "<75>" + f.dir + "/crontab: line 3: no command, skipped",
      "<75>nobody-here: no such user, table skipped",
      "<75>" + f.dir + "/spool/alice: line 4: bad hour, skipped",
      "<75>" + f.dir + "/spool/root: not a plain file of its owner, skipped",
      "<77>" + home,
      "<77>50% done",
      "<77>HELLO",
      "<77>WORLD",
      "<77>" + std::string(1023, 'x'),  // a long line cut
      "<77>alice alice " + home + " /bin/sh /usr/bin:/bin hi there 1000 100 10",
      "<77>oops",
      "<77>system /sbin:/bin",
      "<78>(alice) CMD (echo \"$USER $LOGNAME $HOME $SHELL $PATH $GREETING $(id -u) $(id -G)\"; pwd; echo oops >&2)",
      "<78>(alice) CMD (echo 50\\% done)",
      "<78>(alice) CMD (echo system $PATH)",
      "<78>(alice) CMD (head -c 3000 /dev/zero | tr '\\0' x)",
      "<78>(alice) CMD (tr a-z A-Z%hello%world)",
      "<78>ended",
      "<78>started",
  };
  std::sort(want.begin(), want.end());
  EXPECT_EQ(log, want);
  // In the foreground its own lines go to standard error too.
  EXPECT_NE(r.err.find("spool/alice: line 4: bad hour, skipped\n"), std::string::npos) << r.err;
}

TEST(Crond, EndsOnSigterm) {
  if (!running_as_root()) GTEST_SKIP() << "needs root for PID and mount namespaces";
  cron_fixture f;
  // The real clock: it sleeps to the next minute, and SIGTERM ends it.
  std::string script = "cd '" + f.dir + "' || exit; " + applet_command("crond") +
                       " -f -l err -c spool & sleep 0.5; kill -TERM $!; wait $!; echo status $?";
  run_options opts;
  opts.env = {"TESSERA_CRON_SYSTEM=" + f.dir + "/crontab", "TESSERA_CRON_LOG=" + f.dir + "/no-log"};
  run_result r = run_command({"unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "bash", "-c", script}, opts);
  EXPECT_EQ(r.out, "status 0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(run_applet({"crond", "-l", "loud"}).err, "crond: unknown level 'loud'\n");
}

}  // namespace
