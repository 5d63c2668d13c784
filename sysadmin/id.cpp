// id [-u|-g|-G] [-nr] [USER] prints the user and group ids of the process
// (or of USER, from /etc/passwd and /etc/group); whoami is id -un,
// groups [USER] is id -Gn.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include "core/tessera.h"

namespace {

struct id_set {
  growable_array<gid_t> groups;  // the effective (or login) group first, each once
  int status;

  void add(gid_t g) {
    for (gid_t have : groups)
      if (have == g) return;
    groups.push(g);
  }
};

void add_group(gid_t gid, void* set) { ((id_set*)set)->add(gid); }

// The name of a user or group; false when it has none.
template <class Lookup>
bool print_name(uint32_t id, const char* format) {
  Lookup l;
  bool named = l.find_id(id);
  if (named) printf(format, l.entry.name.ptr);
  l.release();
  return named;
}

enum class form { number, name, both };

// A user's or group's id as asked; a name asked for that is missing is
// an error (its number is shown).
void show(uint32_t id, bool group, form f, id_set& set) {
  if (f != form::name) printf("%u", id);
  if (f == form::number) return;
  const char* format = f == form::both ? "(%s)" : "%s";
  if (group ? print_name<group_lookup>(id, format) : print_name<user_lookup>(id, format)) return;
  if (f == form::name) printf("%u", id), set.status = 1;
}

}  // namespace

int id_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec id_options{"ugGnr", "u--gG:g--uG:G--ug:?1"};
  auto opts = parse_options<id_options>(argv);
  if (applet_name[0] == 'w') opts.bits = decltype(opts)::bit<'u'>() | decltype(opts)::bit<'n'>();
  else if (applet_name[1] == 'r') opts.bits = decltype(opts)::bit<'G'>() | decltype(opts)::bit<'n'>();
  const char* name = argv[optind];
  id_set set{};
  uid_t uid, euid;
  gid_t gid, egid;
  if (name) {
    user_lookup pw;
    if (!pw.find_name(name)) error_msg_and_die("'%s': no such user", name);
    uid = euid = pw.entry.uid;
    gid = egid = pw.entry.gid;
    set.add(gid);
    for_each_group_of(name, add_group, &set);
    pw.release();
  } else {
    uid = getuid(), euid = geteuid(), gid = getgid(), egid = getegid();
    set.add(egid);
    int n = getgroups(0, nullptr);
    gid_t* list = (gid_t*)xmalloc((n > 0 ? n : 1) * sizeof(gid_t));
    n = getgroups(n, list);
    for (int i = 0; i < n; i++) set.add(list[i]);
    free(list);
  }
  bool real = opts.has<'r'>();
  form f = opts.has<'n'>() ? form::name : form::number;
  if (opts.any<'u', 'g'>()) {
    bool group = opts.has<'g'>();
    show(group ? (real ? gid : egid) : (real ? uid : euid), group, f, set);
  } else if (opts.has<'G'>()) {
    if (applet_name[1] == 'r' && name) printf("%s : ", name);
    for (uint32_t i = 0; i < set.groups.size(); i++) {
      if (i) putchar(' ');
      show(set.groups[i], true, f, set);
    }
  } else {
    static constexpr const char* labels[] = {"uid=", " gid=", " euid=", " egid="};
    const uint32_t ids[] = {uid, gid, euid, egid};
    for (int i = 0; i < 4; i++) {
      if (i >= 2 && ids[i] == ids[i - 2]) continue;  // the effective ids only when they differ
      fputs(labels[i], stdout);
      show(ids[i], i & 1, form::both, set);
    }
    fputs(" groups=", stdout);
    for (uint32_t i = 0; i < set.groups.size(); i++) {
      if (i) putchar(',');
      show(set.groups[i], true, form::both, set);
    }
  }
  putchar('\n');
  set.groups.release();
  return set.status;
}
