// The tree walk, the visited-inode set and the directory test.
#include "core/walk.h"
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "core/growable.h"
#include "core/messages.h"
#include "core/xfuncs.h"

namespace {

// A directory being read; the chain leads back to the start, so a
// directory met again below itself is seen.
struct walk_level {
  const walk_level* up;
  dev_t dev;
  ino_t ino;
};

struct walk_state {
  unsigned flags;
  walk_action file_action, dir_action;
  void* user;
  byte_string path;  // grows by a name per level and shrinks back
};

int act(walk_state& w, walk_action action, const walk_entry& e) {
  return action ? action(e, w.user) : walk_done;
}

int failed(walk_state& w) {
  if (!(w.flags & walk_quiet)) perror_msg("%s", w.path.c_str());
  return 0;
}

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

int walk_path(walk_state& w, int dir_fd, size_t name_at, int depth, const walk_level* up);

// Walks the members of the directory e names. 1 when all succeeded, 0
// when one failed, -1 when the directory could not be opened or read
// (errno tells why).
int walk_members(walk_state& w, const walk_entry& e, bool follow, const walk_level* up) {
  for (const walk_level* l = up; l; l = l->up) {
    if (l->dev == e.st->st_dev && l->ino == e.st->st_ino) {
      errno = ELOOP;
      return -1;
    }
  }
  int fd = openat(e.dir_fd, e.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return -1;
  // What was opened must be what was examined, not something put there since.
  struct stat now;
  if (fstat(fd, &now) != 0 || now.st_dev != e.st->st_dev || now.st_ino != e.st->st_ino) {
    close(fd);
    errno = ENOENT;
    return -1;
  }
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return -1;
  }
  const walk_level here{up, e.st->st_dev, e.st->st_ino};
  size_t keep = w.path.size();
  int result = 1;
  for (;;) {
    errno = 0;
    struct dirent* member = readdir(dir);
    if (!member) break;
    if (is_dot_or_dotdot(member->d_name)) continue;
    w.path.shorten(keep);
    if (keep && w.path.data[keep - 1] != '/') w.path.add('/');
    size_t name_at = w.path.size();
    w.path.add(member->d_name);
    if (!walk_path(w, dirfd(dir), name_at, e.depth + 1, &here)) result = 0;
  }
  int read_error = errno;
  w.path.shorten(keep);
  closedir(dir);
  if (read_error) {
    errno = read_error;
    return -1;
  }
  return result;
}

// The path w.path holds, whose last name starts at name_at and lies in
// dir_fd.
int walk_path(walk_state& w, int dir_fd, size_t name_at, int depth, const walk_level* up) {
  bool follow = (w.flags & walk_follow_links) || ((w.flags & walk_follow_top) && depth == 0);
  struct stat st;
  walk_entry e{w.path.c_str(), &st, depth, dir_fd, w.path.c_str() + name_at};
  if (fstatat(dir_fd, e.name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    if ((w.flags & walk_dangling_ok) && follow && errno == ENOENT &&
        fstatat(dir_fd, e.name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      return act(w, w.file_action, e);
    return failed(w);
  }
  if (!S_ISDIR(st.st_mode)) return act(w, w.file_action, e);
  if (!(w.flags & walk_recurse)) return act(w, w.dir_action, e);
  if (!(w.flags & walk_dir_after)) {
    int answer = act(w, w.dir_action, e);
    if (answer == walk_failed) return failed(w);
    if (answer == walk_no_descend) return 1;
  }
  int result = walk_members(w, e, follow, up);
  if (result < 0) return failed(w);
  if (w.flags & walk_dir_after) {
    // The path buffer may have moved while the members were added.
    e.path = w.path.c_str();
    e.name = e.path + name_at;
    if (act(w, w.dir_action, e) == walk_failed) return failed(w);
  }
  return result;
}

}  // namespace

int walk_tree(const char* path, unsigned flags, walk_action file_action, walk_action dir_action,
              void* user, int depth) {
  walk_state w{flags, file_action, dir_action, user, {}};
  w.path.add(path);
  int result = walk_path(w, AT_FDCWD, 0, depth, nullptr);
  w.path.release();
  return result;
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
