// sleep: its operands (how long it waits is timed only coarsely).
#include <time.h>
#include "tests/applets/harness.h"

// Runs the sleep applet through the shared harness and checks its exit status and error text, then
// its waiting time. The operand cases use only zero durations or refused operands, so they need no
// real wait; the second test measures elapsed time around each run.
TEST(Sleep, Operands) {
  const applet_case cases[] = {
      {{"sleep", "0"}, "", "", 0},
      {{"sleep", "0", "0.0s", ".0m", "0h", "0d"}, "", "", 0},
      {{"sleep", "x"}, "", "sleep: invalid number 'x'\n", 1},
      {{"sleep", "-1"}, "", "sleep: invalid number '-1'\n", 1},
      {{"sleep", " 1"}, "", "sleep: invalid number ' 1'\n", 1},
      {{"sleep", "1x"}, "", "sleep: invalid number '1x'\n", 1},
      {{"sleep", "1ss"}, "", "sleep: invalid number '1ss'\n", 1},
      {{"sleep", "nan"}, "", "sleep: invalid number 'nan'\n", 1},
      {{"sleep", "0", "bad"}, "", "sleep: invalid number 'bad'\n", 1},
  };
  for (const auto& c : cases) expect_case(c);
  // With no operand, only the usage line is searched for, so other text around it in stderr does
  // not matter.
  run_result r = run_applet({"sleep"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Usage: sleep N[smhd]..."), std::string::npos);
}

// Fractions and several operands add up: 0.3 + 0.2 s, and 0.005 m (0.3 s).
TEST(Sleep, FractionsAddUp) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"sleep", "0.3", ".2"},
                                               std::vector<std::string>{"sleep", "0.005m", "0.2s"}}) {
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    run_result r = run_applet(args);
    clock_gettime(CLOCK_MONOTONIC, &end);
    // The nanosecond difference may be negative: from 1.9 s to 2.4 s gives 1 + (-0.5) = 0.5.
    double took = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
    EXPECT_EQ(r.status, 0);
    // Waiting for just one operand would take about 0.3 s at most and fail here.
    EXPECT_GE(took, 0.5) << args[1];
    EXPECT_LT(took, 30.0) << args[1];
  }
}
