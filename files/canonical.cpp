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
    if (len == 0 || (len == 1 && *start == '.')) {
    } else if (len == 2 && start[0] == '.' && start[1] == '.') {
      char* slash = strrchr(out.data ? out.data : (char*)"", '/');
      out.shorten(slash ? (size_t)(slash - out.data) : 0);
    } else {
      size_t before = out.size();
      out.add('/').add(view(start, len));
      struct stat st;
      if (missing) {
      } else if (lstat(out.c_str(), &st) != 0) {
        missing = true;
        ok = errno == ENOENT && (rule == must_exist::none || (rule == must_exist::all_but_last && last));
      } else if (S_ISLNK(st.st_mode)) {
        char* target = ++links > 40 ? nullptr : xmalloc_readlink(out.c_str());
        if (!target) {
          // A loop, under rule none, is a name taken as written.
          if (links > 40) errno = ELOOP;
          missing = true;
          ok = links > 40 && rule == must_exist::none;
          goto next_part;
        }
        out.shorten(*target == '/' ? 0 : before);
        next.clear();
        next.add(target).add(end);
        free(target);
        rest.clear();
        rest.add(next.str());
        continue;
      } else if (!S_ISDIR(st.st_mode) && (!last || *end == '/')) {
        errno = ENOTDIR;
        ok = rule == must_exist::none;
        missing = true;
      }
    }
  next_part:
    next.clear();
    next.add(end);
    rest.clear();
    rest.add(next.str());
  }
  if (!out.size()) out.add('/');
  rest.release();
  next.release();
  return ok;
}
