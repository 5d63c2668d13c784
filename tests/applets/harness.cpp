/*
 * Starts programs as child processes, feeds their standard input and collects their output, errors
 * and exit status for the tests to compare. The callers build an argument list, with the
 * emulator's words in front for the tested binary when there are any, and all end in one function
 * that forks and drives the pipes. Applets are called through symbolic links to the one binary,
 * kept in a temporary directory that lives until the test process exits.
 */
#include "tests/applets/harness.h"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>

std::string tessera_binary() { return TESSERA_BINARY; }

// Splits at spaces and drops empty words, so "a  b" gives two words and an empty text gives none,
// which callers take as "run directly". A word cannot itself contain a space.
std::vector<std::string> emulator_prefix() {
  std::vector<std::string> out;
  std::string text = TESSERA_EMULATOR;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Under an emulator only indexes 0, 4, 8 and so on run; without one, every case does.
bool table_case_runs(size_t index) {
  static const bool emulated = !emulator_prefix().empty();
  return !emulated || index % 4 == 0;
}

bool running_as_root() { return geteuid() == 0; }

static std::vector<std::string> temp_dirs;

// Runs from atexit, which the first make_temp_dir registers, so several directories still need
// only one handler.
static void remove_temp_dirs() {
  for (auto& d : temp_dirs) {
    std::string cmd = "rm -rf '" + d + "'";
    if (system(cmd.c_str())) {
    }
  }
}

std::string make_temp_dir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tessera-test.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) abort();
  if (temp_dirs.empty()) atexit(remove_temp_dirs);
  temp_dirs.push_back(buf.data());
  // mkdtemp makes the directory with mode 0700; tests that switch to another user must still get
  // in to reach the applet links.
  chmod(buf.data(), 0755);
  return buf.data();
}

// The links share one directory, made at the first call; a link that exists is used again.
std::string applet_path(const std::string& name) {
  static std::string dir = make_temp_dir();
  std::string path = dir + "/" + name;
  if (access(path.c_str(), F_OK) != 0 && symlink(tessera_binary().c_str(), path.c_str()) != 0) abort();
  return path;
}

// Every link lands in the same directory, so the last path is enough to find it. An empty list
// gives an empty string.
std::string applet_links_dir(std::initializer_list<const char*> names) {
  std::string path;
  for (const char* name : names) path = applet_path(name);
  return path.substr(0, path.rfind('/'));
}

// For use in shell text: each word is put in single quotes, so none may contain one.
std::string applet_command(const std::string& name) {
  std::string command;
  for (const std::string& word : emulator_prefix()) command += "'" + word + "' ";
  return command + "'" + applet_path(name) + "'";
}

run_options with_input(const std::string& data) {
  run_options o;
  o.input = data;
  return o;
}

std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

#ifdef __SANITIZE_ADDRESS__
// A sanitizer build under a made-up /proc (the process tools' fixtures):
// the sanitizer cannot read its executable's name or find the main stack
// there and says so on standard error. No option from the environment can
// move these notes elsewhere (the sanitizer reads the environment through
// /proc/self/environ, missing too), so exactly they are dropped; any other
// line of it stays, so a real report still fails the test.
static void drop_sanitizer_notes(std::string& err) {
  static const char* const notes[] = {
      "WARNING: reading executable name failed with errno ",
      "WARNING: ASan is ignoring requested __asan_handle_no_return: ",
      "False positive error reports may follow\n",
      "For details see https://github.com/google/sanitizers/issues/189\n",
  };
  std::string kept;
  size_t pos = 0;
  while (pos < err.size()) {
    size_t end = err.find('\n', pos);
    end = end == std::string::npos ? err.size() : end + 1;
    std::string line = err.substr(pos, end - pos);
    pos = end;
    // Notes of the sanitizer start with "==PID==".
    size_t text = 0;
    // For "==12==WARNING" the second "==" is at 4, so the comparison starts at 6. Lines without
    // the prefix are compared from 0, as two of the notes have none.
    if (line.rfind("==", 0) == 0 && (text = line.find("==", 2)) != std::string::npos) text += 2;
    bool note = false;
    for (const char* n : notes) note = note || line.compare(text, strlen(n), n) == 0;
    if (!note) kept += line;
  }
  err = kept;
}
#endif

