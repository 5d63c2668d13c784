/* Runs a command with its output into a pipe, reads that output and, when
   the Nth line beginning with MARKER has been read, stops reading for a
   moment: the command fills the pipe and waits, and its resident size is
   read exactly (the Rss line of /proc/PID/smaps_rollup). Prints one size
   in KiB for each N given, then reads on to the end.
     bench-rss MARKER N... -- PROGRAM [ARGUMENT]... */
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static long resident_kb(pid_t pid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/smaps_rollup", (int)pid);
  FILE* f = fopen(path, "r");
  long kb = -1;
  while (f && fgets(line, sizeof line, f))
    if (sscanf(line, "Rss: %ld kB", &kb) == 1) break;
  if (f) fclose(f);
  return kb;
}

int main(int argc, char** argv) {
  int dashes = 2;
  while (dashes < argc && strcmp(argv[dashes], "--") != 0) dashes++;
  if (argc < 4 || dashes >= argc - 1) {
    fprintf(stderr, "usage: bench-rss MARKER N... -- PROGRAM [ARGUMENT]...\n");
    return 2;
  }
  const char* marker = argv[1];
  int p[2];
  if (pipe(p)) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, p[1], 1);
  posix_spawn_file_actions_addclose(&actions, p[0]);
  pid_t pid;
  if (posix_spawn(&pid, argv[dashes + 1], &actions, NULL, argv + dashes + 1, environ) != 0) {
    fprintf(stderr, "bench-rss: cannot run %s\n", argv[dashes + 1]);
    return 1;
  }
  close(p[1]);
  FILE* in = fdopen(p[0], "r");
  char line[4096];
  long seen = 0;
  int next = 2;
  while (fgets(line, sizeof line, in)) {
    if (strncmp(line, marker, strlen(marker)) != 0) continue;
    seen++;
    if (next < dashes && seen == atol(argv[next])) {
      struct timespec pause = {0, 300000000};
      nanosleep(&pause, NULL);
      printf("%ld\n", resident_kb(pid));
      next++;
    }
  }
  int status;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || next < dashes) {
    fprintf(stderr, "bench-rss: %s failed or ended early\n", argv[dashes + 1]);
    return 1;
  }
  return 0;
}
