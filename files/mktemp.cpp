// mktemp: makes a new file (or, -d, directory) from a template whose
// trailing X's become random letters and digits, created with O_EXCL (a
// directory with mkdir) so it is never one that was there; prints its name.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/tessera.h"

int mktemp_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec mktemp_options{"dqp:t", "?1"};
  char* dir = nullptr;
  auto opts = parse_options<mktemp_options>(argv, &dir);
  const char* given = argv[optind];
  const char* tmpdir = getenv("TMPDIR");
  if (!tmpdir || !*tmpdir) tmpdir = "/tmp";
  // -t: in TMPDIR (or -p's, or /tmp); -p: in its folder; no template:
  // tmp.XXXXXXXXXX in TMPDIR; else the template as given.
  if (opts.has<'t'>()) dir = getenv("TMPDIR") && *getenv("TMPDIR") ? (char*)tmpdir : dir ? dir : (char*)"/tmp";
  else if (!dir && !given) dir = (char*)tmpdir;
  if (!given) given = "tmp.XXXXXXXXXX";
  char* path = dir ? join_path(dir, given) : xstrdup(given);
  char* end = path + strlen(path);
  char* x = end;
  while (x > path && x[-1] == 'X' && x > after_last_slash(path)) x--;
  if (end - x < 3) error_msg_and_die("too few X's in template '%s'", given);
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  bool directory = opts.has<'d'>();
  for (int tries = 0; tries < 1000; tries++) {
    unsigned char random[64];
    size_t n = (size_t)(end - x) < sizeof random ? (size_t)(end - x) : sizeof random;
    if (getrandom(random, n, 0) != (ssize_t)n) break;
    for (char* p = x; p < end; p++) *p = letters[random[(p - x) % n] % 62];
    int made = directory ? mkdir(path, 0700) : open(path, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (made >= 0) {
      if (!directory) close(made);
      puts(path);
      free(path);
      return 0;
    }
    if (errno != EEXIST) break;
  }
  memset(x, 'X', (size_t)(end - x));
  if (!opts.has<'q'>())
    perror_msg("failed to create %s via template '%s'", directory ? "directory" : "file", path);
  free(path);
  return 1;
}
