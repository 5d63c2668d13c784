// The interactive shell on a real pseudo-terminal: the binary runs as sh
// (or -sh) with the terminal's slave side as its controlling terminal, the
// test types keys on the master side and waits, bounded in time, for what
// the shell draws.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "harness.h"

namespace {

constexpr int time_limit_ms = 15000;  // qemu and the sanitizers are slow
const std::string prompt = "@> ";

long now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000;
}

void write_file(const std::string& path, const std::string& data, mode_t mode = 0644) {
  std::ofstream(path) << data;
  chmod(path.c_str(), mode);
}

struct session_options {
  std::string argv0 = "sh";
  std::vector<std::string> args = {};
  std::vector<std::string> env = {};
  std::string etc_profile = {};  // bound over /etc/profile when not empty
  std::vector<std::pair<std::string, std::string>> files = {};  // made in the directory first
  bool ignore_hangup = false;
  unsigned columns = 80;
  std::string stdout_file = {};  // standard output goes there when not empty
};

struct shell_session {
  int master = -1;
  pid_t child = -1;
  std::string dir;      // the shell's working directory and HOME
  std::string screen;   // everything the shell wrote
  size_t seen = 0;      // what the waits so far have matched
  int exit_status = -1; // wait status once reaped

  explicit shell_session(const session_options& o = {}) {
    dir = make_temp_dir();
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    struct winsize ws = {};
    ws.ws_col = (unsigned short)o.columns;
    ws.ws_row = 24;
    ioctl(master, TIOCSWINSZ, &ws);
    std::string profile_file = dir + "/.etc-profile";
    if (!o.etc_profile.empty()) write_file(profile_file, o.etc_profile);
    for (auto& [name, data] : o.files) write_file(dir + "/" + name, data);

    std::vector<std::string> argv = emulator_prefix();
    std::string program = tessera_binary();
    if (argv.empty()) {
      argv.push_back(o.argv0);
    } else {
      program = argv[0];
      argv.insert(argv.end(), {"-0", o.argv0, tessera_binary()});
    }
    argv.insert(argv.end(), o.args.begin(), o.args.end());
    std::vector<std::string> env = {"PATH=" + dir + "/bin:/usr/bin:/bin", "HOME=" + dir, "PS1=" + prompt,
                                    "TERM=dumb"};
    env.insert(env.end(), o.env.begin(), o.env.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    const char* slave_name = ptsname(master);

    child = fork();
    if (child == 0) {
      close(master);
      setsid();
      int slave = open(slave_name, O_RDWR);
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      if (slave > 2) close(slave);
      if (!o.stdout_file.empty()) {
        int out = open(o.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, 1) < 0) _exit(123);
        close(out);
      }
      if (!o.etc_profile.empty()) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(profile_file.c_str(), "/etc/profile", nullptr, MS_BIND, nullptr) != 0)
          _exit(120);
      }
      // A fresh login's signals, whatever the test runner ignored or
      // blocked (a runner started in the background ignores SIGINT).
      for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP, SIGPIPE, SIGCHLD}) signal(sig, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (o.ignore_hangup) signal(SIGHUP, SIG_IGN);
      if (chdir(dir.c_str()) != 0) _exit(121);
      execve(program.c_str(), cargv.data(), cenv.data());
      _exit(122);
    }
  }

  ~shell_session() {
    if (master >= 0) close(master);
    if (child > 0 && exit_status < 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }

  void type(const std::string& keys) {
    size_t done = 0;
    while (done < keys.size()) {
      ssize_t w = write(master, keys.data() + done, keys.size() - done);
      if (w <= 0) break;
      done += (size_t)w;
    }
  }

  void pump(int ms) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return;
    char buf[4096];
    ssize_t r = read(master, buf, sizeof buf);
    if (r > 0) screen.append(buf, (size_t)r);
  }

  // Waits until TEXT shows after what earlier waits matched.
  bool wait_for(const std::string& text) {
    long until = now_ms() + time_limit_ms;
    for (;;) {
      size_t at = screen.find(text, seen);
      if (at != std::string::npos) {
        seen = at + text.size();
        return true;
      }
      if (now_ms() > until) return false;
      pump(20);
    }
  }

  // Types a command line and waits for the next prompt after it.
  bool run(const std::string& line) {
    type(line + "\r");
    return wait_for(prompt);
  }
  // The output between the end of a command line and the next prompt.
  std::string output_of(const std::string& line) {
    size_t from = screen.size();
    type(line + "\r");
    if (!wait_for("\r\n" + prompt)) return "<no prompt>";
    // The accepted line ends with a newline; rows the line filled end
    // with a carriage return before it.
    size_t start = screen.find("\r\n", from);
    while (start != std::string::npos && start > 0 && screen[start - 1] == '\r') start = screen.find("\r\n", start + 2);
    size_t end = seen - prompt.size() - 2;  // the newline before the prompt
    return start + 2 <= end ? screen.substr(start + 2, end - start - 2) : "";
  }

  pid_t terminal_group() { return tcgetpgrp(master); }
  // Waits until a job holds the terminal (or gives it back, with BACK).
  bool wait_group(bool back) {
    long until = now_ms() + time_limit_ms;
    while (now_ms() < until) {
      pid_t group = terminal_group();
      if (group > 0 && (group == child) == back) return true;
      pump(10);
    }
    return false;
  }

  bool wait_exit() {
    long until = now_ms() + time_limit_ms;
    while (now_ms() < until) {
      int st;
      if (waitpid(child, &st, WNOHANG) == child) {
        exit_status = st;
        return true;
      }
      pump(10);
    }
    return false;
  }

  std::string fixture(const std::string& name) { return dir + "/" + name; }
};

