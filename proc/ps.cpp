// ps: one line per process with its pid, user, virtual size, state and
// command line, at most 79 characters wide.
#include <stdio.h>
#include "core/tessera.h"
#include "proc/proc.h"

void format_size_5(uint64_t value, char* buf, const char* units) {
  if (value <= 99999) {
    sprintf(buf, "%5u", (unsigned)value);
    return;
  }
  // In tenths of the unit: the first step is done in two halves so that
  // no value overflows 64 bits.
  uint64_t tenths = (value >> 10) * 10 + (((value & 1023) * 10) >> 10);
  int unit = 1;
  for (; tenths > 99999; unit++) tenths >>= 10;
  unsigned whole = (unsigned)(tenths / 10);
  if (whole <= 99)
    sprintf(buf, "%2u.%u%c", whole, (unsigned)(tenths % 10), units[unit]);
  else
    sprintf(buf, "%4u%c", whole, units[unit]);
}

int ps_main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  puts("  PID USER       VSZ STAT COMMAND");
  proc_info* p = nullptr;
  while ((p = scan_processes(p, SCAN_PID | SCAN_UIDGID | SCAN_COMM | SCAN_STATE | SCAN_VSZ))) {
    char size[6];
    format_size_5(p->vsz, size, " mgtpezy");
    int used = printf("%5u %-8.8s %s %s  ", p->pid, user_name_cached((uid_t)p->uid), size, p->state);
    // printf gives -1 when standard output fails: then no room either.
    char cmdline[80];
    read_cmdline(cmdline, used >= 0 && used < 79 ? (unsigned)(79 - used) : 0, p->pid, p->comm);
    puts(cmdline);
  }
  flush_and_exit(0);
}
