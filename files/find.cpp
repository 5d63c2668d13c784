// find [-H|-L] [PATH...] [EXPRESSION]: walks each tree and evaluates the
// expression for every file in it; without an action (-print, -print0,
// -exec, -ok, -delete) the files it is true for are printed.
//
// The expression is parsed into nodes: "and" and "or" hold a list of
// children and evaluate it in a loop, so only parentheses and "!" nest
// the evaluation. Members that their directory records as no directory
// are examined only when a test needs their status.
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include "core/modes.h"
#include "core/tessera.h"
#include "files/batch.h"

namespace {

enum class op : uint8_t {
  all, any, negate,  // operators over the children
  // The primaries that take an argument, in the order of their names below.
  name, iname, path, ipath, type, perm, user, group, size, links, inum, mtime, atime, ctime, mmin, amin,
  cmin, newer, max_depth, min_depth,
  // Those that take none.
  nouser, nogroup, empty, yes, no, prune, print, print0, remove, depth, one_fs,
  exec, ok,  // (their words follow)
  exec_batch,
};

constexpr char primary_names[] =
    "-name\0-iname\0-path\0-ipath\0-type\0-perm\0-user\0-group\0-size\0-links\0-inum\0-mtime\0-atime\0"
    "-ctime\0-mmin\0-amin\0-cmin\0-newer\0-maxdepth\0-mindepth\0"
    "-nouser\0-nogroup\0-empty\0-true\0-false\0-prune\0-print\0-print0\0-delete\0-depth\0-xdev\0"
    "-exec\0-ok\0-mount\0-wholename\0";
// Names past -ok, by what they stand for.
constexpr op alias_of[] = {op::one_fs, op::path};

constexpr int none = -1;

struct node {
  op kind;
  char sign;  // numbers: '-' less, '+' more, 0 equal; -perm: '-' all bits, '/' any, 0 exact
  int child, next;   // operators: the first child; every node: its next sibling
  const char* text;  // -name, -iname, -path, -ipath: the pattern
  int64_t number;    // what a number is compared with; the mode, type, id or time
  int64_t unit;      // -size: bytes per unit; times: seconds per unit
  char** words;      // -exec, -ok: the command, `count` words
  int count;
  int batch;         // exec_batch: its index in batches
};

struct find_state {
  growable_array<node> nodes;
  growable_array<command_batch> batches;
  growable_array<int64_t> known_ids;  // -nouser, -nogroup: ids looked up, with bit 62 for a group, 63 when found
  int min_depth, max_depth;
  bool depth_first, one_fs, print_all;
  bool follow, follow_paths;  // -L; -H or -L
  dev_t dev;  // of the starting path, for -xdev
  int status;
  bool pruned;
  int64_t now_ns;
  byte_string base;  // the last name of a starting path
};
constinit find_state find{};

[[noreturn]] void bad_argument(const char* arg, const char* primary) {
  error_msg_and_die("invalid argument '%s' to '%s'", arg, primary);
}

// ---- Evaluation.

// A file reached: the walk's entry and its status, examined when asked.
struct found {
  const walk_entry& e;
  const struct stat* st;
  struct stat own;