#define EXPECT_SCREEN(s, text) EXPECT_TRUE((s).wait_for(text)) << "waiting for: " << (text) << "\nscreen:\n" << (s).screen

TEST(ShInteractive, BannerPromptsAndErrorRecovery) {
  shell_session s;
  EXPECT_SCREEN(s, "\r\n\r\nTessera v1.15.2 (2012-02-02 14:22:54 EST) built-in shell (ash)\r\n"
                   "Enter 'help' for a list of built-in commands.\r\n\r\n" + prompt);
  EXPECT_EQ(s.output_of("echo hello"), "hello");
  // PS2 for continuation lines.
  s.type("if true\r");
  EXPECT_SCREEN(s, "> ");
  EXPECT_EQ(s.output_of("then echo yes; fi"), "yes");
  // Errors go back to the prompt, and the shell lives on.
  EXPECT_EQ(s.output_of("nosuch_command_x"), "sh: nosuch_command_x: not found");
  EXPECT_EQ(s.output_of("fi"), "sh: syntax error: unexpected \"fi\"");
  EXPECT_EQ(s.output_of("echo $?"), "2");
  // `.` of a file it cannot open fails that command only.
  EXPECT_EQ(s.output_of(". ./nosuch_script_x; echo st=$?"), "sh: .: can't open './nosuch_script_x'\r\nst=1");
  EXPECT_EQ(s.output_of("echo alive"), "alive");
  // A redirection of standard input in the shell itself (a built-in, a
  // loop) gives the terminal back after it: the prompts and the editor too.
  EXPECT_EQ(s.output_of("read x < /dev/null; echo st=$?"), "st=1");
  EXPECT_EQ(s.output_of("while read x; do :; done < /dev/null; echo done"), "done");
  EXPECT_EQ(s.output_of("cho edited\x01" "e"), "edited");
  s.type("exit 3\r");
  ASSERT_TRUE(s.wait_exit());
  EXPECT_TRUE(WIFEXITED(s.exit_status) && WEXITSTATUS(s.exit_status) == 3) << s.exit_status;
}

TEST(ShInteractive, LoginProfilesThenEnv) {
  if (!running_as_root()) GTEST_SKIP() << "binding a file over /etc/profile needs root";
  session_options o;
  o.argv0 = "-sh";
  o.env = {"ENV=envfile"};
  o.etc_profile = "echo etc-profile\nfi\necho not-after-error\n";
  o.files = {{".profile", "echo dot-profile\nPS1='P1> '\n"}, {"envfile", "echo env-file $PS1\n"}};
  shell_session s(o);
  // The error in /etc/profile ends that file only.
  EXPECT_SCREEN(s, "etc-profile\r\n");
  EXPECT_SCREEN(s, "-sh: /etc/profile: line 2: syntax error: unexpected \"fi\"\r\n");
  EXPECT_SCREEN(s, "dot-profile\r\nenv-file P1>\r\nP1> ");
  EXPECT_EQ(s.screen.find("not-after-error"), std::string::npos);
  s.type("exit\r");
  ASSERT_TRUE(s.wait_exit());
}

