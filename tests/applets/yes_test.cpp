// yes, true and false: output, status and what they do with arguments.
#include "tests/applets/text_fixture.h"

TEST(Yes, RepeatsItsLineUntilTheReaderStops) {
  std::string applet = applet_path("yes");
  std::string emu = join_words(emulator_prefix());
  run_result r = run_command({"bash", "-c", emu + " '" + applet + "' | head -n 3; " + emu + " '" + applet +
                                                "' a 'b c' | head -c 100000 | sort | uniq -c"});
  EXPECT_EQ(r.out, "y\ny\ny\n      1 a b \n  16666 a b c\n");
  // A closed output is a failure with a message.
  r = run_applet({"yes"}, [] { run_options o; o.close_stdout = true; return o; }());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "yes: standard output: Bad file descriptor\n");
}

TEST(Yes, TrueAndFalse) {
  for (const applet_case& c : std::vector<applet_case>{
           {{"true"}, "", "", 0},
           {{"true", "--help"}, "", "", 0},
           {{"true", "-x", "y"}, "", "", 0},
           {{"false"}, "", "", 1},
           {{"false", "--help"}, "", "", 1},
       })
    expect_case(c);
}
