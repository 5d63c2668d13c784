// The steps of the guest kernel test for builds without the sh applet:
// test scaffolding, never part of the product. Runs as Tessera's init's
// start-up command, or as /init itself in a build without init; runs the
// steps of /steps in order and powers the guest off (with the poweroff
// applet, or as process 1 itself).
//
// Each line of /steps is a label and the words of one step, separated
// by tabs. A step is a program with its arguments, or one of:
//   @sleep MS         pause
//   @cat FILE         print the file
//   @write FILE TEXT  write the text and a newline to the file in one write
// "runner WORDS..." runs just that step. Before each step of /steps
// "== LABEL" is printed on a line of its own, after it "status N".
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/reboot.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int run_step(char** words) {
  if (strcmp(words[0], "@sleep") == 0) {
    long ms = atol(words[1]);
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&ts, nullptr);
    return 0;
  }
  if (strcmp(words[0], "@cat") == 0 || strcmp(words[0], "@write") == 0) {
    bool write_it = words[0][1] == 'w';
    int fd = open(words[1], write_it ? O_WRONLY : O_RDONLY);
    if (fd < 0) return 1;
    if (write_it) {
      char text[4096];
      int len = snprintf(text, sizeof text, "%s\n", words[2]);
      bool ok = len < (int)sizeof text && write(fd, text, len) == len;
      close(fd);
      return ok ? 0 : 1;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) fwrite(buf, 1, n, stdout);
    fflush(stdout);
    close(fd);
    return 0;
  }
  pid_t pid = fork();
  if (pid == 0) {
    execv(words[0], words);
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int main(int argc, char** argv) {
  // One step from the command line (a script's @sleep, say).
  if (argc > 1) return run_step(argv + 1);
  FILE* steps = fopen("/steps", "r");
  char line[4096];
  while (steps && fgets(line, sizeof line, steps)) {
    line[strcspn(line, "\n")] = 0;
    char* words[64];
    int n = 0;
    char* label = strtok(line, "\t");
    while (n < 63 && (words[n] = strtok(nullptr, "\t"))) n++;
    words[n] = nullptr;
    if (!label || !n) continue;
    printf("\n== %s\n", label);  // on a line of its own, whatever came before
    fflush(stdout);
    int status = run_step(words);
    printf("status %d\n", status);
    fflush(stdout);
    // Reap what the steps left behind (daemons that ended).
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
  sync();
  if (getpid() != 1) {
    execl("/sbin/poweroff", "poweroff", (char*)nullptr);
    return 127;
  }
  reboot(RB_POWER_OFF);
  return 0;
}