TEST(ShInteractive, EnvWithoutLogin) {
  shell_session s({.env = {"ENV=envfile"},
                   .files = {{"envfile", "echo from-env\n"}, {".profile", "echo from-dot-profile\n"}}});
  EXPECT_SCREEN(s, "from-env\r\n" + prompt);
  EXPECT_EQ(s.screen.find("from-dot-profile"), std::string::npos);
}

// One row per key binding: the keys typed after the prompt, then Enter, and
// what the echo they build prints.
TEST(ShInteractive, EditingKeys) {
  struct row {
    const char* keys;
    const char* out;
  } rows[] = {
      {"cho a\x01" "e", "a"},                       // Ctrl-A
      {"cho a\x1b[He", "a"},                        // home
      {"cho a\x1bOHe", "a"},                        // home
      {"cho a\x1b[1~e", "a"},                       // home
      {"echo ac\x02" "b", "abc"},                   // Ctrl-B
      {"echo ac\x1b[Db", "abc"},                    // left
      {"cho ab\x01" "e\x05" "c", "abc"},            // Ctrl-E
      {"cho ab\x01" "e\x1b[F" "c", "abc"},          // end
      {"cho ab\x01" "e\x1b[4~" "c", "abc"},         // end
      {"echo axc\x02\x02\x06\x7f" "b", "abc"},      // Ctrl-F, DEL
      {"echo axc\x1b[D\x1b[D\x1b[C\x08" "b", "abc"},  // right, Ctrl-H
      {"echo axbc\x02\x02\x02\x04", "abc"},         // Ctrl-D inside the line
      {"echo axbc\x02\x02\x02\x1b[3~", "abc"},      // delete
      {"echo abcxyz\x02\x02\x02\x0b", "abc"},       // Ctrl-K
      {"junk\x15" "echo abc", "abc"},               // Ctrl-U
      {"echo abc junk  \x17", "abc"},               // Ctrl-W
      {"echo abc\x0c", "abc"},                      // Ctrl-L
      {"echo a\x1b[2~" "b\x1b[5~\x1b[6~" "c", "abc"},  // insert, page up and down do nothing
      {"echo a\x1b[Zb", "a[Zb"},                    // an unknown sequence: its bytes are keys
      {"echo \xc3\xa9\xff", "\xc3\xa9\xff"},        // bytes 0x80 to 0xFF
      {"echo a\x1b", "a"},                          // a lone ESC is ignored
  };
  shell_session s;
  ASSERT_TRUE(s.wait_for(prompt)) << s.screen;
  for (const row& r : rows) EXPECT_EQ(s.output_of(r.keys), r.out) << "keys: " << r.keys;
  // Ctrl-J accepts the line as Enter does; Ctrl-L homes the cursor.
  s.type("echo by-ctrl-j\n");
  EXPECT_SCREEN(s, "\r\nby-ctrl-j\r\n" + prompt);
  EXPECT_NE(s.screen.find("\x1b[H"), std::string::npos);
}

TEST(ShInteractive, History) {
  shell_session s;
  ASSERT_TRUE(s.wait_for(prompt));
  // Up on the first use rings the bell.
  s.type("\x1b[A");
  EXPECT_SCREEN(s, "\a");
  for (const char* line : {"echo one", "echo two", "echo two", ""}) ASSERT_TRUE(s.run(line));
  // The repeated line and the empty one were not stored.
  EXPECT_EQ(s.output_of("\x1b[A\x1b[A"), "one");
  // Editing a recalled line stores the edited text as a new entry.
  EXPECT_EQ(s.output_of("\x10\x7f" "X"), "onX");
  // (Accepting the recalled "echo one" stored it again.)
  EXPECT_EQ(s.output_of("\x10\x10\x10"), "two");
  EXPECT_EQ(s.output_of("\x10\x10\x0e"), "two");
  // 30 lines are kept: the oldest go.
  for (int i = 1; i <= 32; i++) ASSERT_TRUE(s.run("echo h" + std::to_string(i)));
  std::string ups;
  for (int i = 0; i < 30; i++) ups += "\x1b[A";
  EXPECT_EQ(s.output_of(ups), "h3");
  s.type(ups + "\x1b[A");
  EXPECT_SCREEN(s, "\a");
  s.type("\x03");
  ASSERT_TRUE(s.wait_for(prompt));
}

