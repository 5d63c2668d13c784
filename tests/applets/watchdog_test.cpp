// watchdog fed into a FIFO (which refuses the device ioctls, so both
// warnings show): NUL bytes at the interval, and the magic 'V' on
// SIGTERM but not on SIGKILL. The real device: guest_kernel_test.cpp.
#include "tests/applets/proc_fixture.h"

namespace {

// Runs the script in a PID namespace of its own, with $D/wd a FIFO whose
// bytes "reader" copies to $D/fed; "fed_at_least N" is true once N NULs came,
// "bytes" shows what was fed (3 NULs or more are "several").
run_result run_feeding(const std::string& script) {
  std::string d = make_temp_dir();
  applet_path("watchdog");
  return run_in_pid_namespace(d, R"SH(
cd "$D"
mkfifo wd
reader() { : > fed; cat wd >> fed & }
fed_at_least() { [ "$(tr -cd '\000' < fed | wc -c)" -ge "$1" ]; }
bytes() { echo "NULs $(tr -cd '\000' < fed | wc -c | sed -E 's/^([3-9]|[1-9][0-9]+)$/several/') rest [$(tr -d '\000' < fed)]"; }
)SH" + script);
}

}  // namespace

TEST(watchdog, feeds_and_disarms_on_sigterm_only) {
  REQUIRE_NAMESPACES();
  run_result r = run_feeding(R"SH(
reader
$EMU "$APPLETS/watchdog" -F -T 1500ms -t 100ms wd 2> err &
w=$!
wait_for fed_at_least 3
kill -TERM $w; wait $w; echo "TERM status $?"
wait
bytes
# (The error text: no such ioctl for a FIFO, or one qemu-user lacks.)
sed -E 's/^/err: /; s/(WDIOC_[A-Z]+): .*/\1: refused/' err
reader
$EMU "$APPLETS/watchdog" -F -t 100ms wd 2> /dev/null &
w=$!
wait_for fed_at_least 3
kill -KILL $w; wait $w 2>/dev/null; echo "KILL status $?"
wait
bytes
# An interval of over 4295 s, whose microseconds pass 32 bits: one feed,
# then the long pause.
reader
$EMU "$APPLETS/watchdog" -F -T 9000 -t 4295 wd 2> /dev/null &
w=$!
wait_for fed_at_least 1
kill -TERM $w; wait $w
wait
bytes
)SH");
  EXPECT_EQ(r.out,
            "TERM status 0\n"
            "NULs several rest [V]\n"
            "err: watchdog: WDIOC_SETOPTIONS: refused\n"
            "err: watchdog: WDIOC_SETTIMEOUT: refused\n"
            "KILL status 137\n"
            "NULs several rest []\n"
            "NULs 1 rest [V]\n");
  EXPECT_EQ(r.err, "");
}

// Without -F it opens the device, then goes to the background (working
// in /, in a session of its own); the command itself returns 0 at once.
TEST(watchdog, goes_to_the_background_after_opening_the_device) {
  REQUIRE_NAMESPACES();
  run_result r = run_feeding(R"SH(
reader
run watchdog -t 100ms wd 2> /dev/null; echo "status $?"
for p in /proc/[0-9]*; do
  tr '\0' ' ' < $p/cmdline 2>/dev/null | grep -q "watchdog -t 100ms wd" && w=${p#/proc/}
done
[ -n "$w" ] || { echo "no daemon"; exit 1; }
wait_for fed_at_least 3
echo "cwd $(readlink /proc/$w/cwd)"
[ "$(cut -d' ' -f6 /proc/$w/stat)" = "$w" ] && echo "own session"
kill -TERM $w
wait_for gone $w
wait
bytes
# A device that cannot be opened is an error, before any background.
run watchdog /nonexistent/dev; echo "status $?"
)SH");
  EXPECT_EQ(r.out,
            "status 0\ncwd /\nown session\nNULs several rest [V]\n"
            "status 1\n");
  EXPECT_EQ(r.err, "watchdog: can't open '/nonexistent/dev': No such file or directory\n");
}

TEST(watchdog, bad_usage) {
  for (auto argv : std::vector<std::vector<std::string>>{{"watchdog"}, {"watchdog", "a", "b"}, {"watchdog", "-X", "a"}}) {
    run_result r = run_applet(argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: watchdog [-t N[ms]] [-T N[ms]] [-F] DEV"), std::string::npos) << r.err;
  }
  expect_case({{"watchdog", "-t", "5x", "/dev/null"}, "", "watchdog: invalid number '5x'\n", 1});
  expect_case({{"watchdog", "-T", "9999999", "/dev/null"}, "", "watchdog: number 9999999 is not in 0..4294967295 range\n", 1});
}
