// Field splitting, pathname expansion and quote removal: the last steps
// of word expansion, on the expanded text with its quoting marks.
#include <fnmatch.h>
#include <stdlib.h>
#include <string.h>
#include "shell/expand.h"
#include "shell/vars.h"

// ---- quote removal

// Removes quote marks and escapes from s into dest (which may be s).
char* remove_escapes_to(char* dest, const char* s, int flags) {
  // The output is never longer than the input: an escape mark and its byte become at most two
  // bytes. That is what lets dest be s.
  bool after_backslash = false;
  char* d = dest;
  for (const unsigned char* p = (const unsigned char*)s; *p; p++) {
    if (*p == mark_quote) continue;
    if (*p == mark_escape && p[1]) {
      p++;
      // After a live backslash the byte is already quoted: a second one would turn \* into a
      // literal backslash and a wildcard. A slash gets none because glob_walk cuts components
      // there and would leave a stray backslash at the end of one.
      if ((flags & rm_for_glob) && *p != '/' && !after_backslash) *d++ = '\\';
      *d++ = (char)*p;
      after_backslash = false;
      continue;
    }
    after_backslash = *p == '\\' && !after_backslash;
    *d++ = (char)*p;
  }
  *d = 0;
  return dest;
}

static bool has_marks(const char* s) {
  for (const unsigned char* p = (const unsigned char*)s; *p; p++)
    if (*p == mark_escape || *p == mark_quote) return true;
  return false;
}

char* remove_escapes_in_place(char* s) {
  if (!has_marks(s)) return s;
  return remove_escapes_to(s, s, 0);
}

// A heap copy ready for fnmatch: escaped bytes get a backslash.
char* pattern_prepare_heap(const char* s) {
  char* p = (char*)shell_malloc(strlen(s) * 2 + 1);
  return remove_escapes_to(p, s, rm_for_glob);
}

// ---- pathname expansion

static bool has_glob_chars(const char* s) {
  for (const unsigned char* p = (const unsigned char*)s; *p; p++) {
    if (*p == mark_escape && p[1]) p++;
    else if (*p == '*' || *p == '?' || *p == '[') return true;
  }
  return false;
}

// Does a pattern component (backslash form) have meta characters?
static bool component_has_meta(const char* s, size_t n) {
  for (size_t i = 0; i < n; i++) {
    char c = s[i];
    if (c == '\\' && i + 1 < n) {
      i++;
      continue;
    }
    if (c == '*' || c == '?') return true;
    // A bracket counts only when it is closed, and a ] right after [ or [! is a member, not the
    // end: []a] has meta characters, [] and [!] do not.
    if (c == '[') {
      size_t j = i + 1;
      if (j < n && s[j] == '!') j++;
      if (j < n && s[j] == ']') j++;
      for (; j < n; j++) {
        if (s[j] == '\\' && j + 1 < n) j++;
        else if (s[j] == ']') return true;
      }
    }
  }
  return false;
}

static void add_literal(byte_string& path, const char* s, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (s[i] == '\\' && i + 1 < n) i++;
    path.add(s[i]);
  }
}

// Extends path by the rest of the pattern and pushes the names that exist, calling itself for what
// follows a component with meta characters. One path buffer serves the whole recursion, so each
// level cuts it back to its own directory.
static void glob_walk(byte_string& path, const char* pattern, growable_array<char*>& found) {
  // Leading components without meta characters are copied.
  for (;;) {
    const char* slash = strchr(pattern, '/');
    size_t n = slash ? (size_t)(slash - pattern) : strlen(pattern);
    if (component_has_meta(pattern, n)) break;
    if (!slash) {
      add_literal(path, pattern, n);
      struct stat st;
      if (lstat(path.c_str(), &st) == 0) found.push(scratch.strdup(path.str()));
      return;
    }
    add_literal(path, pattern, n);
    path.add('/');
    pattern = slash + 1;
  }
  const char* slash = strchr(pattern, '/');
  size_t n = slash ? (size_t)(slash - pattern) : strlen(pattern);
  size_t dir_len = path.size();
  directory dir;
  if (!dir.open(dir_len ? path.c_str() : ".")) return;
  char* component = (char*)shell_malloc(n + 1);
  memcpy(component, pattern, n);
  component[n] = 0;
  // With no flags fnmatch lets * match a leading dot, so hidden names are filtered here unless the
  // component itself starts with a dot, plain or escaped.
  bool dot_ok = component[0] == '.' || (component[0] == '\\' && component[1] == '.');
  dir.with_dots = dot_ok;
  while (const dirent* e = dir.next()) {
    if (interrupt_pending) break;
    if (e->d_name[0] == '.' && !dot_ok) continue;
    if (fnmatch(component, e->d_name, 0) != 0) continue;
    path.len = dir_len;
    path.add(e->d_name);
    if (!slash) {
      found.push(scratch.strdup(path.str()));
    } else {
      path.add('/');
      glob_walk(path, slash + 1, found);
    }
    // The nested walk leaves its own additions in path.
    path.len = dir_len;
    if (path.data) path.data[dir_len] = 0;
  }
  dir.close();
  free(component);
}

