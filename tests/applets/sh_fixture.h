// Tables of shell scripts run with `sh -c`, each with its expected
// standard output, standard error and status. Cases marked for dash are
// run under dash too, so the expected results are checked against a
// real shell.
#pragma once
#include <unistd.h>
#include <string>
#include <vector>
#include "tests/applets/harness.h"

struct sh_case {
  std::string script, out, err;
  int status;
  bool like_dash;  // dash gives the same output and status
};

inline bool dash_available() { return access("/bin/dash", X_OK) == 0 || access("/usr/bin/dash", X_OK) == 0; }

inline void run_cases(const std::vector<sh_case>& cases) {
  bool dash = dash_available();
  for (const sh_case& c : cases) {
    // Each case in a fresh directory, with a fixed HOME.
    run_options opts;
    opts.cwd = make_temp_dir();
    opts.env = {"HOME=/root"};
    run_result r = run_binary({"sh", "-c", c.script}, opts);
    EXPECT_EQ(r.out, c.out) << c.script;
    EXPECT_EQ(r.err, c.err) << c.script;
    EXPECT_EQ(r.status, c.status) << c.script;
    if (c.like_dash && dash) {
      opts.cwd = make_temp_dir();
      run_result d = run_command({"dash", "-c", c.script}, opts);
      EXPECT_EQ(d.out, c.out) << "dash: " << c.script;
      EXPECT_EQ(d.status, c.status) << "dash: " << c.script;
    }
  }
}

// Whether the built shell has the features of the TESSERA_SH_EXTRAS build
// option (arithmetic, `command`, aliases, pipefail, $LINENO): asked of
// the binary itself, once.
inline bool shell_has_extras() {
  static const bool has = run_binary({"sh", "-c", "command -v command"}).out == "command\n";
  return has;
}
