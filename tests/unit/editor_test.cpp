// The line editor on a real pseudo-terminal: a child process reads lines
// with it and reports each result on a pipe, while the test types keys on
// the terminal's other side and reads what the editor drew.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <string>
#include "shell/editor.h"

namespace {

constexpr int time_limit_ms = 5000;

long now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000;
}

// A directory tree for completion, made afresh for each session:
//   bin/echo bin/env bin/envsubst     (the PATH)
//   alpha/ beta/ afile sub/"a b" sub/long...
struct fixture_tree {
  std::string root;
  fixture_tree() {
    char dir[] = "/tmp/editor_test_XXXXXX";
    root = mkdtemp(dir);
    for (const char* d : {"/bin", "/alpha", "/beta", "/sub"}) mkdir((root + d).c_str(), 0755);
    for (const char* f : {"/bin/echo", "/bin/env", "/bin/envsubst", "/afile", "/sub/a b",
                          "/sub/long_name_of_forty_characters_exactly"})
      close(open((root + f).c_str(), O_CREAT | O_WRONLY, 0755));
  }
  ~fixture_tree() { system(("rm -rf " + root).c_str()); }
};

struct result {
  int code;
  std::string line;
};

// One child reading lines in a loop until end of input.
struct session {
  fixture_tree tree;
  int master = -1, reports = -1;
  pid_t child = -1;
  std::string screen;   // everything the editor wrote
  std::string partial;  // report bytes not yet ended by a newline

  // How the child's terminal starts: columns, and echo off for the plain
  // read.
  explicit session(unsigned columns = 80, bool echo = true) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    struct winsize ws = {};
    ws.ws_col = (unsigned short)columns;
    ws.ws_row = 24;
    ioctl(master, TIOCSWINSZ, &ws);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) abort();
    const char* slave_name = ptsname(master);
    child = fork();
    if (child == 0) {
      // The terminal's other side stays with the test alone, so closing it
      // there hangs the terminal up.
      close(master);
      close(pipe_fds[0]);
      setsid();
      int slave = open(slave_name, O_RDWR);
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);  // the editor draws on standard error
      dup2(pipe_fds[1], 3);
      // Between lines the terminal stays uncooked, so keys typed before
      // the editor has switched it are not taken as signals; with echo off
      // it is cooked, for the plain read. A hang-up is left to the editor.
      struct termios t;
      tcgetattr(0, &t);
      if (echo)
        t.c_lflag &= ~(ICANON | ISIG);
      else
        t.c_lflag &= ~ECHO;
      tcsetattr(0, TCSANOW, &t);
      signal(SIGHUP, SIG_IGN);
      if (chdir(tree.root.c_str()) != 0) _exit(2);
      setenv("PATH", (tree.root + "/bin").c_str(), 1);
      unsetenv("COLUMNS");
      line_editor ed;
      ed.flags = line_editor::history_on | line_editor::completion_on;
      for (int i = 0; i < 64; i++) {
        text_buffer<1024> line;
        int r = read_line_input("$ ", line, ed);
        std::string report = std::to_string(r) + " ";
        for (char c : line.str()) report += c == '\n' ? std::string("\\n") : std::string(1, c);
        report += "\n";
        if (write(3, report.data(), report.size()) < 0) _exit(3);
        if (r == line_end) break;
      }
      _exit(0);
    }
    close(pipe_fds[1]);
    reports = pipe_fds[0];
    // Keys typed before the child has set its terminal up would meet the
    // cooked line discipline: wait for the first prompt.
    shows("$ ");
  }

  // Reads until the terminal has been quiet for 50 ms (or the time
  // limit), so that nothing of an earlier line comes after a clear().
  void settle() {
    long until = now_ms() + time_limit_ms;
    size_t seen;
    do {
      seen = screen.size();
      pump(50, false);
    } while (screen.size() != seen && now_ms() < until);
  }

  // Whether TEXT comes on the screen within the time limit: the terminal
  // may pass on what the editor wrote after its result has come.
  bool shows(const std::string& text) {
    long until = now_ms() + time_limit_ms;
    while (screen.find(text) == std::string::npos && now_ms() < until) pump(20, false);
    return screen.find(text) != std::string::npos;
  }

  ~session() {
    if (master >= 0) close(master);
    close(reports);
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }

  void type(const std::string& keys) { ASSERT_EQ(write(master, keys.data(), keys.size()), (ssize_t)keys.size()); }

  // Reads what the child wrote for up to MS milliseconds, or until it
  // reported a result when WANT_RESULT is set.
  bool pump(int ms, bool want_result) {
    long until = now_ms() + ms;
    while (now_ms() < until) {
      if (want_result && partial.find('\n') != std::string::npos) return true;
      // A closed terminal (master -1) is left out by poll.
      struct pollfd p[2] = {{reports, POLLIN, 0}, {master, POLLIN, 0}};
      if (poll(p, 2, 20) <= 0) continue;
      char buf[4096];
      if (p[1].revents & (POLLIN | POLLHUP)) {
        ssize_t r = read(master, buf, sizeof buf);
        if (r > 0) screen.append(buf, r);
      }
      if (p[0].revents & (POLLIN | POLLHUP)) {
        ssize_t r = read(reports, buf, sizeof buf);
        if (r <= 0) return partial.find('\n') != std::string::npos;
        partial.append(buf, r);
      }
    }
    return want_result && partial.find('\n') != std::string::npos;
  }

  result next() {
    if (!pump(time_limit_ms, true)) return {-99, "no result in time"};
    size_t nl = partial.find('\n');
    std::string report = partial.substr(0, nl);
    partial.erase(0, nl + 1);
    size_t space = report.find(' ');
    return {atoi(report.c_str()), report.substr(space + 1)};
  }

  // Types KEYS and returns the line they produce.
  result enter(const std::string& keys) {
    type(keys);
    return next();
  }
};

