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

// The most directories the walk holds open at once. Below that depth
// the oldest open one is closed, its members still to visit kept in
// memory, and it is opened again on the way back up.
constexpr uint32_t walk_open_levels = 32;

// A directory being read, on the walk's own stack: its ancestors are the
// levels below it, so a directory met again below itself is seen. The
// open levels are always the top ones.
struct walk_level {
  directory dir;    // read from while it is open and its members are not kept
  int fd;           // its descriptor; -1 while it is closed
  struct stat st;   // of the directory, for the visit after, the loop check and opening it again
  size_t path_len;  // the length of its path
  size_t name_at;   // where its name starts in the path
  // Once it has been closed: its members still to visit, in the walker's
  // kept names from kept_at to kept_end; kept_from is where they began.
  size_t kept_from, kept_at, kept_end;
  int depth;
  bool ok;    // every member so far succeeded
  bool kept;  // its members come from the kept names, not from dir
  bool follow;  // opened following a symbolic link in its place
};

struct walker {
  const walk_plan& plan;
  byte_string path;  // grows by a name per level and shrinks back
  growable_array<walk_level> levels;
  // The members still to visit of levels that were closed, each a type
  // byte and a name with its NUL, level after level.
  byte_string kept;
  uint32_t open = 0;  // how many of the levels (the top ones) are open
  bool ok = true;     // the result of the path given, once no level is left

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
  bool next_member(walk_level& level, const char*& name, unsigned char& type);
  void close_oldest();
  bool reopen_up(uint32_t i);
  bool reopen_down(uint32_t i, uint32_t& lost);
  void drop();
  bool finish_level();
  bool abandon(uint32_t lost);
  // The level on top, or the path given when none is left, failed.
  void fail_top() { (levels.count ? levels[levels.count - 1].ok : ok) = false; }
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
    directory dir;
    while (!dir.open_at(dir_fd, e.name, st, follow)) {
      // Out of descriptors (a limit below walk_open_levels, or an action
      // holding some): one level fewer open, while two are left.
      errno = dir.error;
      if (errno != EMFILE || open < 2) return trouble(e, walk_visit::unreadable);
      close_oldest();
    }
    walk_level& level = levels.push();
    level.dir = dir;
    level.fd = dir.fd();
    level.st = st;
    level.path_len = path.size();
    level.name_at = name_at;
    level.depth = depth;
    level.ok = true;
    level.kept = false;
    level.follow = follow;
    if (++open > walk_open_levels) close_oldest();
    return true;
  }
  return act(plan.file, e) != walk_failed;
}

// The next member of level, which is open; false at its end.
bool walker::next_member(walk_level& level, const char*& name, unsigned char& type) {
  if (!level.kept) {
    const dirent* member = level.dir.next();
    if (!member) return false;
    name = member->d_name;
    type = member->d_type;
    return true;
  }
  if (level.kept_at == level.kept_end) return false;
  type = (unsigned char)kept.data[level.kept_at];
  name = kept.data + level.kept_at + 1;
  level.kept_at += strlen(name) + 2;
  return true;
}

// Closes the lowest open level, first keeping the members it has still
// to give when it is read from the file system.
void walker::close_oldest() {
  walk_level& level = levels[levels.count - open];
  open--;
  if (level.kept) {
    close(level.fd);
  } else {
    level.kept = true;
    level.kept_from = level.kept_at = kept.size();
    while (const dirent* member = level.dir.next()) kept.add((char)member->d_type).add(member->d_name).add('\0');
    level.kept_end = kept.size();
    level.dir.close();  // (a read error stays in dir.error for finish_level)
  }
  level.fd = -1;
}

// Opens level i again through ".." of the open level above it: false
// when that is no longer level i (the level above was reached through a
// symbolic link, or moved since).
bool walker::reopen_up(uint32_t i) {
  walk_level& level = levels[i];
  level.fd = open_directory_at(levels[i + 1].fd, "..", level.st, false);
  if (level.fd < 0) return false;
  open++;
  return true;
}

