// The user and group databases, /etc/passwd and /etc/group, read by the
// core itself. The C library's lookups may load name-service modules,
// which a static binary cannot do safely (they would be the build
// machine's), and a device has nothing but these files anyway.
//
//   user_lookup pw;
//   if (pw.find_name("root")) printf("%s\n", pw.entry.home.ptr);
//   pw.release();
#pragma once
#include <stdint.h>
#include <sys/types.h>
#include "core/growable.h"
#include "core/view.h"

// A line of /etc/passwd: "name:password:uid:gid:comment:home:shell".
struct user_entry {
  static constexpr const char* file = "/etc/passwd";
  view name, password, home, shell;
  uid_t uid = 0;
  gid_t gid = 0;

  uint32_t id() const { return uid; }
  // False for a broken line: not seven fields, an empty name or one that
  // begins a comment, an id that is not a plain decimal number below
  // 4294967295 (which stands for no id).
  bool parse(view line);
};

// A line of /etc/group: "name:password:gid:members".
struct group_entry {
  static constexpr const char* file = "/etc/group";
  view name;
  view members;  // the user names, separated by commas
  gid_t gid = 0;

  uint32_t id() const { return gid; }
  // As user_entry::parse, with four fields.
  bool parse(view line);
};

// A line of /etc/shadow: "name:hash:changed:min:max:warn:inactive:expire:"
// (changed, the day of the last change counted from 1970-01-01). Found by
// name only.
struct shadow_entry {
  static constexpr const char* file = "/etc/shadow";
  view name, hash;

  // As user_entry::parse, with nine fields and no ids.
  bool parse(view line);
};

// The first entry of Entry's file with the given name or id. Broken lines
// are passed over and a missing or unreadable file finds nothing. A found
// entry's views point into `line`, its own copy of the line, where each is
// followed by a NUL: their ptr is a C string until release().
template <class Entry>
struct account_lookup {
  Entry entry;
  byte_string line;

  bool find_name(view name);
  bool find_id(uint32_t id);
  void release() { line.release(); }
};

// A decimal id as the files write it: digits alone, at most 4294967294.
bool parse_account_id(view text, uint32_t& id);
// The id of a name in Entry's file, else of a decimal id (a name made of
// digits is the name's).
template <class Entry>
bool account_id(view text, uint32_t& id);

using user_lookup = account_lookup<user_entry>;
using group_lookup = account_lookup<group_entry>;
using shadow_lookup = account_lookup<shadow_entry>;

// Calls each with the id of every group of /etc/group that lists user as
// a member.
void for_each_group_of(view user, void (*each)(gid_t gid, void* context), void* context);
