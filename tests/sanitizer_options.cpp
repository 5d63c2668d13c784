// Linked into the tessera binary of a sanitizer build only: the sanitizers'
// built-in defaults, read before main and before the C library has set up
// its environment.
#include <unistd.h>

// The leak check stops the process's threads through /proc/PID/task and
// scans the memory maps in /proc/self/maps. Under a test's made-up /proc it
// cannot do either, ends the process with a fatal error of its own and
// loses the applet's unflushed output; there it is off. (ASAN_OPTIONS from
// the environment cannot say so: the sanitizer reads it from
// /proc/self/environ.) With the kernel's /proc every check runs.
extern "C" const char* __asan_default_options() {
  return access("/proc/self/maps", R_OK) == 0 ? "" : "detect_leaks=0";
}

// A report of undefined behaviour shows the calls that led to it.
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1"; }