// Opens level i again from the start by the names in the path, each
// checked to be the directory that was walked; every level below it is
// closed. false when one is not, or cannot be opened: lost tells which.
bool walker::reopen_down(uint32_t i, uint32_t& lost) {
  int at = AT_FDCWD;
  for (uint32_t j = 0; j <= i; j++) {
    walk_level& level = levels[j];
    // Its name in the path: the path given for the first, a member's name after.
    char& end = path.data[level.path_len];
    char saved = end;
    end = 0;
    int fd = open_directory_at(at, path.data + level.name_at, level.st, level.follow);
    int why = errno;
    end = saved;
    if (at != AT_FDCWD) close(at);
    if (fd < 0) {
      lost = j;
      errno = why;
      return false;
    }
    at = fd;
  }
  levels[i].fd = at;
  open++;
  return true;
}

// Closes the top level for good.
void walker::drop() {
  walk_level& level = levels[levels.count - 1];
  if (level.fd >= 0) {
    level.kept ? (void)close(level.fd) : level.dir.close();
    open--;
  }
  if (level.kept) kept.shorten(level.kept_from);
  levels.count--;
}

// Closes the directory on top of levels, read to its end; its result.
bool walker::finish_level() {
  uint32_t top = levels.count - 1;
  walk_level& level = levels[top];
  // The visit after needs the level below open; whether this one is still
  // the member of it that it was, is known when that comes through "..".
  bool in_place = true;
  if (top && levels[top - 1].fd < 0 && !reopen_up(top - 1)) {
    uint32_t lost;
    if (!reopen_down(top - 1, lost)) return abandon(lost);
    struct stat now;
    int fd = levels[top - 1].fd;
    const char* name = path.c_str() + level.name_at;
    path.shorten(level.path_len);
    in_place = fstatat(fd, name, &now, level.follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
               now.st_dev == level.st.st_dev && now.st_ino == level.st.st_ino;
  }
  int read_error = level.dir.error;
  path.shorten(level.path_len);
  int dir_fd = top ? levels[top - 1].fd : AT_FDCWD;
  walk_entry e{path.c_str(), &level.st, level.depth, dir_fd, path.c_str() + level.name_at, walk_visit::after,
               DT_DIR};
  bool ok = level.ok;
  if (!in_place) {
    // Moved out of its directory while the walk was below it: its name
    // there is no longer it, so nothing more is done by that name.
    e.dir_fd = -1;
    errno = ENOENT;
    ok = trouble(e, walk_visit::unreadable) && false;
  } else if (read_error) {
    errno = read_error;
    ok = trouble(e, walk_visit::unreadable) && ok;
  } else if ((plan.flags & walk_dir_after) && act(plan.dir, e) == walk_failed) {
    ok = refused(e);
  }
  drop();
  return ok;
}

// Level lost could not be opened again (errno tells why; ENOENT when
// it is no longer where the walk found it). It and the levels above it
// are given up, unfinished, with a failure for it.
bool walker::abandon(uint32_t lost) {
  walk_level& level = levels[lost];
  path.shorten(level.path_len);
  walk_entry e{path.c_str(), &level.st, level.depth, -1, path.c_str() + level.name_at, walk_visit::unreadable,
               DT_DIR};
  trouble(e, walk_visit::unreadable);
  while (levels.count > lost) drop();
  return false;
}

}  // namespace

int walk_tree(const char* path, const walk_plan& plan, int depth) {
  walker w{plan, {}, {}, {}};
  w.path.add(path);
  w.ok = w.visit(AT_FDCWD, 0, depth, DT_UNKNOWN);
  while (w.levels.count) {
    uint32_t top = w.levels.count - 1;
    uint32_t lost;
    // (After a branch was given up, the level left on top may be closed.)
    if (w.levels[top].fd < 0 && !w.reopen_down(top, lost)) {
      w.abandon(lost);
      w.fail_top();
      continue;
    }
    walk_level& level = w.levels[top];
    const char* name;
    unsigned char type;
    if (!w.next_member(level, name, type)) {
      // (finish_level may have given up levels below this one too.)
      if (!w.finish_level()) w.fail_top();
      continue;
    }
    size_t keep = level.path_len;
    w.path.shorten(keep);
    if (keep && w.path.data[keep - 1] != '/') w.path.add('/');
    size_t name_at = w.path.size();
    w.path.add(name);
    // (visit may push a level and move the array.)
    if (!w.visit(level.fd, name_at, level.depth + 1, type)) w.levels[top].ok = false;
  }
  w.path.release();
  w.levels.release();
  w.kept.release();
  return w.ok;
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
