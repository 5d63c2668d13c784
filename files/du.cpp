// du [-acHhLlsxk] [-d N] [FILE]...: disk usage of trees in 1024-byte
// units (-h in the human form),
// each file with several links counted once per operand (unless -l).
// The sizes are added up by actions of the tree walk, which examines
// members through their directory's descriptor, so a deep tree costs no
// path walk per file.
#include <stdio.h>
#include <sys/stat.h>
#include "core/tessera.h"
#include "core/walk.h"

namespace {

struct du_state {
  bool all, count_links, one_fs, human;
  int max_depth;  // directories deeper than this are not printed; -1: no limit
  dev_t dev;      // of the current operand, for -x
  int status;
  growable_array<unsigned long long> sizes;  // of the directories being read, by depth, in 512-byte blocks
  unsigned long long total;                  // of all operands
};
constinit du_state du{};

void print_size(unsigned long long blocks, const char* path) {
  text_buffer<24> size;
  if (du.human)
    add_human_size(size, blocks * 512);
  else
    size.add_decimal((int64_t)((blocks + 1) / 2));
  printf("%s\t%s\n", size.c_str(), path);
}

// false for what is not counted: on another file system with -x, or a
// file with several links met before.
bool counted(const walk_entry& e) {
  if (du.one_fs) {
    if (e.depth == 0) du.dev = e.st->st_dev;
    else if (e.st->st_dev != du.dev) return false;
  }
  if (!du.count_links && e.st->st_nlink > 1) {
    if (inode_seen(*e.st)) return false;
    inode_remember(*e.st, nullptr);
  }
  return true;
}

// Adds the size of what is at depth to its directory's (or the total).
void add_up(int depth, unsigned long long blocks) {
  (depth ? du.sizes[(uint32_t)depth - 1] : du.total) += blocks;
}

void show(const walk_entry& e, unsigned long long blocks) {
  if (du.max_depth < 0 || e.depth <= du.max_depth) print_size(blocks, e.path);
}

int du_file(const walk_entry& e, void*) {
  if (!counted(e)) return walk_done;
  unsigned long long blocks = (unsigned long long)e.st->st_blocks;
  if (e.depth == 0 || du.all) show(e, blocks);
  add_up(e.depth, blocks);
  return walk_done;
}

int du_directory(const walk_entry& e, void*) {
  uint32_t depth = (uint32_t)e.depth;
  if (e.visit == walk_visit::directory) {
    if (!counted(e)) return walk_no_descend;
    while (du.sizes.size() <= depth) du.sizes.push();
    du.sizes[depth] = (unsigned long long)e.st->st_blocks;
    return walk_done;
  }
  show(e, du.sizes[depth]);
  add_up(e.depth, du.sizes[depth]);
  return walk_done;
}

int du_failed(const walk_entry& e, void*) {
  du.status = 1;
  if (e.visit != walk_visit::unreadable) {
    perror_msg("%s", e.path);
  } else {
    // What could be read counts, but the directory is not shown.
    perror_msg("can't open '%s'", e.path);
    add_up(e.depth, du.sizes[(uint32_t)e.depth]);
  }
  return walk_failed;
}

}  // namespace

int du_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec du_options{"aHhkLsxd:lc", "H-L:L-H:s-d:d-s:d+"};
  int depth = -1;
  auto opts = parse_options<du_options>(argv, &depth);
  du.all = opts.has<'a'>();
  du.count_links = opts.has<'l'>();
  du.one_fs = opts.has<'x'>();
  du.human = opts.has<'h'>();
  du.max_depth = opts.has<'s'>() ? 0 : opts.has<'d'>() ? depth : -1;
  // -H follows the operands only, -L every link.
  unsigned flags = walk_recurse | walk_dir_before | walk_dir_after;
  if (opts.has<'L'>()) flags |= walk_follow_links;
  else if (opts.has<'H'>()) flags |= walk_follow_top;
  argv += optind;
  static char dot[] = ".";
  static char* here[] = {dot, nullptr};
  if (!*argv) argv = here;
  for (; *argv; argv++) {
    walk_tree(*argv, {flags, du_file, du_directory, du_failed, nullptr});
    inode_forget_all();
  }
  du.sizes.release();
  if (opts.has<'c'>()) print_size(du.total, "total");
  return du.status;
}
