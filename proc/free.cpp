// free: the memory and swap totals of sysinfo, in kilobytes.
#include <stdio.h>
#include <sys/sysinfo.h>
#include "core/tessera.h"

// value * unit / 1024 exactly, in 64 bits: the kernel counts in units of
// mem_unit bytes (1, or the page size when the byte counts would not fit
// into a 32-bit long).
static unsigned long long to_kb(unsigned long value, unsigned unit) {
  return (unsigned long long)(value >> 10) * unit + (((unsigned long long)(value & 1023) * unit) >> 10);
}

int free_main(int argc, char** argv) {
  (void)argc;
  if (argv[1] && argv[1][0] == '-') print_usage_and_exit();
  struct sysinfo info;
  if (sysinfo(&info) != 0) perror_msg_and_die("sysinfo");
  unsigned unit = info.mem_unit ? info.mem_unit : 1;
  unsigned long long total = to_kb(info.totalram, unit), mem_free = to_kb(info.freeram, unit);
  unsigned long long swap = to_kb(info.totalswap, unit), swap_free = to_kb(info.freeswap, unit);
  printf("%6s%13s%13s%13s%13s%13s\n", "", "total", "used", "free", "shared", "buffers");
  printf("%6s%13llu%13llu%13llu%13llu%13llu\n", "Mem:", total, total - mem_free, mem_free,
         to_kb(info.sharedram, unit), to_kb(info.bufferram, unit));
  printf("%6s%13llu%13llu%13llu\n", "Swap:", swap, swap - swap_free, swap_free);
  printf("%6s%13llu%13llu%13llu\n", "Total:", total + swap, total + swap - swap_free - mem_free,
         swap_free + mem_free);
  return 0;
}