  const struct stat* status() {
    if (!st) {
      if (fstatat(e.dir_fd, e.name, &own, AT_SYMLINK_NOFOLLOW) == 0) {
        st = &own;
      } else {
        perror_msg("%s", e.path);
        find.status = 1;
      }
    }
    return st;
  }
  // Its type as a DT_ value: the directory's record serves when it was
  // not examined (the walk examines every directory and every unknown).
  unsigned kind() const { return st ? IFTODT(st->st_mode) : e.type; }
  // Its last name: a starting path's without the slashes at its end.
  const char* name() const {
    if (e.depth) return e.name;
    size_t len = strlen(e.path);
    while (len > 1 && e.path[len - 1] == '/') len--;
    find.base.clear();
    find.base.add(view(e.path, len));
    const char* slash = strrchr(find.base.c_str(), '/');
    return slash && slash[1] ? slash + 1 : find.base.c_str();
  }
};

bool compare(const node& n, int64_t value) {
  return n.sign == '-' ? value < n.number : n.sign == '+' ? value > n.number : value == n.number;
}

// value / unit, rounded down or up.
int64_t divide(int64_t value, int64_t unit, bool up) {
  int64_t q = value / unit, r = value % unit;
  if (r && (value < 0) != up) q += up ? 1 : -1;
  return q;
}

int64_t nanoseconds(const struct timespec& t) { return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec; }

bool known_id(int64_t id, bool group) {
  int64_t key = id | (int64_t)group << 62;
  for (int64_t k : find.known_ids)
    if ((k & ~(1ll << 63)) == key) return k < 0;
  bool known;
  if (group) {
    group_lookup g;
    known = g.find_id((uint32_t)id);
    g.release();
  } else {
    user_lookup u;
    known = u.find_id((uint32_t)id);
    u.release();
  }
  find.known_ids.push(key | (int64_t)known << 63);
  return known;
}

bool is_empty(found& f) {
  const struct stat* st = f.status();
  if (!st) return false;
  if (S_ISREG(st->st_mode)) return st->st_size == 0;
  if (!S_ISDIR(st->st_mode)) return false;
  directory d;
  bool empty = d.open_at(f.e.dir_fd, f.e.name, *st, find.follow || f.e.depth == 0) && !d.next() && !d.error;
  d.close();
  return empty;
}

bool remove_file(found& f) {
  if (is_dot_or_dotdot(f.e.name)) return true;
  unsigned kind = f.kind();
  if (kind == DT_UNKNOWN && f.status()) kind = IFTODT(f.st->st_mode);
  if (unlinkat(f.e.dir_fd, f.e.name, kind == DT_DIR ? AT_REMOVEDIR : 0) == 0) return true;
  perror_msg("can't remove '%s'", f.e.path);
  find.status = 1;
  return false;
}

// -exec and -ok: the command with "{}" in its words replaced by the path.
bool run_each(const node& n, const char* path) {
  command_batch b;
  b.init(nullptr, 0, SIZE_MAX);
  for (int i = 0; i < n.count; i++) b.add_replaced(n.words[i], "{}", path);
  if (n.kind == op::ok) {
    fflush(stdout);
    fprintf(stderr, "< %s ... %s > ? ", n.words[0], path);
    if (!ask_yes_no()) {
      b.release();
      return false;
    }
  }
  bool ok = b.run(false) == 0;
  b.release();
  return ok;
}

void add_to_batch(const node& n, const char* path) {
  command_batch& b = find.batches[n.batch];
  size_t len = strlen(path);
  if (!b.fits(len) && b.run(false) != 0) find.status = 1;
  b.add(view(path, len));
}

bool matches(const node& n, const char* name) {
  return fnmatch(n.text, name, n.kind == op::iname || n.kind == op::ipath ? FNM_CASEFOLD : 0) == 0;
}

bool evaluate(int at, found& f) {
  const node& n = find.nodes[at];
  const struct stat* st = nullptr;
  if ((n.kind >= op::perm && n.kind <= op::newer) || n.kind == op::nouser || n.kind == op::nogroup) {
    if (!(st = f.status())) return false;
  }
  switch (n.kind) {
    case op::all:
      for (int c = n.child; c != none; c = find.nodes[c].next)
        if (!evaluate(c, f)) return false;
      return true;
    case op::any:
      for (int c = n.child; c != none; c = find.nodes[c].next)
        if (evaluate(c, f)) return true;
      return false;
    case op::negate: return !evaluate(n.child, f);
    case op::name:
    case op::iname: return matches(n, f.name());
    case op::path:
    case op::ipath: return matches(n, f.e.path);
    case op::type: return f.kind() == (unsigned)n.number;
    case op::perm: {
      int64_t mode = st->st_mode & 07777;
      return n.sign == '-' ? (mode & n.number) == n.number : n.sign == '/' ? (mode & n.number) || !n.number
                                                                            : mode == n.number;
    }
    case op::user: return st->st_uid == (uid_t)n.number;
    case op::group: return st->st_gid == (gid_t)n.number;
    case op::nouser: return !known_id(st->st_uid, false);
    case op::nogroup: return !known_id(st->st_gid, true);
    case op::size: return compare(n, divide(st->st_size, n.unit, true));
    case op::links: return compare(n, st->st_nlink);
    case op::inum: return compare(n, (int64_t)st->st_ino);
    case op::mtime:
    case op::atime:
    case op::ctime:
    case op::mmin:
    case op::amin:
    case op::cmin: {
      bool minutes = n.kind >= op::mmin;
      op which = minutes ? op((int)n.kind - 3) : n.kind;
      const struct timespec& t = which == op::mtime ? st->st_mtim : which == op::atime ? st->st_atim : st->st_ctim;
      int64_t age = find.now_ns - nanoseconds(t);
      return compare(n, divide(age, n.unit * 1000000000, minutes && n.sign != '-'));
    }
    case op::newer: return nanoseconds(st->st_mtim) > n.number;
    case op::empty: return is_empty(f);
    case op::no: return false;
    case op::prune: find.pruned = true; return true;
    case op::print:
    case op::print0:
      fputs(f.e.path, stdout);
      putchar(n.kind == op::print ? '\n' : '\0');
      return true;
    case op::remove: return remove_file(f);
    case op::exec:
    case op::ok: return run_each(n, f.e.path);
    case op::exec_batch: add_to_batch(n, f.e.path); return true;
    default: return true;  // the options, -true
  }
}

void visit(const walk_entry& e) {
  if (e.depth < find.min_depth) return;
  found f{e, e.st, {}};
  if (evaluate(0, f) && find.print_all) {
    fputs(e.path, stdout);
    putchar('\n');
  }
}

int find_file(const walk_entry& e, void*) {
  visit(e);
  return walk_done;
}

int find_directory(const walk_entry& e, void*) {
  if (e.visit == walk_visit::after) {
    if (find.depth_first) visit(e);
    return walk_done;
  }
  if (e.depth == 0) find.dev = e.st->st_dev;
  bool descend = e.depth < find.max_depth && !(find.one_fs && e.st->st_dev != find.dev);
  if (!find.depth_first) {
    find.pruned = false;
    visit(e);
    descend = descend && !find.pruned;
  } else if (!descend) {
    visit(e);
  }
  return descend ? walk_done : walk_no_descend;
}

int find_failed(const walk_entry& e, void*) {
  perror_msg("%s", e.path);
  find.status = 1;
  // A directory that could not be read is still a file found; with
  // -depth it has not been visited yet (unless the walk lost it).
  if (e.visit == walk_visit::unreadable && find.depth_first && e.dir_fd != -1) visit(e);
  return walk_failed;
}

// ---- Parsing.

struct parser {
  char** at;
  int nesting;

