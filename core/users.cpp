// The readers of /etc/passwd and /etc/group.
#include "core/users.h"
#include <fcntl.h>
#include <unistd.h>
#include "core/reader.h"

// Splits the line at ':' into exactly count fields.
static bool split_fields(view line, view* fields, size_t count) {
  size_t n = 0;
  view rest = line;
  for (;;) {
    if (n == count) return false;
    const char* colon = rest.find(':');
    if (!colon) break;
    fields[n++] = rest.first((size_t)(colon - rest.ptr));
    rest = rest.skip((size_t)(colon - rest.ptr) + 1);
  }
  fields[n++] = rest;
  return n == count;
}

// A user or group id: digits alone, at most 4294967294.
bool parse_account_id(view text, uint32_t& id) {
  if (text.empty() || text.len > 10) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (uint64_t)(c - '0');
  }
  if (n >= UINT32_MAX) return false;
  id = (uint32_t)n;
  return true;
}

static bool usable_name(view name) { return !name.empty() && name[0] != '#'; }

bool user_entry::parse(view line) {
  view f[7];
  uint32_t u, g;
  if (!split_fields(line, f, 7) || !usable_name(f[0]) || !parse_account_id(f[2], u) || !parse_account_id(f[3], g))
    return false;
  name = f[0], password = f[1], uid = u, gid = g, home = f[5], shell = f[6];
  return true;
}

bool shadow_entry::parse(view line) {
  view f[9];
  if (!split_fields(line, f, 9) || !usable_name(f[0])) return false;
  name = f[0], hash = f[1];
  return true;
}

bool group_entry::parse(view line) {
  view f[4];
  uint32_t g;
  if (!split_fields(line, f, 4) || !usable_name(f[0]) || !parse_account_id(f[2], g)) return false;
  name = f[0], gid = g, members = f[3];
  return true;
}

// Gives each line of Entry's file that parses to each, until it answers
// true; whether one did. The line is valid during the call.
template <class Entry, class Each>
static bool scan_entries(Each each) {
  int fd = open(Entry::file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  reader in(fd);
  view line;
  bool hit = false;
  while (!hit && in.next_line(line)) {
    Entry candidate;
    hit = candidate.parse(line) && each(candidate, line);
  }
  in.release();
  close(fd);
  return hit;
}

// Keeps a copy of the first line that matches, with a NUL in place of
// each ':' behind the entry's views.
template <class Entry, class Match>
static bool find_entry(account_lookup<Entry>& found, Match matches) {
  return scan_entries<Entry>([&](const Entry& e, view line) {
    if (!matches(e)) return false;
    found.line.clear();
    found.line.add(line);
    found.entry.parse(found.line.str());
    for (size_t i = 0; i < found.line.len; i++)
      if (found.line.data[i] == ':') found.line.data[i] = '\0';
    return true;
  });
}

void for_each_group_of(view user, void (*each)(gid_t gid, void* context), void* context) {
  scan_entries<group_entry>([&](const group_entry& g, view) {
    for (view rest = g.members; !rest.empty();) {
      const char* comma = rest.find(',');
      size_t len = comma ? (size_t)(comma - rest.ptr) : rest.len;
      if (rest.first(len).equals(user)) {
        each(g.gid, context);
        break;
      }
      rest = rest.skip(len + 1);
    }
    return false;
  });
}

template <class Entry>
bool account_lookup<Entry>::find_name(view name) {
  return find_entry(*this, [name](const Entry& e) { return e.name.equals(name); });
}

template <class Entry>
bool account_lookup<Entry>::find_id(uint32_t id) {
  return find_entry(*this, [id](const Entry& e) { return e.id() == id; });
}

template struct account_lookup<user_entry>;
template struct account_lookup<group_entry>;
template bool account_lookup<shadow_entry>::find_name(view);

template <class Entry>
bool account_id(view text, uint32_t& id) {
  account_lookup<Entry> found;
  bool named = found.find_name(text);
  if (named) id = found.entry.id();
  found.release();
  return named || parse_account_id(text, id);
}

template bool account_id<user_entry>(view, uint32_t&);
template bool account_id<group_entry>(view, uint32_t&);
