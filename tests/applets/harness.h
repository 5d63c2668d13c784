// Runs the built tessera binary under an applet name and collects its
// standard output, standard error and exit status.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>
#include <gtest/gtest.h>

struct run_result {
  std::string out, err;
  int status;  // exit status, or 128 + signal number
};

struct run_options {
  std::string input;                      // fed to standard input
  std::vector<std::string> env;           // NAME=VALUE added to the environment
  std::string cwd;                        // working directory, if not empty
  std::vector<std::string> prefix;        // a wrapper run in front (unshare, setpriv...); not for run_binary
  bool close_stdout = false;              // start with descriptor 1 closed
};

// argv[0] is the applet name: the binary is run through a link of that name.
run_result run_applet(const std::vector<std::string>& argv, const run_options& opts = {});
// Runs the binary itself, with argv[0] exactly as given (for dispatch tests).
run_result run_binary(const std::vector<std::string>& argv, const run_options& opts = {});
// Runs any command (a shell fixture, a reference program) the same way.
run_result run_command(const std::vector<std::string>& argv, const run_options& opts = {});

// Path of the link named after an applet (created on first use).
std::string applet_path(const std::string& name);
// The directory of those links, with the links of NAMES made in it (for
// fixture scripts that run applets by name).
std::string applet_links_dir(std::initializer_list<const char*> names);
// The words that run an applet from a fixture script: the emulator of a
// cross build, then the link named after it, each quoted for the shell.
std::string applet_command(const std::string& name);
// Options that feed DATA to standard input.
run_options with_input(const std::string& data);
// The words with a space between each two.
std::string join_words(const std::vector<std::string>& words);
// The tessera binary under test, and the emulator prefix for cross builds.
std::string tessera_binary();
std::vector<std::string> emulator_prefix();
// Whether case INDEX of a long table compared with a peer runs here: every
// case natively; under an emulator, where each run of the binary costs
// tens of milliseconds, one in four. The code under such a table is the
// same on every processor; the sampled cases still run it built for each.
// A table of cases times inputs passes case + input, so every case meets
// some of the inputs.
bool table_case_runs(size_t index);
// A fresh empty directory, removed at exit.
std::string make_temp_dir();
bool running_as_root();

// One row of a table of cases.
struct applet_case {
  std::vector<std::string> argv;
  std::string out, err;
  int status;
};
void expect_case(const applet_case& c, const run_options& opts = {});
