// The tree walk, the visited-inode set and the directory test.
#include "core/walk.h"
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "core/growable.h"
#include "core/messages.h"
#include "core/xfuncs.h"

namespace {

// A directory being read, on the walk's own stack: its ancestors are the
// levels below it, so a directory met again below itself is seen.
struct walk_level {
  directory dir;
  struct stat st;  // of the directory, for the visit after and the loop check
  size_t path_len;  // the length of its path
  size_t name_at;   // where its name starts in the path
  int depth;
  bool ok;  // every member so far succeeded
};

struct walker {
  const walk_plan& plan;
  byte_string path;  // grows by a name per level and shrinks back
  growable_array<walk_level> levels;

  int act(walk_action action, const walk_entry& e) const { return action ? action(e, plan.user) : walk_done; }

  // What the walk could not do; errno tells why.
  bool trouble(walk_entry& e, walk_visit why) const {
    e.visit = why;
    if (plan.failed) return plan.failed(e, plan.user) != walk_failed;
    return refused(e);
  }
  // A directory action that answered walk_failed (or trouble without a
  // failure action).
  bool refused(const walk_entry& e) const {
    if (!plan.failed && !(plan.flags & walk_quiet)) perror_msg("%s", e.path);
    return false;
  }

  bool visit(int dir_fd, size_t name_at, int depth, unsigned char type);
  bool finish_level();
};

// The path that path holds, whose last name starts at name_at and lies
// in dir_fd. false when it failed; a directory to be read is pushed on
// levels, and its result comes when finish_level takes it off.
bool walker::visit(int dir_fd, size_t name_at, int depth, unsigned char type) {
  const unsigned flags = plan.flags;
  bool follow = (flags & walk_follow_links) || ((flags & walk_follow_top) && depth == 0);
  struct stat st;
  walk_entry e{path.c_str(), &st, depth, dir_fd, path.c_str() + name_at, walk_visit::file, type};
  if ((flags & walk_no_stat) && !follow && depth > 0 && type != DT_DIR && type != DT_UNKNOWN) {
    e.st = nullptr;
  } else if (fstatat(dir_fd, e.name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    if (!(flags & walk_dangling_ok) || !follow || errno != ENOENT ||
        fstatat(dir_fd, e.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      e.st = nullptr;
      return trouble(e, walk_visit::not_examined);
    }
  } else if (S_ISDIR(st.st_mode)) {
    e.visit = walk_visit::directory;
    if (!(flags & walk_recurse)) return act(plan.dir, e) != walk_failed;
    for (const walk_level& up : levels) {
      if (up.st.st_dev == st.st_dev && up.st.st_ino == st.st_ino) {
        errno = ELOOP;
        return trouble(e, walk_visit::loop);
      }
    }
    if (!(flags & walk_dir_after) || (flags & walk_dir_before)) {
      int answer = act(plan.dir, e);
      if (answer == walk_failed) return refused(e);
      if (answer == walk_no_descend) return true;
    }
    walk_level& level = levels.push();
    if (!level.dir.open_at(dir_fd, e.name, st, follow)) {
      errno = level.dir.error;
      levels.count--;
      return trouble(e, walk_visit::unreadable);
    }
    level.st = st;
    level.path_len = path.size();
    level.name_at = name_at;
    level.depth = depth;
    level.ok = true;
    return true;
  }
  return act(plan.file, e) != walk_failed;
}

// Closes the directory on top of levels, read to its end; its result.
bool walker::finish_level() {
  walk_level& level = levels[levels.count - 1];
  int read_error = level.dir.error;
  level.dir.close();
  path.shorten(level.path_len);
  int dir_fd = levels.count > 1 ? levels[levels.count - 2].dir.fd() : AT_FDCWD;
  walk_entry e{path.c_str(), &level.st, level.depth, dir_fd, path.c_str() + level.name_at, walk_visit::after,
               DT_DIR};
  bool ok = level.ok;
  if (read_error) {
    errno = read_error;
    ok = trouble(e, walk_visit::unreadable) && ok;
  } else if ((plan.flags & walk_dir_after) && act(plan.dir, e) == walk_failed) {
    ok = refused(e);
  }
  levels.count--;
  return ok;
}

}  // namespace

int walk_tree(const char* path, const walk_plan& plan, int depth) {
  walker w{plan, {}, {}};
  w.path.add(path);
  bool ok = w.visit(AT_FDCWD, 0, depth, DT_UNKNOWN);
  while (w.levels.count) {
    uint32_t top = w.levels.count - 1;
    walk_level& level = w.levels[top];
    const dirent* member = level.dir.next();
    if (!member) {
      bool done = w.finish_level();
      if (!done) (top ? w.levels[top - 1].ok : ok) = false;
      continue;
    }
    size_t keep = level.path_len;
    w.path.shorten(keep);
    if (keep && w.path.data[keep - 1] != '/') w.path.add('/');
    size_t name_at = w.path.size();
    w.path.add(member->d_name);
    // (visit may push a level and move the array.)
    if (!w.visit(level.dir.fd(), name_at, level.depth + 1, member->d_type)) w.levels[top].ok = false;
  }
  w.path.release();
  w.levels.release();
  return ok;
}

[[gnu::noinline]] int walk_tree(const char* path, unsigned flags, walk_action file_action,
                                walk_action dir_action, void* user, int depth) {
  return walk_tree(path, walk_plan{flags, file_action, dir_action, nullptr, user}, depth);
}

bool is_directory(const char* path, bool follow, struct stat* st) {
  struct stat local;
  if (!st) st = &local;
  int r = follow ? stat(path, st) : lstat(path, st);
  return r == 0 && S_ISDIR(st->st_mode);
}

// ---- The visited-inode set: a hash table of 311 buckets by inode
// number, made on the first insertion.

namespace {

struct inode_entry {
  inode_entry* next;
  ino_t ino;
  dev_t dev;
  char* name;  // the copy made with the entry, right after it
};

constexpr unsigned inode_buckets = 311;
inode_entry** inode_table;

}  // namespace

const char* inode_seen(const struct stat& st) {
  if (!inode_table) return nullptr;
  for (inode_entry* e = inode_table[st.st_ino % inode_buckets]; e; e = e->next)
    if (e->ino == st.st_ino && e->dev == st.st_dev) return e->name;
  return nullptr;
}

void inode_remember(const struct stat& st, const char* name) {
  if (!inode_table) inode_table = (inode_entry**)xzalloc(inode_buckets * sizeof *inode_table);
  if (!name) name = "";
  size_t len = strlen(name);
  inode_entry* e = (inode_entry*)xmalloc(sizeof(inode_entry) + len + 1);
  e->ino = st.st_ino;
  e->dev = st.st_dev;
  e->name = (char*)(e + 1);
  memcpy(e->name, name, len + 1);
  inode_entry*& head = inode_table[st.st_ino % inode_buckets];
  e->next = head;
  head = e;
}

void inode_forget_all() {
  if (!inode_table) return;
  for (unsigned i = 0; i < inode_buckets; i++) {
    for (inode_entry* e = inode_table[i]; e;) {
      inode_entry* next = e->next;
      free(e);
      e = next;
    }
  }
  free(inode_table);
  inode_table = nullptr;
}
