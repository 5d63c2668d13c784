// Fixtures for the process tools: bash scripts run in a PID namespace of
// their own (so every signal stays inside it and the process list is
// known), or with a made-up /proc in a mount namespace.
#pragma once
#include <stdarg.h>
#include <stdio.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include "tests/applets/harness.h"

// Helpers every fixture script gets. "run APPLET ARGS" runs tessera under
// an applet name; "wait_for CMD" retries CMD for at most 20 seconds (a loaded machine is slow);
// "started PID NAME" is true once PID runs the program NAME.
inline const char* fixture_prelude = R"SH(
run() { local a=$1; shift; $EMU "$APPLETS/$a" "$@"; }
wait_for() {
  local i
  for ((i = 0; i < 200; i++)); do "$@" && return 0; sleep 0.1; done
  echo "timed out: $*" >&2
  return 1
}
started() { local c; read -r c < /proc/$1/comm 2>/dev/null && [ "$c" = "$2" ]; }
state_is() { local s; s=$(sed 's/.*) //' /proc/$1/stat 2>/dev/null) && [ "${s:0:1}" = "$2" ]; }
gone() { ! [ -e /proc/$1 ] || state_is $1 Z; }
# "start KIND NAME CMD..." runs CMD in the background, prints "KIND PID"
# and waits until it sleeps as NAME.
ready() { started $1 "$2" && state_is $1 S; }
start() { local kind=$1 name=$2; shift 2; "$@" & echo "$kind $!"; wait_for ready $! "$name"; }
# "start_zombie": a "sleep 1000" (zparent) with a child that ends as
# "sleep" once its parent is that program, which never reaps it (a shell
# would): a zombie for good.
start_zombie() {
  printf '#!/bin/sh\nfor i in $(seq 2000); do [ "$(cat /proc/$PPID/comm)" = sleep ] && exec sleep 0; sleep 0.01; done\n' > "$D/zchild"
  chmod +x "$D/zchild"
  start zparent sleep sh -c '"$2" & echo $! > "$1"; exec sleep 1000' sh "$D/zpid" "$D/zchild"
  local z
  read z < "$D/zpid"
  wait_for state_is $z Z
  echo "zombie $z"
}
# The users the process tools name, in files bound over /etc (the fixture
# runs in a mount namespace of its own): root, and a user (4322) whose
# name is longer than the 8 columns shown.
use_fixture_users() {
  printf '%s\n' root:x:0:0:root:/root:/bin/sh averylongusername:x:4322:4322::/:/bin/false > "$D/passwd"
  printf '%s\n' root:x:0: > "$D/group"
  mount --bind "$D/passwd" /etc/passwd
  mount --bind "$D/group" /etc/group
}
)SH";

// printf into a string.
inline std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

inline std::string applets_dir() { return applet_links_dir({"ps", "top", "kill", "killall", "free", "renice"}); }

// Writes the script (after the prelude) to DIR/fixture.sh and runs it with
// bash under the given wrapper; DIR is passed to it as $D.
inline run_result run_fixture(const std::vector<std::string>& wrapper, const std::string& dir,
                              const std::string& script) {
  std::string path = dir + "/fixture.sh";
  std::ofstream(path) << fixture_prelude << script;
  std::vector<std::string> argv = wrapper;
  argv.insert(argv.end(), {"bash", path});
  run_options opts;
  opts.env = {"APPLETS=" + applets_dir(), "EMU=" + join_words(emulator_prefix()), "D=" + dir};
  return run_command(argv, opts);
}

inline const std::vector<std::string> pid_namespace = {"unshare", "--pid", "--fork",
                                                       "--kill-child", "--mount-proc"};

// Whether this machine lets us make namespaces (root, and unshare works).
inline bool namespaces_available() {
  static int ok = -1;
  if (ok < 0) ok = running_as_root() && run_command({"unshare", "--pid", "--fork", "--kill-child",
                                                     "--mount-proc", "true"}).status == 0;
  return ok;
}

#define REQUIRE_NAMESPACES()                                                           \
  do {                                                                                 \
    if (!namespaces_available()) GTEST_SKIP() << "needs root and unshare (namespaces)"; \
  } while (0)

// Runs the fixture as process 1 of a new PID namespace with its own /proc.
inline run_result run_in_pid_namespace(const std::string& dir, const std::string& script) {
  return run_fixture(pid_namespace, dir, script);
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// What a listing fixture prints: "KIND PID" for each child it started,
// "ref NUMBERS..." lines from a reference tool, the applet's output as
// "out:" lines, and "status STATUS PID" for the applet's run.
struct fixture_report {
  std::map<unsigned, std::string> kind_of;                 // pid -> kind
  std::map<unsigned, std::vector<unsigned>> ref;           // pid -> the other numbers
  std::vector<std::string> out;
  int status = -1;
  unsigned pid = 0;
};

inline fixture_report read_fixture_report(const std::string& text) {
  fixture_report r;
  for (auto& line : split_lines(text)) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (line.rfind("out:", 0) == 0) {
      r.out.push_back(line.substr(4));
    } else if (word == "ref") {
      unsigned pid, n;
      in >> pid;
      while (in >> n) r.ref[pid].push_back(n);
    } else if (word == "status") {
      in >> r.status >> r.pid;
    } else {
      unsigned pid;
      in >> pid;
      r.kind_of[pid] = word;
    }
  }
  return r;
}

inline std::string usage_text(const std::string& name, const std::string& text) {
  return "Tessera v1.15.2 (2012-02-02 14:22:54 EST) multi-call binary\n\nUsage: " + name +
         (text.empty() ? "" : " ") + text + "\n\n";
}