TEST(Editor, EditingKeys) {
  session s;
  const struct {
    const char* keys;
    const char* line;
  } cases[] = {
      {"echo hi\r", "echo hi\\n"},
      {"echo hi\n", "echo hi\\n"},
      {"abc\x02\x02X\x05Y\x01Z\r", "ZaXbcY\\n"},               // Ctrl-B, Ctrl-E, Ctrl-A
      {"abc\x1b[D\x1b[DX\x1b[FY\x1b[HZ\r", "ZaXbcY\\n"},       // arrows, Home, End
      {"abc\x1bOD\x1bOH\x1b[C-\x1bOF+\r", "a-bc+\\n"},         // the O forms, right
      {"abc\x1b[1~\x1b[4~!\x1b[7~?\x1b[8~.\r", "?abc!.\\n"},  // the numbered forms
      {"abcd\x7f\x08X\r", "abX\\n"},                           // DEL and Ctrl-H
      {"abcd\x01\x04\x1b[3~\r", "cd\\n"},                      // Ctrl-D and Delete under the cursor
      {"abcdef\x02\x02\x02\x0b\r", "abc\\n"},                  // Ctrl-K
      {"abcdef\x02\x02\x15\r", "ef\\n"},                       // Ctrl-U
      {"one two  \x17\r", "one \\n"},                          // Ctrl-W: blanks, then the word
      {"ab\x06\x06\x06X\r", "abX\\n"},                         // Ctrl-F stops at the end
      {"a\x1b[2~\x1b[5~\x1b[6~\x0c\x01" "b\r", "ba\\n"},      // ignored keys, Ctrl-L redraw
      {"x\x1b\x1b[Cy\r", "xy\\n"},                             // ESC then a sequence
  };
  for (auto& c : cases) {
    result r = s.enter(c.keys);
    EXPECT_EQ(r.line, c.line) << c.keys;
    EXPECT_EQ(r.code, (int)strlen(c.line) - 1) << c.keys;  // "\\n" is one byte
  }
}

TEST(Editor, InterruptAndEnd) {
  session s;
  result r = s.enter("half a line\x03");
  EXPECT_EQ(r.code, line_interrupted);
  EXPECT_EQ(r.line, "");
  r = s.enter("\x04");
  EXPECT_EQ(r.code, line_end);
}

TEST(Editor, LineLimit) {
  session s;
  result r = s.enter(std::string(1023, 'x') + "\r");
  EXPECT_EQ(r.code, 1023);
  EXPECT_EQ(r.line, std::string(1022, 'x') + "\\n");
}

TEST(Editor, EchoedOutput) {
  session s;
  s.enter("ab\x1b[DX\r");
  // The prompt, a, b, one step back, X, the rest redrawn and the cursor
  // back before it, then the end of the line and a new one.
  EXPECT_TRUE(s.shows("$ ab\bXb\bb\r\n")) << s.screen;
}

TEST(Editor, WrapsAtTheWidth) {
  session s(10);
  // "$ " and 8 characters fill the first row; the 9th starts the second.
  result r = s.enter("123456789\x01Z\r");
  EXPECT_EQ(r.line, "Z123456789\\n");
  EXPECT_TRUE(s.shows("$ 12345678\r\r\n9")) << s.screen;
  // Back to the start from the second row: up one row, then right.
  EXPECT_TRUE(s.shows("\r\x1b[1A\x1b[2C")) << s.screen;
}

