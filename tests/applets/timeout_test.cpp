// timeout: the statuses after a timeout, with -k and -s, of a command
// that ends in time, and of refused arguments.
#include "tests/applets/harness.h"

namespace {

TEST(Timeout, Statuses) {
  const std::vector<applet_case> cases = {
      {{"timeout", "0.2", "sleep", "30"}, "", "", 124},
      {{"timeout", "5", "sh", "-c", "echo ran; exit 3"}, "ran\n", "", 3},
      {{"timeout", "0", "true"}, "", "", 0},  // no limit
      {{"timeout", "1m", "true"}, "", "", 0},
      // KILL, sent at once or after -k, is reported as such.
      {{"timeout", "-s", "KILL", "0.2", "sleep", "30"}, "", "", 137},
      {{"timeout", "-k", "0.2", "0.1", "sh", "-c", "trap '' TERM; exec sleep 30"}, "", "", 137},
      {{"timeout", "-s", "INT", "0.2", "sh", "-c", "trap 'exit 9' INT; for i in $(seq 300); do sleep 0.1; done"}, "", "", 124},
      // A command ended by a signal of its own: 128 + the signal.
      {{"timeout", "5", "sh", "-c", "kill -USR1 $$"}, "", "", 128 + 10},
      {{"timeout", "5", "no-such-program"}, "", "timeout: can't execute 'no-such-program': No such file or directory\n", 127},
      {{"timeout", "x", "true"}, "", "timeout: invalid time interval 'x'\n", 125},
      {{"timeout", "--", "-1", "true"}, "", "timeout: invalid time interval '-1'\n", 125},
      {{"timeout", "1y", "true"}, "", "timeout: invalid time interval '1y'\n", 125},
      {{"timeout", "-s", "NOSUCH", "1", "true"}, "", "timeout: invalid signal 'NOSUCH'\n", 125},
  };
  for (const auto& c : cases) expect_case(c);
}

// A signal sent to timeout goes on to the command.
TEST(Timeout, PassesSignalsOn) {
  run_result r = run_command({"sh", "-c", applet_command("timeout") + " 30 sh -c 'trap \"echo got TERM; exit 5\" TERM; for i in $(seq 300); do sleep 0.1; done' & "
                                          "sleep 0.5; kill -TERM $!; wait $!"});
  EXPECT_EQ(r.out, "got TERM\n");
  EXPECT_EQ(r.status, 5);
}

}  // namespace