TEST(ShInteractive, Completion) {
  shell_session s;
  mkdir(s.fixture("bin").c_str(), 0755);
  for (const char* p : {"bin/zqonly", "bin/zzprog1", "bin/zzprog2"}) write_file(s.fixture(p), "#!/bin/sh\necho ran-$0\n", 0755);
  write_file(s.fixture("a b"), "");
  write_file(s.fixture("x$y(1)"), "");
  mkdir(s.fixture("dir1").c_str(), 0755);
  mkdir(s.fixture("dir2").c_str(), 0755);
  ASSERT_TRUE(s.wait_for(prompt));
  // A single command from PATH, with a space after it.
  s.type("zqo\t");
  EXPECT_SCREEN(s, "zqonly ");
  s.type("\x15");
  // Names with blanks and special characters get backslashes.
  EXPECT_EQ(s.output_of("echo a\t"), "a b");
  s.type("echo x\t");
  EXPECT_SCREEN(s, "x\\$y\\(1\\) ");
  s.type("\r");
  EXPECT_SCREEN(s, "\r\nx$y(1)\r\n" + prompt);
  // Two matches: the common part, then the listing on a second Tab, down
  // the columns at 80 columns.
  s.type("zz\t");
  EXPECT_SCREEN(s, "zzprog");
  s.type("\t");
  EXPECT_SCREEN(s, "\r\nzzprog1  zzprog2\r\n\r" + prompt + "zzprog");
  EXPECT_EQ(s.output_of("1"), "ran-" + s.fixture("bin/zzprog1"));
  // After cd only directories are offered.
  s.type("cd \t\t");
  EXPECT_SCREEN(s, "\r\nbin/   dir1/  dir2/\r\n\r" + prompt + "cd ");
  s.type("\x15");
  // A completion that would pass the line's limit is not inserted.
  std::string longline = "echo " + std::string(1010, 'q') + " zqo";
  s.type(longline + "\t");
  EXPECT_SCREEN(s, "\a");
  EXPECT_EQ(s.output_of(""), std::string(1010, 'q') + " zqo");
}

TEST(ShInteractive, InterruptAtThePromptAndInACommand) {
  shell_session s;
  ASSERT_TRUE(s.wait_for(prompt));
  s.type("echo partial\x03");
  EXPECT_SCREEN(s, "\r\n" + prompt);
  EXPECT_EQ(s.output_of("echo ok"), "ok");
  s.type("sleep 30\r");
  ASSERT_TRUE(s.wait_group(false)) << s.screen;
  s.type("\x03");
  EXPECT_SCREEN(s, prompt);
  EXPECT_TRUE(s.wait_group(true));
  EXPECT_EQ(s.output_of("echo $?"), "130");
  // A SIGINT trap sees Ctrl-C at the prompt.
  ASSERT_TRUE(s.run("trap 'echo trapped' INT"));
  s.type("\x03");
  EXPECT_SCREEN(s, "trapped\r\n");
}

TEST(ShInteractive, EndOfInputAndIgnoreeof) {
  shell_session s;
  ASSERT_TRUE(s.wait_for(prompt));
  ASSERT_TRUE(s.run("set -o ignoreeof"));
  s.type("echo x\x04\x02\x04");  // Ctrl-D in a line deletes
  EXPECT_SCREEN(s, "echo ");
  s.type("\x15");
  // 50 ignored ends, then the shell gives up.
  for (int i = 0; i < 50; i++) {
    s.type("\x04");
    ASSERT_TRUE(s.wait_for("\r\nUse \"exit\" to leave shell.\r\n" + prompt)) << i << s.screen;
  }
  s.type("\x04");
  ASSERT_TRUE(s.wait_exit()) << s.screen;
  EXPECT_TRUE(WIFEXITED(s.exit_status) && WEXITSTATUS(s.exit_status) == 0);

  shell_session plain;
  ASSERT_TRUE(plain.wait_for(prompt));
  plain.type("\x04");
  ASSERT_TRUE(plain.wait_exit());
  EXPECT_TRUE(WIFEXITED(plain.exit_status) && WEXITSTATUS(plain.exit_status) == 0);
}

TEST(ShInteractive, WindowChangeMidLine) {
  shell_session s;
  ASSERT_TRUE(s.wait_for(prompt));
  s.type("echo abc");
  EXPECT_SCREEN(s, "echo abc");
  struct winsize ws = {};
  ws.ws_col = 40;
  ws.ws_row = 24;
  ioctl(s.master, TIOCSWINSZ, &ws);  // the kernel sends SIGWINCH
  // Redrawn: the prompt and the line again.
  EXPECT_SCREEN(s, "\r" + prompt + "echo abc");
  EXPECT_EQ(s.output_of("def"), "abcdef");
}

