// uname [-asnrvmo]: the kernel's name, the host name, the kernel's
// release and version, the machine and the operating system (-a: all;
// none: -s).
#include <stdio.h>
#include <sys/utsname.h>
#include "core/tessera.h"

int uname_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec uname_options{"asnrvmo", "=0"};
  uint32_t bits = parse_options<uname_options>(argv).bits;
  struct utsname u;
  if (uname(&u) != 0) perror_msg_and_die("uname");
  const char* fields[] = {u.sysname, u.nodename, u.release, u.version, u.machine, "Linux"};
  if (bits & 1) bits = ~0u;  // -a
  if (!bits) bits = 2;       // -s
  const char* space = "";
  for (int i = 0; i < 6; i++) {
    if (bits & (2u << i)) printf("%s%s", space, fields[i]), space = " ";
  }
  putchar('\n');
  return 0;
}
