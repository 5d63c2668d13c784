// Linked into the tessera binary of a sanitizer build only: the sanitizers'
// built-in defaults. They are read before the sanitizer has set itself up,
// so this code is not instrumented and makes raw system calls only (the
// sanitizer's wrappers of the C library do not work yet).
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

// Whether the leak check can run. It reads /proc/self/maps and stops the
// process's threads with ptrace through /proc/PID/task, so it cannot under
// a test's made-up /proc, nor when the process is traced already (strace's
// fault injection); it would end the process with a fatal error of its own
// and lose the applet's unflushed output. Both show in /proc/self/status:
// missing, or a TracerPid other than 0. Nor in a set-user-id start (su,
// passwd), which the kernel makes undumpable: no ptrace of it. (ASAN_OPTIONS
// cannot say so: the sanitizer reads the environment from /proc/self/environ.)
#define NOT_INSTRUMENTED __attribute__((no_sanitize("address", "undefined")))

NOT_INSTRUMENTED static bool leak_check_can_run() {
  if (syscall(SYS_getuid) != syscall(SYS_geteuid)) return false;
  long fd = syscall(SYS_openat, AT_FDCWD, "/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[4096];
  long n = syscall(SYS_read, fd, text, sizeof text - 1);
  syscall(SYS_close, fd);
  if (n <= 0) return false;
  text[n] = 0;
  static const char key[] = "\nTracerPid:\t";
  for (const char* p = text; *p; p++) {
    int i = 0;
    while (key[i] && p[i] == key[i]) i++;
    if (!key[i]) return p[i] == '0' && p[i + 1] == '\n';
  }
  return false;
}

extern "C" NOT_INSTRUMENTED const char* __asan_default_options() { return leak_check_can_run() ? "" : "detect_leaks=0"; }

// A report of undefined behaviour shows the calls that led to it.
extern "C" NOT_INSTRUMENTED const char* __ubsan_default_options() { return "print_stacktrace=1"; }