TEST(ShInteractive, LineLimitAndLongPastes) {
  shell_session s;
  ASSERT_TRUE(s.wait_for(prompt));
  // "echo " and 1017 letters are 1022 characters: the limit.
  EXPECT_EQ(s.output_of("echo " + std::string(1017, 'a') + "bbb"), std::string(1017, 'a'));
  EXPECT_EQ(s.output_of("echo " + std::string(3000, 'c')), std::string(1017, 'c'));
  EXPECT_EQ(s.output_of("echo after"), "after");
}

TEST(ShInteractive, PlainReadWhenEchoIsOff) {
  shell_session s;
  ASSERT_TRUE(s.wait_for(prompt));
  ASSERT_TRUE(s.run("stty -echo"));
  s.type("echo plain\x01x\r");
  // No editing: the Ctrl-A stays in the line, and nothing is echoed.
  EXPECT_SCREEN(s, "plain\x01x\r\n" + prompt);
  EXPECT_EQ(s.screen.find("echo plain"), std::string::npos);
  s.type("stty echo\r");
  EXPECT_SCREEN(s, prompt);
  EXPECT_EQ(s.output_of("echo edited"), "edited");
}

TEST(ShInteractive, HangUpEndsTheShell) {
  {
    shell_session s;
    ASSERT_TRUE(s.wait_for(prompt));
    s.type("echo half");
    ASSERT_TRUE(s.wait_for("half"));
    close(s.master);
    s.master = -1;
    ASSERT_TRUE(s.wait_exit());
    EXPECT_TRUE(WIFEXITED(s.exit_status) || WTERMSIG(s.exit_status) == SIGHUP) << s.exit_status;
  }
  // Without the signal the editor reads EIO: end of input.
  session_options o;
  o.ignore_hangup = true;
  shell_session s(o);
  ASSERT_TRUE(s.wait_for(prompt));
  close(s.master);
  s.master = -1;
  ASSERT_TRUE(s.wait_exit());
  EXPECT_TRUE(WIFEXITED(s.exit_status) && WEXITSTATUS(s.exit_status) == 0) << s.exit_status;
}

