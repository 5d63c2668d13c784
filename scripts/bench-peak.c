/* Runs a command once, its output to /dev/null, and prints the largest
   resident size it reached, in KiB. Linked statically and small, so that
   its own pages (which the child shares until it executes the command)
   stay below those of the command measured.
     bench-peak PROGRAM [ARGUMENT]... */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench-peak PROGRAM [ARGUMENT]...\n");
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int status;
  struct rusage usage;
  if (posix_spawn(&pid, argv[1], &actions, NULL, argv + 1, environ) != 0 ||
      wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "bench-peak: %s failed\n", argv[1]);
    return 1;
  }
  printf("%ld\n", usage.ru_maxrss);
  return 0;
}