static int compare_strings(const void* a, const void* b) {
  return strcmp(*(char* const*)a, *(char* const*)b);
}

static void glob_field(char* field, arg_list* list) {
  char* pattern = pattern_prepare_heap(field);
  // No component with meta characters: the literal path, unchecked.
  bool any_meta = false;
  // This test is stricter than has_glob_chars: [a/b] gets this far, but neither [a nor b] has meta
  // characters, so no directory is read.
  for (const char* s = pattern; *s;) {
    const char* slash = strchr(s, '/');
    size_t n = slash ? (size_t)(slash - s) : strlen(s);
    any_meta |= component_has_meta(s, n);
    s += n + (slash ? 1 : 0);
  }
  growable_array<char*> found;
  if (any_meta) {
    byte_string path;
    // A jump out of the walk is caught so that the heap memory is freed before it is passed on.
    int v = catch_jump([&] { glob_walk(path, pattern, found); });
    path.release();
    if (v) {
      free(pattern);
      found.release();
      pass_on(v);
    }
  }
  free(pattern);
  if (found.empty()) {
    // Without a match the field stands for itself; it still has its marks, since the walk used a
    // copy.
    list->add(remove_escapes_in_place(field));
  } else {
    qsort(found.items, found.size(), sizeof(char*), compare_strings);
    for (char* f : found) list->add(f);
  }
  found.release();
}

static void add_field(char* field, arg_list* list) {
  if (!options[opt_noglob] && has_glob_chars(field)) glob_field(field, list);
  else list->add(remove_escapes_in_place(field));
}

// ---- field splitting

static bool ifs_white(unsigned char c) { return c == ' ' || c == '\t' || c == '\n'; }

void split_fields(char* s, size_t len, const growable_array<split_region>& regions, arg_list* list) {
  if (regions.empty()) {
    if (len) add_field(s, list);
    return;
  }
  const char* ifs = var_value("IFS");
  if (!ifs) ifs = " \t\n";
  char* field = s;
  split_kind last_kind = split_by_ifs;
  for (const split_region& r : regions) {
    last_kind = r.kind;
    auto separates = [&](unsigned char c) {
      // Byte 0 is tested apart, as strchr would find the terminator of any IFS.
      return r.kind == split_by_fields ? c == 0 : c ? strchr(ifs, c) != nullptr : r.kind == split_by_params;
    };
    auto white = [&](unsigned char c) { return r.kind != split_by_fields && (ifs_white(c) || c == 0); };
    char* p = s + r.start;
    char* end = s + r.end;
    if (p < field) p = field;
    while (p < end) {
      char* q = p;
      unsigned char c = (unsigned char)*p;
      // An escape mark does not keep its byte from separating. q stays on the mark, so the cut
      // removes both.
      if (c == mark_escape && p + 1 < end) c = (unsigned char)*++p;
      if (!separates(c)) {
        p++;
        continue;
      }
      bool after_white = white(c);
      // White space at a field's start makes no empty field, but another separator does: with IFS
      // set to a colon, a::b gives a, an empty field and b.
      if (q == field && after_white) {
        field = ++p;
        continue;
      }
      *q = 0;
      add_field(field, list);
      p++;
      // White space after a field goes, with at most one other separator
      // after white space.
      while (r.kind != split_by_fields && p < end) {
        char* t = p;
        unsigned char d = (unsigned char)*p;
        if (d == mark_escape && p + 1 < end) d = (unsigned char)*++p;
        // With a colon and a space in IFS, "a : b" gives two fields, as the colon joins the space
        // before it; in "a : : b" the second colon stops here and makes an empty field.
        if (!separates(d) || (!white(d) && !after_white)) {
          p = t;
          break;
        }
        if (!white(d)) after_white = false;
        p++;
      }
      field = p;
    }
  }
  // A separator at the very end adds no empty field, except after "$@", where an empty last
  // parameter must stay. s needs a writable byte at s[len].
  if (field < s + len || last_kind == split_by_fields) {
    s[len] = 0;
    add_field(field, list);
  }
}

