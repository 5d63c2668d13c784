// Fixtures for the file tools: bash scripts that build trees and run
// applets in them, a description of a tree that two trees are compared
// by, and runs of the same command by tessera and by GNU coreutils.
#pragma once
#include <fcntl.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "tests/applets/harness.h"

// Every script gets "run APPLET ARGS" (tessera under the applet's name)
// and "wait_for CMD" (CMD retried for at most 20 seconds).
inline const char* files_prelude = R"SH(
set -u
umask 022
run() { local a=$1; shift; $EMU "$APPLETS/$a" "$@"; }
wait_for() {
  local i
  for ((i = 0; i < 200; i++)); do "$@" && return 0; sleep 0.1; done
  echo "timed out: $*" >&2
  return 1
}
)SH";

inline std::string files_applets_dir() {
  return applet_links_dir({"ls", "cp", "rm", "ln", "mkdir", "mknod", "chmod", "mv", "touch", "rmdir", "chown",
                           "chgrp", "readlink", "realpath", "stat", "mkfifo", "mktemp", "install", "sync",
                           "truncate"});
}

// Runs the script with bash in dir (under wrapper, e.g. unshare).
inline run_result script_in(const std::string& dir, const std::string& script,
                            const std::vector<std::string>& wrapper = {}, const std::string& input = "") {
  std::vector<std::string> argv = wrapper;
  argv.insert(argv.end(), {"bash", "-c", std::string(files_prelude) + script});
  run_options opts;
  opts.cwd = dir;
  opts.input = input;
  opts.env = {"APPLETS=" + files_applets_dir(), "EMU=" + join_words(emulator_prefix()), "LC_ALL=C", "TZ=UTC"};
  return run_command(argv, opts);
}

// Every entry below dir, sorted: name, type, mode, owner, size or link
// target, with times when asked (never of symbolic links), then the
// hashes of the regular files.
inline std::string tree_of(const std::string& dir, bool with_times = false) {
  std::string time = with_times ? " %T@" : "";
  run_result r = run_command(
      {"bash", "-c",
       "cd '" + dir + "' && "
       "find . -mindepth 1 -type d -printf '%p %y %m %U %G" + time + "\\n'"
       " -o -type l -printf '%p %y %U %G -> %l\\n'"
       " -o -type f -printf '%p %y %m %U %G %s %n" + time + "\\n'"
       " -o -printf '%p %y %m %U %G %s" + time + "\\n' | LC_ALL=C sort && "
       "find . -type f -perm -u=r -exec md5sum {} + | LC_ALL=C sort"});
  return r.out;
}

// Whether ls is the small listing of the build option TESSERA_SMALL_LS.
inline bool small_ls_build() {
  return run_applet({"ls", "--help"}).err.find("Usage: ls [-1AaCdgilnQsxk] ") != std::string::npos;
}

// dir/name/n/n/.../n/f with levels directories below name, made through
// descriptors: a shell's cd would take minutes to reach 5000 levels.
inline bool make_deep_tree(const std::string& dir, const char* name, int levels) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i <= levels && fd >= 0; i++) {
    const char* part = i ? "n" : name;
    int next = mkdirat(fd, part, 0755) == 0 ? openat(fd, part, O_RDONLY | O_DIRECTORY) : -1;
    close(fd);
    fd = next;
  }
  if (fd < 0) return false;
  close(openat(fd, "f", O_CREAT | O_WRONLY, 0644));
  close(fd);
  return true;
}

inline bool have_program(const std::string& program) {
  return run_command({"bash", "-c", "command -v " + program + " >/dev/null"}).status == 0;
}

// Sets prefix to what runs a command as nobody when the tests run as root,
// so that permissions apply to it; to nothing otherwise. False when that
// needs setpriv and the machine has none.
inline bool unprivileged_prefix(std::vector<std::string>& prefix) {
  prefix.clear();
  if (!running_as_root()) return true;
  if (!have_program("setpriv")) return false;
  prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  return true;
}

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The same command in two copies of a tree made by setup: once with
// tessera's applet ("run NAME ARGS"), once with the system's program
// ("NAME ARGS"). What each leaves behind, and its status.
struct both_runs {
  std::string ours, theirs;
  int our_status, their_status;
};
inline both_runs run_both(const std::string& setup, const std::string& applet, const std::string& args,
                          bool with_times = false) {
  both_runs b;
  std::string ours = make_temp_dir(), theirs = make_temp_dir();
  for (auto* d : {&ours, &theirs}) script_in(*d, "set -e\n" + setup);
  b.our_status = script_in(ours, "run " + applet + " " + args).status;
  b.their_status = script_in(theirs, applet + " " + args).status;
  b.ours = tree_of(ours, with_times);
  b.theirs = tree_of(theirs, with_times);
  return b;
}

// Each case (the arguments) run by both on copies of the tree: what they
// leave behind and their statuses must match.
inline void expect_same_as_peer(const std::string& setup, const std::string& applet,
                                const std::vector<std::string>& cases, bool with_times = false) {
  for (const std::string& args : cases) {
    both_runs b = run_both(setup, applet, args, with_times);
    EXPECT_EQ(b.ours, b.theirs) << applet << " " << args;
    EXPECT_EQ(b.our_status, b.their_status) << applet << " " << args;
  }
}