TEST(ShInteractive, JobControl) {
  shell_session s;
  ASSERT_TRUE(s.wait_for(prompt));
  // A foreground job has the terminal; Ctrl-Z stops it and the shell
  // takes the terminal back.
  s.type("sleep 30\r");
  ASSERT_TRUE(s.wait_group(false)) << s.screen;
  pid_t job_group = s.terminal_group();
  s.type("\x1a");
  // The terminal echoes the key as ^Z; the notice starts a line of its own.
  EXPECT_SCREEN(s, "^Z\r\n[1]+  Stopped                    sleep 30\r\n" + prompt);
  EXPECT_TRUE(s.wait_group(true));
  EXPECT_EQ(s.output_of("echo $?"), "148");
  EXPECT_EQ(s.output_of("jobs"), "[1]+  Stopped                    sleep 30");
  EXPECT_EQ(s.output_of("jobs -p"), std::to_string(job_group));
  EXPECT_EQ(s.output_of("bg"), "[1] sleep 30");
  // Padded to 33 columns, whatever the PID's width.
  std::string state = "[1]+  " + std::to_string(job_group) + " Running";
  EXPECT_EQ(s.output_of("jobs -l"), state + std::string(33 - state.size(), ' ') + "sleep 30");
  EXPECT_TRUE(s.wait_group(true));
  s.type("fg %1\r");
  EXPECT_SCREEN(s, "sleep 30\r\n");
  ASSERT_TRUE(s.wait_group(false));
  EXPECT_EQ(s.terminal_group(), job_group);
  s.type("\x03");
  EXPECT_SCREEN(s, prompt);
  EXPECT_TRUE(s.wait_group(true));
  EXPECT_EQ(s.output_of("jobs"), "");
  // A job started in the background is announced with its number and the
  // PID of its last process; kill %1 signals its process group.
  std::string announced = s.output_of("sleep 30 | sleep 31 &");
  EXPECT_EQ(announced, "[1] " + s.output_of("echo $!"));
  EXPECT_EQ(s.output_of("jobs"), "[1]+  Running                    sleep 30 | sleep 31");
  // jobs -l: each process with its PID, the later ones under the first.
  std::string first = s.output_of("jobs -p");
  std::string listing = s.output_of("jobs -l");
  std::string head = "[1]+  " + first + " Running";
  EXPECT_EQ(listing.substr(0, head.size()), head) << listing;
  size_t second = listing.find("sleep 30\r\n      ");
  ASSERT_NE(second, std::string::npos) << listing;
  EXPECT_EQ(listing.substr(listing.size() - 11), " | sleep 31") << listing;
  pid_t pid2 = atoi(listing.c_str() + second + 16);
  EXPECT_GT(pid2, atoi(first.c_str())) << listing;
  // A signal that comes before a child has reset the shell's ignored ones
  // is lost: wait until both run sleep.
  auto runs_sleep = [](pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    return std::getline(comm, name) && name == "sleep";
  };
  long until = now_ms() + time_limit_ms;
  while (!(runs_sleep(atoi(first.c_str())) && runs_sleep(pid2)) && now_ms() < until) s.pump(10);
  EXPECT_EQ(s.output_of("kill %1; wait; echo $?"), "0\r\n[1]+  Terminated                 sleep 30 | sleep 31");
  EXPECT_EQ(s.output_of("fg"), "sh: fg: No current job");
  EXPECT_EQ(s.output_of("fg %2"), "sh: fg: %2: no such job");
  // A background job that reads the terminal is stopped.
  ASSERT_TRUE(s.run("cat &"));
  // Bounded in time, not in rounds: under load cat may take a while to
  // start and read.
  bool stopped = false;
  for (long until_stopped = now_ms() + time_limit_ms; !stopped && now_ms() < until_stopped; s.pump(10))
    stopped = s.output_of("jobs").find("Stopped (tty input)") != std::string::npos;
  EXPECT_TRUE(stopped) << s.screen;
  ASSERT_TRUE(s.run("kill -KILL %1; wait"));
  EXPECT_TRUE(s.wait_group(true));
  // exit with a stopped job warns once.
  s.type("sleep 30\r");
  ASSERT_TRUE(s.wait_group(false));
  job_group = s.terminal_group();
  s.type("\x1a");
  EXPECT_SCREEN(s, "Stopped");
  ASSERT_TRUE(s.wait_for(prompt));
  EXPECT_EQ(s.output_of("exit"), "You have stopped jobs.");
  s.type("exit\r");
  ASSERT_TRUE(s.wait_exit()) << s.screen;
  // $? of the stopped job, kept through the refused exit.
  EXPECT_TRUE(WIFEXITED(s.exit_status) && WEXITSTATUS(s.exit_status) == 148) << s.exit_status;
  (void)kill(-job_group, SIGKILL);
}

// Standard output carries only what commands write: the banner, the
// prompts, the edited line and the job notices are drawn on standard error.
TEST(ShInteractive, StandardOutputCarriesOnlyCommandOutput) {
  std::string out_dir = make_temp_dir();
  std::string out_file = out_dir + "/out";
  shell_session s({.args = {"-i"}, .stdout_file = out_file});
  EXPECT_SCREEN(s, "built-in shell (ash)\r\n");
  ASSERT_TRUE(s.wait_for(prompt));
  s.type("echo one; sleep 0.1 &\r");
  EXPECT_SCREEN(s, "echo one; sleep 0.1 &\r\n[1] ");
  ASSERT_TRUE(s.wait_for(prompt));
  s.type("if true\r");
  EXPECT_SCREEN(s, "> ");
  s.type("then sleep 1; echo two; fi\r");
  EXPECT_SCREEN(s, "[1]+  Done                       sleep 0.1\r\n" + prompt);
  s.type("exit\r");
  ASSERT_TRUE(s.wait_exit()) << s.screen;
  std::ifstream in(out_file);
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "one\ntwo\n");
  EXPECT_EQ(s.screen.find("one\r\n"), std::string::npos) << s.screen;
}

TEST(ShInteractive, StoppedJobsAtEndOfInput) {
  shell_session s;
  ASSERT_TRUE(s.wait_for(prompt));
  s.type("sleep 30\r");
  ASSERT_TRUE(s.wait_group(false));
  pid_t group = s.terminal_group();
  s.type("\x1a");
  ASSERT_TRUE(s.wait_for(prompt));
  s.type("\x04");
  EXPECT_SCREEN(s, "You have stopped jobs.\r\n" + prompt);
  s.type("\x04");
  ASSERT_TRUE(s.wait_exit()) << s.screen;
  (void)kill(-group, SIGKILL);
}

}  // namespace