  const char* peek() const { return *at; }
  bool take(const char* word) {
    if (!*at || strcmp(*at, word)) return false;
    at++;
    return true;
  }
};

int add_node(op kind) {
  node& n = find.nodes.push();
  n.kind = kind;
  n.child = n.next = none;
  return (int)find.nodes.size() - 1;
}

// A number with an optional sign: "+N", "-N" or "N", then a unit letter
// for -size.
void parse_number(node& n, const char* arg, const char* primary) {
  const char* s = arg;
  if (*s == '+' || *s == '-') n.sign = *s++;
  if (*s < '0' || *s > '9') bad_argument(arg, primary);
  uint64_t value = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    if (value > (uint64_t)INT64_MAX / 10) bad_argument(arg, primary);
    value = value * 10 + (uint64_t)(*s - '0');
  }
  n.number = (int64_t)value;
  if (n.kind == op::size) {
    static constexpr char units[] = "cwbkMG";
    static constexpr int64_t bytes[] = {1, 2, 512, 1024, 1 << 20, 1 << 30};
    const char* u = *s ? strchr(units, *s) : nullptr;
    n.unit = u ? bytes[u - units] : 512;
    if (u) s++;
  }
  if (*s) bad_argument(arg, primary);
}

// A user or group: a number, or a name looked up.
uint32_t parse_id(const char* arg, const char* primary, bool group) {
  char* end;
  unsigned long long n = strtoull(arg, &end, 10);
  if (*arg >= '0' && *arg <= '9' && !*end && n < UINT32_MAX) return (uint32_t)n;
  uint32_t id;
  bool known;
  if (group) {
    group_lookup g;
    known = g.find_name(arg);
    id = g.entry.gid;
    g.release();
  } else {
    user_lookup u;
    known = u.find_name(arg);
    id = u.entry.uid;
    u.release();
  }
  if (!known) bad_argument(arg, primary);
  return id;
}

