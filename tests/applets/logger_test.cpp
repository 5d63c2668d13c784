// logger against a datagram socket of the test's own: what it sends, one
// datagram a message.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "harness.h"

namespace {

// Owns a bound datagram socket that stands in for the system log. It must be constructed before
// logger runs, since bind creates the path that -u names.
struct log_listener {
  std::string path;
  int fd;
  log_listener() : path(make_temp_dir() + "/log"), fd(socket(AF_UNIX, SOCK_DGRAM, 0)) {
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    // A constructor cannot use ASSERT, and without the socket no result would mean anything.
    if (bind(fd, (sockaddr*)&addr, sizeof addr) != 0) abort();
  }
  ~log_listener() { close(fd); }
  // The datagrams waiting, the time stamp ("Mmm dd hh:mm:ss ") cut out.
  std::vector<std::string> received() {
    std::vector<std::string> got;
    pollfd p = {fd, POLLIN, 0};
    // Reads until 200 ms pass with nothing waiting, so each call drains the queue for the next
    // check and an empty result costs that wait.
    while (poll(&p, 1, 200) == 1) {
      char buf[70000];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      std::string d(buf, n > 0 ? (size_t)n : 0);
      size_t close = d.find('>');
      // Counting from '>', the stamp has its first blank at +4 and its first colon at +10, and
      // takes 16 characters: "<13>Jan  2 03:04:05 tag: x" becomes "<13>tag: x". Text of another
      // shape is kept whole and so fails the comparison.
      if (close != std::string::npos && d.size() > close + 16 && d[close + 4] == ' ' && d[close + 10] == ':')
        d.erase(close + 1, 16);
      got.push_back(d);
    }
    return got;
  }
};

}  // namespace

TEST(Logger, WhatItSends) {
  log_listener l;
  using list = std::vector<std::string>;
  // The number sent is facility * 8 + level: the default user.notice is 1 * 8 + 5 = 13,
  // local3.warning 19 * 8 + 4 = 156, and err alone keeps user, 11. Empty input lines send nothing.
  struct row {
    std::vector<std::string> args;
    std::string input;
    list sent;
  } rows[] = {
      {{"-t", "tag", "two", "words"}, "", {"<13>tag: two words"}},
      {{"-t", "tag", "-p", "local3.warning", "x"}, "", {"<156>tag: x"}},
      {{"-t", "tag", "-p", "err", "x"}, "", {"<11>tag: x"}},
      {{"-t", "tag", "-p", "30", "x"}, "", {"<30>tag: x"}},
      {{"-t", "tag"}, "one\n\ntwo\nthree", {"<13>tag: one", "<13>tag: two", "<13>tag: three"}},
  };
  for (const row& r : rows) {
    std::vector<std::string> argv = {"logger", "-u", l.path};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    run_result res = run_applet(argv, with_input(r.input));
    EXPECT_EQ(res.status, 0) << join_words(r.args) << res.err;
    EXPECT_EQ(l.received(), r.sent) << join_words(r.args);
  }
  // -i adds the process id, -s shows the message on standard error too.
  run_result res = run_applet({"logger", "-u", l.path, "-i", "-s", "-t", "me", "hello"});
  std::vector<std::string> got = l.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rfind("<13>me[", 0), 0u) << got[0];
  // The process id is not known here, so only the text on either side of it is checked.
  EXPECT_EQ(got[0].substr(got[0].size() - 8), "]: hello");
  // Standard error gets the message without "<13>" (4 characters) and without the time stamp.
  EXPECT_EQ(res.err, got[0].substr(4) + "\n");
  // -f FILE: its lines.
  std::string file = make_temp_dir() + "/lines";
  FILE* f = fopen(file.c_str(), "w");
  fputs("from\nthe file\n", f);
  fclose(f);
  EXPECT_EQ(run_applet({"logger", "-u", l.path, "-t", "f", "-f", file}).status, 0);
  EXPECT_EQ(l.received(), (list{"<13>f: from", "<13>f: the file"}));
}

TEST(Logger, BadInput) {
  log_listener l;
  expect_case({{"logger", "-u", l.path, "-p", "bogus.info", "x"}, "", "logger: unknown facility name: bogus\n", 1});
  expect_case({{"logger", "-u", l.path, "-p", "user.loud", "x"}, "", "logger: unknown priority name: loud\n", 1});
  std::string missing = make_temp_dir() + "/none";
  expect_case({{"logger", "-u", missing, "x"}, "", "logger: socket " + missing + ": No such file or directory\n", 1});
  // A bad priority must stop logger before it sends, so the socket stays empty.
  EXPECT_TRUE(l.received().empty());
}
