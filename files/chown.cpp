// chown and chgrp: change the owner and group of files, with -R of whole
// trees through the tree walk. A link's target changes, unless -h or -R
// with -P (the default), which change the link itself; -R descends
// through the links on the command line with -H, through all with -L.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>
#include "core/tessera.h"

namespace {

struct chown_job {
  uid_t uid;
  gid_t gid;
  bool follow;       // change what a link leads to, not the link itself
  bool silent;       // -f
  const char* doing;  // for the message of a failed change
};

int change_owner(const walk_entry& e, void* user) {
  const chown_job& job = *(const chown_job*)user;
  if (fchownat(e.dir_fd, e.name, job.uid, job.gid, job.follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0) return walk_done;
  if (!job.silent) perror_msg("%s '%s'", job.doing, e.path);
  return walk_failed;
}

int cannot_reach(const walk_entry& e, void* user) {
  if (!((const chown_job*)user)->silent)
    perror_msg(e.visit == walk_visit::not_examined ? "cannot access '%s'" : "cannot read directory '%s'", e.path);
  return walk_failed;
}

}  // namespace

int chown_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec chown_options{"RhHLPf", "-2:H-LP:L-HP:P-HL"};
  auto opts = parse_options<chown_options>(argv);
  bool is_chgrp = strcmp(applet_name, "chgrp") == 0;
  char* ownership = argv[optind];
  bool physical = opts.has<'R'>() && !opts.any<'H', 'L'>();
  chown_job job{(uid_t)-1, (gid_t)-1, !opts.has<'h'>() && !physical, opts.has<'f'>(),
                is_chgrp ? "changing group of" : "changing ownership of"};
  // OWNER[:GROUP], OWNER: (the owner's login group) or :GROUP (also with
  // '.' for ':' where the whole is no user's name); chgrp's is GROUP.
  char* group = is_chgrp ? ownership : strchr(ownership, ':');
  if (!group && !is_chgrp && strchr(ownership, '.')) {
    uint32_t id;
    if (!account_id<user_entry>(ownership, id)) group = strchr(ownership, '.');
  }
  if (!is_chgrp) {
    view owner(ownership, group ? (size_t)(group - ownership) : strlen(ownership));
    if (group) group++;
    user_lookup pw;
    if (!owner.empty()) {
      uint32_t id;
      bool named = pw.find_name(owner);
      if (!named && !parse_account_id(owner, id)) error_msg_and_die("invalid user: '%s'", ownership);
      job.uid = named ? pw.entry.uid : id;
      if (group && !*group) {
        if (!named && !pw.find_id(id)) error_msg_and_die("invalid user: '%s'", ownership);
        job.gid = pw.entry.gid;
      }
    }
    pw.release();
  }
  if (group && *group) {
    uint32_t id;
    if (!account_id<group_entry>(group, id)) error_msg_and_die("invalid group: '%s'", ownership);
    job.gid = id;
  }
  unsigned flags = 0;
  if (opts.has<'R'>()) {
    flags = walk_recurse | walk_dir_after;
    if (opts.has<'L'>()) flags |= walk_follow_links;
    else if (opts.has<'H'>()) flags |= walk_follow_top;
    // What the tree's directories record as no directory needs no
    // examination before its change.
    if (!opts.has<'L'>()) flags |= walk_no_stat;
  } else if (job.follow) {
    flags = walk_follow_top;
  }
  int status = 0;
  for (char** operand = argv + optind + 1; *operand; operand++)
    if (!walk_tree(*operand, {flags, change_owner, change_owner, cannot_reach, &job})) status = 1;
  return status;
}