// The words of -exec or -ok up to ";", or up to "{} +" for a batch.
void parse_command(parser& p, int at, const char* primary) {
  node& n = find.nodes[at];
  n.words = p.at;
  for (; *p.at; p.at++) {
    if (!strcmp(*p.at, ";")) break;
    if (n.kind == op::exec && !strcmp(*p.at, "+") && p.at > n.words && !strcmp(p.at[-1], "{}")) {
      n.kind = op::exec_batch;
      break;
    }
  }
  n.count = (int)(p.at - n.words) - (n.kind == op::exec_batch);
  if (!*p.at || !n.count) error_msg_and_die("missing argument to '%s'", primary);
  *p.at++ = nullptr;  // ends the words (of a batch: before "{}")
  if (n.kind == op::exec_batch) {
    n.words[n.count] = nullptr;
    n.batch = (int)find.batches.size();
    find.batches.push().init(n.words, n.count, SIZE_MAX);
  }
  find.print_all = false;
}

int parse_or(parser& p);

int parse_primary(parser& p) {
  const char* word = *p.at++;
  int index = index_in_strings(primary_names, word);
  if (index < 0) {
    if (word[0] == '-') error_msg_and_die("unknown predicate '%s'", word);
    error_msg_and_die("paths must precede expression: '%s'", word);
  }
  op kind = index > (int)op::ok - (int)op::name ? alias_of[index - ((int)op::ok - (int)op::name) - 1]
                                                 : op(index + (int)op::name);
  int at = add_node(kind);
  node& n = find.nodes[at];
  if (kind >= op::exec) {
    parse_command(p, at, word);
    return at;
  }
  if (kind >= op::nouser) {
    if (kind == op::print || kind == op::print0 || kind == op::remove) find.print_all = false;
    if (kind == op::remove || kind == op::depth) find.depth_first = true;
    if (kind == op::one_fs) find.one_fs = true;
    return at;
  }
  const char* arg = *p.at++;
  if (!arg) error_msg_and_die("missing argument to '%s'", word);
  switch (kind) {
    case op::name:
    case op::iname:
    case op::path:
    case op::ipath: n.text = arg; break;
    case op::type: {
      static constexpr char letters[] = "bcdpfls";
      static constexpr unsigned char types[] = {DT_BLK, DT_CHR, DT_DIR, DT_FIFO, DT_REG, DT_LNK, DT_SOCK};
      const char* l = arg[0] && !arg[1] ? strchr(letters, arg[0]) : nullptr;
      if (!l) bad_argument(arg, word);
      n.number = types[l - letters];
      break;
    }
    case op::perm: {
      if (*arg == '-' || *arg == '/') n.sign = *arg;
      mode_t mode = 0;
      if (!parse_mode(arg + (n.sign != 0), &mode)) bad_argument(arg, word);
      n.number = mode & 07777;
      break;
    }
    case op::user:
    case op::group: n.number = parse_id(arg, word, kind == op::group); break;
    case op::newer: {
      struct stat st;
      if ((find.follow_paths ? stat(arg, &st) : lstat(arg, &st)) != 0) perror_msg_and_die("%s", arg);
      n.number = nanoseconds(st.st_mtim);
      break;
    }
    case op::max_depth:
    case op::min_depth: {
      parse_number(n, arg, word);
      if (n.sign || n.number > INT_MAX) bad_argument(arg, word);
      (kind == op::max_depth ? find.max_depth : find.min_depth) = (int)n.number;
      n.kind = op::yes;
      break;
    }
    default:  // the numbers
      parse_number(n, arg, word);
      if (kind >= op::mtime) n.unit = kind >= op::mmin ? 60 : 86400;
      break;
  }
  return at;
}

