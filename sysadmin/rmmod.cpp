// rmmod [-wfs] MODULE...: unloads kernel modules by name (a path names
// the module of its file: /lib/usb-storage.ko is usb_storage).
#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include "core/tessera.h"
#include "sysadmin/modules.h"

int rmmod_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec rmmod_options{"wfas"};
  auto opts = parse_options<rmmod_options>(argv);
  int flags = opts.has<'w'>() ? O_EXCL : O_NONBLOCK | O_EXCL;
  if (opts.has<'f'>()) flags |= O_TRUNC;
  // The kernel no longer removes the unused modules on request (it
  // refuses a call without a name): say so rather than report success.
  if (opts.has<'a'>()) error_msg_and_die("removing all unused modules (-a) is not supported by the kernel");
  if (!argv[optind]) print_usage_and_exit();
  for (char** arg = argv + optind; *arg; arg++) {
    text_buffer<256> name;
    for (const char* p = after_last_slash(*arg); *p && *p != '.'; p++) name.add(*p == '-' ? '_' : *p);
    errno = 0;
    syscall(SYS_delete_module, name.c_str(), flags);
    if (errno) error_msg_and_die("can't unload '%s': %s", name.c_str(), module_error_text(errno));
  }
  return 0;
}
