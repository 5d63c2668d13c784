// uptime: the time, how long the system has run, the users logged in
// and the load averages over 1, 5 and 15 minutes.
#include <stdio.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <utmpx.h>
#include "core/tessera.h"

int uptime_main(int argc, char** argv) {
  (void)argc, (void)argv;
  struct sysinfo info;
  if (sysinfo(&info) != 0) perror_msg_and_die("sysinfo");
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  long up = info.uptime / 60, days = up / 1440, hours = up / 60 % 24, minutes = up % 60;
  printf(" %02d:%02d:%02d up ", local.tm_hour, local.tm_min, local.tm_sec);
  if (days) printf("%ld day%s, ", days, days > 1 ? "s" : "");
  if (hours) printf("%2ld:%02ld, ", hours, minutes);
  else printf("%ld min, ", minutes);
  int users = 0;
  setutxent();
  while (struct utmpx* u = getutxent()) users += u->ut_type == USER_PROCESS;
  endutxent();
  printf("%2d user%s,  load average: ", users, users > 1 ? "s" : "");
  for (int i = 0; i < 3; i++) {
    unsigned long load = info.loads[i] * 100 + (1 << 15);  // in hundredths, rounded
    printf("%lu.%02lu%s", (load >> 16) / 100, (load >> 16) % 100, i < 2 ? ", " : "\n");
  }
  return 0;
}