int parse_not(parser& p) {
  if (p.take("!") || p.take("-not") || p.take("(")) {
    bool group = !strcmp(p.at[-1], "(");
    if (++p.nesting > 1000) error_msg_and_die("expression nested too deeply");
    int at;
    if (group) {
      at = parse_or(p);
      if (!p.take(")")) error_msg_and_die("expected ')'");
    } else {
      if (!p.peek()) error_msg_and_die("missing argument to '!'");
      at = add_node(op::negate);
      int child = parse_not(p);
      find.nodes[at].child = child;
    }
    p.nesting--;
    return at;
  }
  return parse_primary(p);
}

// A list of what parse_child reads, joined by the separator (or, for
// "and", by nothing): the operator node, or the child alone.
int parse_list(parser& p, op kind) {
  int first = kind == op::any ? parse_list(p, op::all) : parse_not(p), last = first;
  for (;;) {
    const char* w = p.peek();
    if (!w || !strcmp(w, ")")) break;
    if (kind == op::any) {
      if (!p.take("-o") && !p.take("-or")) break;
    } else if (p.take("-a") || p.take("-and")) {
      if (!p.peek()) error_msg_and_die("missing argument to '-a'");
    } else if (!strcmp(w, "-o") || !strcmp(w, "-or")) {
      break;
    }
    if (!p.peek() || !strcmp(p.peek(), ")")) error_msg_and_die("missing argument to '%s'", p.at[-1]);
    int next = kind == op::any ? parse_list(p, op::all) : parse_not(p);
    if (last == first) {
      int list = add_node(kind);
      find.nodes[list].child = first;
      first = list;
    }
    find.nodes[last].next = next;
    last = next;
  }
  return first;
}

int parse_or(parser& p) { return parse_list(p, op::any); }

}  // namespace

int find_main(int argc, char** argv) {
  (void)argc;
  // -H follows the links given as paths, -L every link; the last one counts.
  unsigned follow = 0;
  for (argv++; *argv && (!strcmp(*argv, "-H") || !strcmp(*argv, "-L")); argv++)
    follow = (*argv)[1] == 'L' ? walk_follow_links : walk_follow_top;
  if (*argv && !strcmp(*argv, "--")) argv++;
  unsigned flags = walk_recurse | walk_dir_before | walk_dir_after | walk_no_stat | walk_dangling_ok | follow;
  find.follow = follow == walk_follow_links;
  find.follow_paths = follow != 0;
  find.max_depth = INT_MAX;
  find.print_all = true;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  find.now_ns = nanoseconds(now);

  char** paths = argv;
  while (*argv && (**argv != '-' || !argv[0][1]) && strcmp(*argv, "(") && strcmp(*argv, "!")) argv++;
  char** paths_end = argv;
  parser p{argv, 0};
  if (*p.at) {
    int top = add_node(op::all);  // node 0: the whole expression
    int expression = parse_or(p);
    if (*p.at) error_msg_and_die("unexpected '%s'", *p.at);
    find.nodes[top].child = expression;
  } else {
    add_node(op::yes);
  }
  static char dot[] = ".";
  static char* here[] = {dot, nullptr};
  if (paths == paths_end) paths = here, paths_end = here + 1;
  for (; paths < paths_end; paths++) walk_tree(*paths, {flags, find_file, find_directory, find_failed, nullptr});
  for (command_batch& b : find.batches) {
    if (b.count && b.run(false) != 0) find.status = 1;
    b.release();
  }
  return find.status;
}