TEST(Editor, History) {
  session s;
  s.type("\x1b[A");
  EXPECT_TRUE(s.shows("\a")) << "no bell on an empty history";
  for (const char* line : {"first\r", "second\r", "second\r", "\r", "third\r"}) s.enter(line);
  // Up three times: the repeat and the empty line were not stored.
  EXPECT_EQ(s.enter("\x1b[A\x1b[A\x1b[A\r").line, "first\\n");
  EXPECT_EQ(s.enter("\x10\x10 edited\r").line, "third edited\\n");
  EXPECT_EQ(s.enter("\x10\r").line, "third edited\\n");
  // Down past the newest line rings; the new line typed before browsing
  // is kept.
  EXPECT_EQ(s.enter("new\x10\x0e\r").line, "new\\n");
  s.settle();
  s.screen.clear();
  s.type("\x0e");
  EXPECT_TRUE(s.shows("\a")) << "no bell at the newest line";
  s.enter("\x03");
}

TEST(Editor, HistoryKeepsThirty) {
  session s;
  for (int i = 1; i <= 31; i++) s.enter("line" + std::to_string(i) + "\r");
  std::string up;
  for (int i = 0; i < 31; i++) up += "\x1b[A";
  EXPECT_EQ(s.enter(up + "\r").line, "line2\\n");
}

TEST(Editor, Completion) {
  session s;
  const struct {
    const char* keys;
    const char* line;
  } cases[] = {
      {"ec\t\r", "echo \\n"},               // a command from PATH
      {"env\t\r", "env\\n"},                // two matches: their common part
      {"ls al\t\r", "ls alpha/\\n"},        // a directory gets '/'
      {"cat sub/a\t\r", "cat sub/a\\ b \\n"},  // special characters get a backslash
      {"cd a\t\r", "cd alpha/\\n"},         // after cd, directories only
      {"echo x; ec\t\r", "echo x; echo \\n"},
      {"echo `ec\t\r", "echo `echo \\n"},
      {"(ec\t\r", "(echo \\n"},
      {"cat <af\t\r", "cat <afile \\n"},
      {"xyz\t\r", "xyz\\n"},                // nothing matches
  };
  for (auto& c : cases) EXPECT_EQ(s.enter(c.keys).line, c.line) << c.keys;
  // An absolute path (the fixture's, as / may be another tree under an
  // emulator).
  EXPECT_EQ(s.enter("cat " + s.tree.root + "/al\t\r").line, "cat " + s.tree.root + "/alpha/\\n");

  // A second Tab lists the matches, here only directories after cd.
  s.settle();
  s.screen.clear();
  EXPECT_EQ(s.enter("cd \t\t\r").line, "cd \\n");
  EXPECT_TRUE(s.shows("alpha/  beta/")) << s.screen;
  EXPECT_EQ(s.screen.find("afile"), std::string::npos) << s.screen;
  s.settle();
  s.screen.clear();
  EXPECT_EQ(s.enter("en\t\t\r").line, "env\\n");
  EXPECT_TRUE(s.shows("env       envsubst")) << s.screen;
}

TEST(Editor, CompletionStopsAtTheLimit) {
  session s;
  // 1000 characters, then a name of 40 that cannot fit whole.
  std::string keys = "cat " + std::string(996, 'x') + " sub/lo\t\r";
  result r = s.enter(keys);
  EXPECT_EQ(r.code, 1023);
  EXPECT_EQ(r.line, "cat " + std::string(996, 'x') + " sub/long_name_of_fort\\n");
}

TEST(Editor, LoneEscape) {
  session s;
  s.type("\x1b");
  s.pump(150, false);
  EXPECT_EQ(s.enter("ab\r").line, "ab\\n");
  EXPECT_EQ(s.enter("\x1bq\r").line, "q\\n");
}

TEST(Editor, WindowChange) {
  session s;
  s.type("abc");
  s.pump(100, false);
  struct winsize ws = {};
  ws.ws_col = 20;
  ws.ws_row = 10;
  ioctl(s.master, TIOCSWINSZ, &ws);  // the kernel sends SIGWINCH
  s.pump(100, false);
  EXPECT_EQ(s.enter("d\r").line, "abcd\\n");
  // The redraw: back to the row's start, the prompt and the line again.
  EXPECT_TRUE(s.shows("\r$ abc\x1b[J")) << s.screen;
}

TEST(Editor, PlainReadWithoutEcho) {
  session s(80, false);
  // The terminal's own line discipline handles these keys: no editing.
  result r = s.enter("ab\x01" "c\n");
  EXPECT_EQ(r.line, "ab\x01" "c\\n");
  EXPECT_EQ(r.code, 5);
}

TEST(Editor, HangUpEndsInput) {
  session s;
  s.type("partial");
  s.pump(100, false);
  close(s.master);
  s.master = -1;
  result r = s.next();
  EXPECT_EQ(r.code, line_end);
  int status = 0;
  long until = now_ms() + time_limit_ms;
  pid_t done = 0;
  while (done == 0 && now_ms() < until) {
    done = waitpid(s.child, &status, WNOHANG);
    if (done == 0) usleep(10000);
  }
  ASSERT_EQ(done, s.child) << "the child still waits on a closed terminal";
  s.child = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