// Forks, wires up the pipes and execs argv (the first element is the
// program path, exec_argv0 what it sees as argument zero).
static run_result spawn(const std::string& path, const std::vector<std::string>& argv,
                        const run_options& opts) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) abort();
  pid_t pid = fork();
  if (pid < 0) abort();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child must not keep in[1]: while it held a write end of its own input, it would never
    // see end of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (opts.close_stdout) close(1);
    for (auto& e : opts.env) putenv(strdup(e.c_str()));
    // _exit skips the atexit handlers, which in this forked copy would delete the parent's
    // temporary directories.
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str())) _exit(126);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The parent ignores SIGPIPE from its first spawn on, and an ignored signal stays ignored
    // through fork and execv.
    signal(SIGPIPE, SIG_DFL);
    execv(path.c_str(), args.data());
    _exit(127);
  }
  // With the parent's copies closed, reads reach end of file once the last writer on the child's
  // side is gone.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  run_result r;
  size_t written = 0;
  if (opts.input.empty()) {
    close(in[1]);
    in[1] = -1;
  } else {
    // A blocking write of a large input could deadlock: the parent waiting for room while the
    // child waits for its output to be read.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
  }
  signal(SIGPIPE, SIG_IGN);
  bool out_open = true, err_open = true;
  // Bounded: a hung applet fails the test after 60 seconds.
  for (int rounds = 0; (out_open || err_open) && rounds < 600; ) {
    // poll skips negative descriptors, so a finished stream just drops out of the set.
    pollfd fds[3] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0},
                     {in[1], POLLOUT, 0}};
    int n = poll(fds, 3, 100);
    // Only idle polls count: 600 of 100 ms each make the 60 seconds, and time in which data flows
    // is not included.
    if (n == 0) {
      rounds++;
      continue;
    }
    char buf[4096];
    for (int i = 0; i < 2; i++) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got <= 0) {
        (i ? err_open : out_open) = false;
      } else {
        (i ? r.err : r.out).append(buf, (size_t)got);
      }
    }
    if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write(in[1], opts.input.data() + written, opts.input.size() - written);
      if (w > 0) written += (size_t)w;
      // A program may exit without reading all its input; the failed write then just ends the
      // feeding.
      if (w < 0 || written == opts.input.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  // A stream still open here means the limit was reached; a child killed by this reports 128 + 9 =
  // 137.
  if (out_open || err_open) kill(pid, SIGKILL);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#ifdef __SANITIZE_ADDRESS__
  drop_sanitizer_notes(r.err);
#endif
  return r;
}

// The prefix goes in front, so its first word, if any, is the program looked up. The child still
// sees the name as given, not the resolved path, as argument zero.
run_result run_command(const std::vector<std::string>& argv, const run_options& opts) {
  std::vector<std::string> full = opts.prefix;
  full.insert(full.end(), argv.begin(), argv.end());
  // execv needs a path: resolve a bare program name along PATH.
  std::string path = full[0];
  if (path.find('/') == std::string::npos) {
    const char* env = getenv("PATH");
    std::string dirs = env ? env : "/usr/bin:/bin";
    size_t pos = 0;
    while (pos <= dirs.size()) {
      size_t end = dirs.find(':', pos);
      if (end == std::string::npos) end = dirs.size();
      std::string cand = dirs.substr(pos, end - pos) + "/" + full[0];
      if (access(cand.c_str(), X_OK) == 0) {
        path = cand;
        break;
      }
      pos = end + 1;
    }
  }
  return spawn(path, full, opts);
}

// Unlike run_applet this makes no link: argv[0] is passed on as it stands, so a test can choose
// any name for the binary to see.
run_result run_binary(const std::vector<std::string>& argv, const run_options& opts) {
  std::vector<std::string> emu = emulator_prefix();
  if (emu.empty()) return spawn(tessera_binary(), argv, opts);
  emu.insert(emu.end(), {"-0", argv[0], tessera_binary()});
  emu.insert(emu.end(), argv.begin() + 1, argv.end());
  return run_command(emu, opts);
}

run_result run_applet(const std::vector<std::string>& argv, const run_options& opts) {
  std::vector<std::string> full = emulator_prefix();
  full.push_back(applet_path(argv[0]));
  full.insert(full.end(), argv.begin() + 1, argv.end());
  return run_command(full, opts);
}

// Checks all three results without stopping at the first mismatch, each labelled with the quoted
// command.
void expect_case(const applet_case& c, const run_options& opts) {
  run_result r = run_applet(c.argv, opts);
  std::string where;
  for (auto& a : c.argv) where += "'" + a + "' ";
  EXPECT_EQ(r.out, c.out) << where;
  EXPECT_EQ(r.err, c.err) << where;
  EXPECT_EQ(r.status, c.status) << where;
}
