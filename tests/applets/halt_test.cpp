// halt, poweroff and reboot: run inside booted trees (init as process 1 of
// a PID namespace, which the kernel ends with SIGINT for halt and
// power-off, SIGHUP for reboot), and their refusals in a PID namespace of
// their own.
#include "tests/applets/boot_fixture.h"
#include "tests/applets/proc_fixture.h"

TEST(Halt, RefusalsAndBadDelays) {
  REQUIRE_NAMESPACES();
  // bash is process 1 here: nothing may reach the kernel's reboot. As
  // nobody, neither signalling process 1 nor reboot(2) is allowed.
  for (const char* name : {"halt", "poweroff", "reboot"}) applet_path(name);
  std::string d = make_temp_dir();
  run_result r = run_in_pid_namespace(d, R"SH(
nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
run halt -w; echo "w $?"
run poweroff -d 0 -w -n -i; echo "w $?"
run halt -d x; echo "x $?"
run reboot -d -1; echo "minus $?"
run poweroff -d 2147483648; echo "big $?"
nobody $EMU "$APPLETS/halt"; echo "nobody halt $?"
nobody $EMU "$APPLETS/reboot" -f; echo "nobody reboot -f $?"
nobody $EMU "$APPLETS/poweroff" -f -n; echo "nobody poweroff -f $?"
)SH");
  EXPECT_EQ(r.out, "w 0\nw 0\nx 1\nminus 1\nbig 1\nnobody halt 1\nnobody reboot -f 1\nnobody poweroff -f 1\n");
  EXPECT_EQ(r.err, "halt: invalid number 'x'\n"
                   "reboot: invalid number '-1'\n"
                   "poweroff: number 2147483648 is not in 0..2147483647 range\n"
                   "halt: Operation not permitted\n"
                   "reboot: Operation not permitted\n"
                   "poweroff: Operation not permitted\n");
}

struct power_case {
  std::string command;  // run from the table
  std::string what;     // "Requesting system WHAT"; "" with -f
  int status;           // of the namespace
};

// Boots a tree whose table runs the command once, with a shutdown entry;
// checks the shutdown lines (none with -f) and how the namespace ended.
static void expect_power_case(const power_case& c) {
  booted_system sys;
  sys.inittab("::shutdown:/bin/echo shutdown entry\n::once:" + c.command + "\n");
  sys.boot();
  EXPECT_EQ(sys.wait_end(), c.status) << c.command << "\n" << sys.transcript();
  if (c.what.empty()) {
    EXPECT_EQ(sys.console.find("going down"), std::string::npos) << c.command << sys.transcript();
    EXPECT_EQ(sys.console.find("shutdown entry"), std::string::npos) << c.command << sys.transcript();
    return;
  }
  for (const std::string& line : {std::string("\nshutdown entry\r\n"), std::string("\rThe system is going down NOW!\r\n"),
                                   std::string("\rSent SIGTERM to all processes\r\n"),
                                   std::string("\rSent SIGKILL to all processes\r\n"),
                                   "\rRequesting system " + c.what + "\r\n"})
    EXPECT_TRUE(sys.expect(line, 0)) << c.command << ": " << line << sys.transcript();
}

TEST(Halt, PoweroffThroughInit) {
  REQUIRE_BOOT();
  expect_power_case({"/sbin/poweroff", "poweroff", 130});
}

TEST(Halt, RebootThroughInit) {
  REQUIRE_BOOT();
  expect_power_case({"/sbin/reboot -n", "reboot", 129});
}

TEST(Halt, HaltThroughInit) {
  REQUIRE_BOOT();
  expect_power_case({"/sbin/halt", "halt", 130});
}

TEST(Halt, ForcedFormsCallTheKernel) {
  REQUIRE_BOOT();
  const power_case cases[] = {
      {"/sbin/poweroff -f", "", 130},
      {"/sbin/reboot -n -f", "", 129},
      {"/sbin/halt -f", "", 130},
  };
  for (auto& c : cases) expect_power_case(c);
}

TEST(Halt, DelayAndDoNothing) {
  REQUIRE_BOOT();
  booted_system sys;
  // -w returns and changes nothing; -d waits before it signals.
  sys.inittab("::wait:/sbin/halt -w\n::wait:/bin/echo halt -w returned\n::once:/sbin/poweroff -d 2\n");
  sys.boot();
  ASSERT_TRUE(sys.expect("\nhalt -w returned\r\n")) << sys.transcript();
  ASSERT_TRUE(sys.expect("'/sbin/poweroff -d 2'\r\n")) << sys.transcript();
  double started = seconds_now();
  ASSERT_TRUE(sys.expect("\rThe system is going down NOW!\r\n")) << sys.transcript();
  EXPECT_GE(seconds_now() - started, 1.8);
  EXPECT_TRUE(sys.expect("\rRequesting system poweroff\r\n")) << sys.transcript();
  EXPECT_EQ(sys.wait_end(), 130);
}
