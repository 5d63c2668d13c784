// canonical_path: the parts of the path are taken one at a time from a
// queue of what is still to resolve; a link puts its target in front of
// the rest of the queue.
#include "files/canonical.h"
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/tessera.h"

bool canonical_path(const char* path, must_exist rule, byte_string& out) {
  out.clear();
  if (!*path) {
    errno = ENOENT;
    return false;
  }
  if (*path != '/') {
    char* cwd = xgetcwd(nullptr);
    if (!cwd) return false;
    if (strcmp(cwd, "/")) out.add(cwd);
    free(cwd);
  }
  byte_string rest, next;
  rest.add(path);
  int links = 0;
  bool missing = false;  // a part was missing: the rest is taken as written (rule none)
  bool ok = true;
  while (ok && rest.size()) {
    // The first part of rest, and where the one after it starts.
    const char* start = rest.c_str();
    while (*start == '/') start++;
    const char* end = start;
    while (*end && *end != '/') end++;
    size_t len = (size_t)(end - start);
    const char* after = end;
    while (*after == '/') after++;
    bool last = !*after;
    char* target = nullptr;  // of a link met here
    if (len == 2 && start[0] == '.' && start[1] == '.') {
      const char* slash = strrchr(out.c_str(), '/');
      out.shorten(slash ? (size_t)(slash - out.c_str()) : 0);
    } else if (len && !(len == 1 && *start == '.')) {
      size_t before = out.size();
      out.add('/').add(view(start, len));
      struct stat st;
      if (missing) {
        // taken as written
      } else if (lstat(out.c_str(), &st) != 0) {
        missing = true;
        ok = errno == ENOENT && (rule == must_exist::none || (rule == must_exist::all_but_last && last));
      } else if (S_ISLNK(st.st_mode)) {
        // A loop, under rule none, is a name taken as written.
        if (++links > 40) {
          errno = ELOOP;
          missing = true;
          ok = rule == must_exist::none;
        } else if ((target = xmalloc_readlink(out.c_str()))) {
          out.shorten(*target == '/' ? 0 : before);
        } else {
          ok = false;
        }
      } else if (!S_ISDIR(st.st_mode) && (!last || *end == '/')) {
        errno = ENOTDIR;
        missing = true;
        ok = rule == must_exist::none;
      }
    }
    // What is left: a link's target, then what followed the part.
    next.clear();
    next.add(target ? target : "").add(end);
    free(target);
    rest.clear();
    rest.add(next.str());
  }
  if (!out.size()) out.add('/');
  rest.release();
  next.release();
  return ok;
}
