// ps: one line per process with its pid, user, virtual size, state and
// command line, at most 79 characters wide.
#include <stdio.h>
#include "core/tessera.h"
#include "proc/proc.h"

void format_size_5(text& out, uint64_t value, const char* units) {
  if (value <= 99999) {
    out.addf("%5u", (unsigned)value);
    return;
  }
  // In tenths of the unit: the first step is done in two halves so that
  // no value overflows 64 bits.
  uint64_t tenths = (value >> 10) * 10 + (((value & 1023) * 10) >> 10);
  int unit = 1;
  for (; tenths > 99999; unit++) tenths >>= 10;
  unsigned whole = (unsigned)(tenths / 10);
  if (whole <= 99)
    out.addf("%2u.%u%c", whole, (unsigned)(tenths % 10), units[unit]);
  else
    out.addf("%4u%c", whole, units[unit]);
}

int ps_main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  enum { width = 79 };
  puts("  PID USER       VSZ STAT COMMAND");
  proc_info* p = nullptr;
  while ((p = scan_processes(p, SCAN_PID | SCAN_UIDGID | SCAN_COMM | SCAN_STATE | SCAN_VSZ))) {
    text_buffer<width + 1> line;
    line.addf("%5u %-8.8s ", p->pid, user_name_cached((uid_t)p->uid));
    format_size_5(line, p->vsz, " mgtpezy");
    line.addf(" %s  ", p->state);
    read_cmdline(line, width, p->pid, p->comm);
    // A failed write ends the listing while errno still tells why.
    if (puts(line.c_str()) == EOF) {
      end_process_scan(p);
      break;
    }
  }
  return 0;
}
