// Path pieces and joining.
#include "core/paths.h"
#include <string.h>
#include "core/xfuncs.h"

// Splits paths at their last slash and joins pieces with a slash between them; the splitting
// functions return pointers into the caller's string and allocate nothing.
char* after_last_slash(const char* path) {
  const char* slash = strrchr(path, '/');
  return const_cast<char*>(slash ? slash + 1 : path);
}

char* path_last_component(const char* path) {
  // "/" stays whole, since the part after its slash is empty.
  if (path[0] == '/' && path[1] == 0) return const_cast<char*>(path);
  return after_last_slash(path);
}

char* path_last_component_strip(char* path) {
  // Shortens the caller's own buffer: "a/b//" becomes "a/b" and yields "b", while "///" stops at
  // "/".
  size_t len = strlen(path);
  while (len > 1 && path[len - 1] == '/') path[--len] = 0;
  return path_last_component(path);
}

char* ends_with_char(const char* s, char c) {
  if (!s || !*s) return nullptr;
  const char* last = s + strlen(s) - 1;
  return *last == c ? const_cast<char*>(last) : nullptr;
}

char* join_path(const char* dir, const char* name) {
  if (!dir) dir = "";
  while (*name == '/') name++;
  // An empty dir also gets the slash, so "" and "b" give "/b".
  return xasprintf("%s%s%s", dir, ends_with_char(dir, '/') ? "" : "/", name);
}

char* join_path_skip_dots(const char* dir, const char* name) {
  if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) return nullptr;
  return join_path(dir, name);
}
