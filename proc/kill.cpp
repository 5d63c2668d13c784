// kill and killall: send a signal to process ids or to the processes of a
// name. The shell's kill built-in calls this entry too, so it returns its
// status (the number of failures) instead of ending the process.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "core/tessera.h"
#include "proc/proc.h"

// kill -l: the list, or each argument's name (a number) or number (a name).
static int list_signals(char** arg) {
  if (!*arg) {
    list_signal_names();
    return 0;
  }
  for (; *arg; arg++) {
    if (**arg >= '0' && **arg <= '9') {
      uint32_t number = strict_strtoul(*arg, nullptr, 10);
      if (errno) goto unknown;
      // An exit status such as 137 names the signal that ended a process.
      puts(signal_name_of((int)(number & 127)));
    } else {
      int number = signal_number_from_name(*arg);
      if (number < 0) goto unknown;
      printf("%d\n", number);
    }
    continue;
  unknown:
    error_msg("unknown signal '%s'", *arg);
    return 1;
  }
  return 0;
}

int kill_main(int argc, char** argv) {
  (void)argc;
  size_t name_len = strlen(argv[0]);
  bool killall = name_len >= 3 && argv[0][name_len - 3] == 'a';
  bool quiet = false;
  int signo = SIGTERM;
  char** arg = argv + 1;

  if (*arg && (*arg)[0] == '-') {
    if (strcmp(*arg, "-l") == 0) return list_signals(arg + 1);
    if (killall && strcmp(*arg, "-q") == 0) {
      quiet = true;
      if (!*++arg) print_usage_and_exit();
    }
    if ((*arg)[0] == '-' && strcmp(*arg, "--") != 0) {
      const char* name = *arg + 1;
      if (strcmp(*arg, "-s") == 0 && arg[1]) name = *++arg;
      signo = signal_number_from_name(name);
      if (signo < 0) {
        error_msg("bad signal name '%s'", name);
        return 1;
      }
      arg++;
    }
  }
  // "--" ends the signal arguments, so a process group can follow as
  // itself: kill -s TERM -- -PGID.
  if (*arg && strcmp(*arg, "--") == 0) arg++;
  if (!*arg) {
    error_msg("you need to specify whom to kill");
    return 1;
  }

  int failures = 0;
  if (killall) {
    pid_t self = getpid();
    for (; *arg; arg++) {
      pid_t* pids = find_pids_by_name(*arg);
      bool found = false;
      for (pid_t* pid = pids; *pid; pid++) {
        if (*pid == self) continue;  // never itself, even when the name matches
        found = true;
        if (kill(*pid, signo) != 0) {
          failures++;
          if (!quiet) perror_msg("cannot kill pid %u", (unsigned)*pid);
        }
      }
      if (!found) {
        failures++;
        if (!quiet) error_msg("%s: no process killed", *arg);
      }
      free(pids);
    }
  } else {
    for (; *arg; arg++) {
      // " -PGID" from the shell: a process group that is not an option.
      const char* text = *arg + (**arg == ' ');
      int32_t pid = strict_strtol(text, nullptr, 10);
      if (errno) {
        error_msg("bad pid '%s'", *arg);
        failures++;
      } else if (kill(pid, signo) != 0) {
        perror_msg("cannot kill pid %d", pid);
        failures++;
      }
    }
  }
  // An exit status is 8 bits: 256 failures must not read as success.
  return failures < 255 ? failures : 255;
}
