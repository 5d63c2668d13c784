// echo run through the binary.
#include <string>
#include "tests/applets/harness.h"

TEST(Echo, Cases) {
  using std::string;
  // An octal escape stops before the digit that would take it past 255: \0101 is 65, "A", but in
  // \0777 the digits 077 give 63, "?", and the last 7 is printed as it stands. Expected texts
  // holding a NUL carry their length, since a plain literal would end at the NUL.
  for (const applet_case& c : std::vector<applet_case>{
           {{"echo"}, "\n", "", 0},
           {{"echo", "a", "", "b"}, "a  b\n", "", 0},
           {{"echo", "-n", "-e", "a\\tb"}, "a\tb", "", 0},
           {{"echo", "-ne", "a\\tb"}, "a\tb", "", 0},
           {{"echo", "-n", "-n", "a"}, "a", "", 0},
           {{"echo", "-e", "x\\cy", "z"}, "x", "", 0},
           {{"echo", "-e", "\\0101"}, "A\n", "", 0},
           {{"echo", "-e", "a\\0 b"}, string("a\0 b\n", 5), "", 0},
           {{"echo", "-e", "\\0"}, string("\0\n", 2), "", 0},
           {{"echo", "-e", "\\07|\\08"}, string("\a|\0" "8\n", 5), "", 0},
           {{"echo", "-e", "\\101\\0777"}, "A?7\n", "", 0},
           {{"echo", "-e", "\\x41\\x4"}, "A\x04\n", "", 0},
           {{"echo", "-e", "\\x", "\\xg"}, "\\x \\xg\n", "", 0},
           {{"echo", "-e", "\\q", "a\\"}, "\\q a\\\n", "", 0},
           {{"echo", "-e", "\\a\\b\\f\\n\\r\\v\\\\"}, "\a\b\f\n\r\v\\\n", "", 0},
           {{"echo", "a\\tb"}, "a\\tb\n", "", 0},
           {{"echo", "-E", "a\\tb"}, "a\\tb\n", "", 0},
           {{"echo", "-eE", "a\\tb"}, "a\tb\n", "", 0},
           {{"echo", "--"}, "--\n", "", 0},
           {{"echo", "-"}, "-\n", "", 0},
           {{"echo", "-x", "-n"}, "-x -n\n", "", 0},
           {{"echo", "-nx", "a"}, "-nx a\n", "", 0},
           {{"echo", "a", "-n"}, "a -n\n", "", 0},
       })
    expect_case(c);
}

TEST(Echo, OutputFailures) {
  run_options closed;
  closed.close_stdout = true;
  // Closed, with something to write (lost, and told) and with nothing.
  expect_case({{"echo", "a"}, "", "echo: standard output: Bad file descriptor\n", 1}, closed);
  // With nothing to write there is no message, yet the closed output still makes the status 1.
  expect_case({{"echo", "-n"}, "", "", 1}, closed);
  expect_case({{"echo", "-e", "\\c"}, "", "", 1}, closed);
  // A short line fails at the final flush, a long one while it is written.
  for (std::string text : {std::string("hello"), std::string(100000, 'x')}) {
    // The shell opens /dev/full and then becomes the applet through exec, so the status and
    // messages are the applet's own. The last "sh" only fills $0; without it the first word of the
    // command would be lost from "$@".
    std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" >/dev/full", "sh"};
    // Under an emulator its words must come before the applet's path, as "$@" is run as one
    // command.
    for (const std::string& e : emulator_prefix()) argv.push_back(e);
    argv.push_back(applet_path("echo"));
    argv.push_back(text);
    run_result r = run_command(argv);
    EXPECT_EQ(r.status, 1) << text.size();
    EXPECT_EQ(r.err, "echo: standard output: No space left on device\n");
  }
}
