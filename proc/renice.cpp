// renice: sets the nice value of processes, process groups or users, to a
// priority or by an increment (-n).
#include <errno.h>
#include <string.h>
#include <sys/resource.h>
#include "core/tessera.h"

// Takes the priority or increment first, then works through the targets from left to right, each
// read as a process, group or user by the last kind letter seen. A failed target is reported and
// passed over, leaving status 1.
int renice_main(int argc, char** argv) {
  (void)argc;
  char** arg = argv + 1;
  if (!*arg) print_usage_and_exit();
  bool increment = strncmp(*arg, "-n", 2) == 0;
  const char* value = *arg + (increment ? 2 : 0);
  if (increment && !*value && !(value = *++arg)) print_usage_and_exit();
  // The bounds are -2^30 and 2^30 - 1, so adding a current nice value below cannot overflow an
  // int.
  int priority = number_s32_dec(value, -1073741824, 1073741823);

  int which = PRIO_PROCESS;
  int status = 0;
  while (*++arg) {
    const char* target = *arg;
    static const char kind_letters[] = "pgu";
    // A lone "-" must not reach strchr: it would match the ending NUL at index 3, past the end of
    // kinds.
    const char* kind = target[0] == '-' && target[1] ? strchr(kind_letters, target[1]) : nullptr;
    if (kind) {
      static const int kinds[] = {PRIO_PROCESS, PRIO_PGRP, PRIO_USER};
      which = kinds[kind - kind_letters];
      target += 2;
      if (!*target && !(target = *++arg)) print_usage_and_exit();
    }
    id_t id;
    if (which == PRIO_USER) {
      user_lookup pw;
      bool known = pw.find_name(target);
      id = pw.entry.uid;
      pw.release();
      if (!known) {
        error_msg("unknown user %s", target);
        status = 1;
        continue;
      }
    } else {
      id = strict_strtoul(target, nullptr, 10);
      if (errno) {
        error_msg("bad value: %s", target);
        status = 1;
        continue;
      }
    }
    int new_priority = priority;
    if (increment) {
      // -1 is also a valid nice value, so only errno, cleared first, tells a failure.
      errno = 0;
      int old = getpriority(which, id);
      if (errno) {
        perror_msg("%cetpriority", 'g');
        status = 1;
        continue;
      }
      new_priority += old;
    }
    if (setpriority(which, id, new_priority) != 0) {
      perror_msg("%cetpriority", 's');
      status = 1;
    }
  }
  return status;
}
