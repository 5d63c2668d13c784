// cp: copies files and trees through copy_file.
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include "core/tessera.h"
#include "files/copy.h"

namespace {

enum class kind { missing, directory, other };

kind classify(const char* path, bool follow) {
  struct stat st;
  if ((follow ? stat(path, &st) : lstat(path, &st)) == 0) return S_ISDIR(st.st_mode) ? kind::directory : kind::other;
  if (errno == ENOENT) return kind::missing;
  perror_msg_and_die("cannot stat '%s'", path);
}

}  // namespace

int cp_main(int argc, char** argv) {
  static constexpr option_spec cp_options{"pdRfilsLarPHv", "-2:l--s:s--l:Pd:rRd:Rd:apdR:HL"};
  auto opts = parse_options<cp_options>(argv);
  // -d (also set by -P, -R, -r and -a) keeps links as links, unless -L
  // (or -H) follows them.
  unsigned flags = opts.has<'p'>() * copy_preserve | opts.has<'R'>() * copy_recurse |
                   opts.has<'f'>() * copy_force | opts.has<'i'>() * copy_interactive |
                   opts.has<'l'>() * copy_hard_link | opts.has<'s'>() * copy_soft_link;
  if (!opts.has<'d'>() || opts.has<'L'>()) flags |= copy_dereference;

  char** operands = argv + optind;
  int count = argc - optind;
  char* dest = operands[count - 1];
  int status = 0;
  if (count == 2) {
    kind source = classify(operands[0], flags & copy_dereference);
    kind target = classify(dest, true);
    if (source != kind::directory && target != kind::directory)
      return copy_file(operands[0], dest, flags) < 0;
    if ((flags & copy_recurse) && source == kind::directory && target == kind::missing)
      return copy_file(operands[0], dest, flags) < 0;
  }
  for (int i = 0; i < count - 1; i++) {
    char* to = join_path(dest, path_last_component_strip(operands[i]));
    if (copy_file(operands[i], to, flags) < 0) status = 1;
    free(to);
  }
  return status;
}
