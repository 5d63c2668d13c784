// chmod: changes the modes of files, with -R of whole trees (symbolic
// links inside a tree are left alone).
#include <fcntl.h>
#include <sys/stat.h>
#include "core/tessera.h"
#include "core/modes.h"

namespace {

int change_mode(const walk_entry& e, void* user) {
  const char* mode_text = (const char*)user;
  struct stat st = *e.st;
  if (e.depth == 0) {
    // A link given on the command line changes its target.
    if (stat(e.path, &st) != 0) {
      perror_msg("%s", e.path);
      return walk_failed;
    }
  } else if (S_ISLNK(st.st_mode)) {
    return walk_done;
  }
  mode_t mode = st.st_mode;
  if (!parse_mode(mode_text, &mode)) error_msg_and_die("invalid mode: %s", mode_text);
  if (fchmodat(e.dir_fd, e.name, mode & 07777, 0) != 0) {
    perror_msg("%s", e.path);
    return walk_failed;
  }
  return walk_done;
}

}  // namespace

int chmod_main(int argc, char** argv) {
  // A mode such as -w is an operand, not options: its '-' is hidden from
  // the option parser and given back after.
  char* hidden = nullptr;
  for (int i = 1; i < argc; i++) {
    char* arg = argv[i];
    if (arg[0] != '-') break;
    if (!arg[1] || arg[1] == '-' || arg[1] == 'R') continue;
    hidden = arg;
    hidden[0] = 'm';
    break;
  }
  static constexpr option_spec chmod_options{"R", "-2"};
  auto opts = parse_options<chmod_options>(argv);
  if (hidden) hidden[0] = '-';
  char** operand = argv + optind;
  const char* mode_text = *operand++;
  int status = 0;
  for (; *operand; operand++)
    if (!walk_tree(*operand, opts.has<'R'>() ? walk_recurse : 0u, change_mode, change_mode, (void*)mode_text))
      status = 1;
  return status;
}
