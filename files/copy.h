// Copying and removing files and trees, for cp, rm, mv and install. They
// report what fails and return a status; none ends the process.
#pragma once
#include "core/growable.h"

// Copy flags.
enum copy_flag : unsigned {
  copy_preserve = 1,      // times, owner and mode of the source
  copy_dereference = 2,   // examine the source with stat, not lstat
  copy_recurse = 4,       // directories with their contents; special files as such
  copy_force = 8,         // remove a destination that cannot be opened, then retry
  copy_interactive = 16,  // ask before overwriting or removing a destination
  copy_hard_link = 32,    // make a hard link instead of copying
  copy_soft_link = 64,    // make a symbolic link instead of copying
};

// 0 on success (also when the user declined, or a link target could not
// be read), -1 on failure (reported). A copy that fails part way keeps
// what it wrote but none of the source's times or mode.
int copy_file(const char* src, const char* dst, unsigned flags);

// A copy made beside its destination under a fresh name and then renamed
// over it: the destination is replaced whole or not at all, and a copy
// that fails leaves nothing behind (mv across file systems, install).
//
//   staged_copy c;
//   int r = c.make(src, dst, flags) == 0 ? c.commit(dst) : -1;
//   c.discard();
struct staged_copy {
  byte_string dir;   // a private directory made in dst's directory
  byte_string path;  // the copy in it, for the caller to finish

  // Copies src (copy_file's flags) into the private directory. 0, or -1
  // after a message.
  int make(const char* src, const char* dst, unsigned flags);
  // Renames the copy over dst. 0, or -1 with errno set (no message).
  int commit(const char* dst);
  // Removes what is left of the copy and the directory; frees the paths.
  void discard();
};

// After a failed creation of dst (errno tells why): 1 when dst was
// removed (retry), 0 when the user declined, -1 on failure (reported with
// the first failure's error text).
int copy_ask_unlink(const char* dst, unsigned flags);

// Remove flags, the values of the matching copy flags.
enum remove_flag : unsigned {
  remove_recurse = 4,
  remove_force = 8,
  remove_interactive = 16,
};

// 0 on success or when declined, -1 on failure (reported). A tree is
// removed through directory descriptors without following a symbolic
// link, so it never leaves the tree it was given.
int remove_file(const char* path, unsigned flags);

// Asks "applet: <question about path>? " on standard error; true for yes.
bool ask_about(const char* question, const char* path);
