// Walking a tree with callbacks, the set of visited inodes and the
// directory test.
//
// The walk holds each directory open while it reads it and reaches its
// members through that descriptor (fstatat, openat with O_NOFOLLOW unless
// links are followed), so a rename elsewhere cannot send it outside the
// tree it was given. Actions get the path for messages and the
// descriptor and name for calls of their own:
//
//   static int show(const walk_entry& e, void*) {
//     printf("%*s%s\n", e.depth * 2, "", e.name);
//     return walk_done;
//   }
//   walk_tree("dir", walk_recurse, show, show, nullptr);
//
// The directories being read are kept on the heap, not the C stack, and
// at most a few dozen are open at once: below that the walk closes the
// oldest, keeps the members it has still to visit, and opens it again on
// the way back up through ".." (or, failing that, down from the start by
// the names walked), checking that it is the directory it left. A
// directory moved out of the tree meanwhile is a failure, not a way into
// another tree: the depth of a tree is limited by nothing but memory.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>
#include "core/directory.h"

enum walk_flag : unsigned {
  walk_recurse = 1,       // descend into directories
  walk_follow_links = 2,  // examine every path with stat
  walk_follow_top = 4,    // stat the starting path (depth 0), lstat the rest
  walk_dir_after = 8,     // directory action after the contents, not before
  walk_dir_before = 16,   // with walk_dir_after: before the contents as well
  walk_quiet = 32,        // no message for a path that cannot be examined or read
  walk_dangling_ok = 64,  // a link whose target is missing goes to the file action
  // Members that their directory records as no directory go to the file
  // action unexamined (st null): for an action that needs no status.
  walk_no_stat = 128,
};

// What an action answers.
enum walk_answer : int {
  walk_failed = 0,
  walk_done = 1,
  walk_no_descend = 2,  // a directory action called before the contents: skip them
};

// Why an action is called.
enum class walk_visit : unsigned char {
  file,       // anything but a directory
  directory,  // a directory, before its contents (or alone, without walk_recurse)
  after,      // a directory, after its contents
  // What the walk itself could not do, for the failure action (errno
  // tells why):
  not_examined,  // stat failed; st is null
  loop,          // a directory that is one of its own ancestors (ELOOP)
  unreadable,    // a directory that could not be opened or read to the end, or that was
                 // moved out of its directory while the walk was below it (ENOENT)
};

// One path the walk has reached.
struct walk_entry {
  const char* path;       // the starting path, then parent path "/" name
  const struct stat* st;  // its status (of a link itself unless followed)
  int depth;              // the depth given to walk_tree, one more per level down
  int dir_fd;             // the open directory holding it; AT_FDCWD at the start; -1 for a
                          // directory the walk has lost (moved while it was below it)
  const char* name;       // its name in dir_fd; the starting path at the start
  walk_visit visit;
  unsigned char type;     // its type as its directory records it (DT_*); DT_UNKNOWN at the start
};

// An action; null counts as one that always answers walk_done.
using walk_action = int (*)(const walk_entry& entry, void* user);

struct walk_plan {
  unsigned flags = 0;
  walk_action file = nullptr, dir = nullptr;
  // Called for what the walk itself could not do (not_examined, loop,
  // unreadable); its answer is that path's. Null: the walk prints
  // perror_msg("%s", path) (unless walk_quiet) and the path failed. When
  // given, a directory action that answers walk_failed has reported that
  // itself; otherwise the walk prints the same message for it.
  walk_action failed = nullptr;
  void* user = nullptr;
};

// 1 when every path succeeded, 0 otherwise (each failure reported
// unless walk_quiet). A directory that is one of its own ancestors (a
// followed link back up the tree) is a failure with ELOOP; it is not
// given to the directory action.
int walk_tree(const char* path, const walk_plan& plan, int depth = 0);
int walk_tree(const char* path, unsigned flags, walk_action file_action, walk_action dir_action, void* user,
              int depth = 0);

// True when stat (follow) or lstat of path succeeds and it is a
// directory; the status goes to st when given.
bool is_directory(const char* path, bool follow, struct stat* st = nullptr);

// The process-wide set of visited files, by device and inode: copy
// recursion and hard links.
//
// The name stored with the file, or null when it is not in the set.
const char* inode_seen(const struct stat& st);
// Adds the file with a copy of name (null counts as "").
void inode_remember(const struct stat& st, const char* name);
// Empties the set and frees it.
void inode_forget_all();
