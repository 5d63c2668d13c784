// One line of /etc/passwd, /etc/group or /etc/shadow, read as each.
//
// Input: the line (a copy of exactly its size, so a read past it is
// caught). A line that parses has its fields inside it and free of ':',
// and the counts of ':' the formats have.
#include "core/users.h"
#include "tests/fuzz/fuzz_input.h"

static bool inside(view field, view line) {
  return field.len <= line.len && (field.len == 0 || (field.ptr >= line.ptr && field.end() <= line.end()));
}

static size_t colons(view line) {
  size_t n = 0;
  for (char c : line) n += c == ':';
  return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char* copy = (char*)malloc(size ? size : 1);
  memcpy(copy, data, size);
  view line{copy, size};
  user_entry user;
  if (user.parse(line)) {
    FUZZ_CHECK(colons(line) == 6 && !user.name.empty() && user.uid != (uid_t)-1 && user.gid != (gid_t)-1);
    const view fields[] = {user.name, user.password, user.home, user.shell};
    for (view f : fields) FUZZ_CHECK(inside(f, line) && !f.find(':'));
  }
  group_entry group;
  if (group.parse(line)) {
    FUZZ_CHECK(colons(line) == 3 && !group.name.empty() && group.gid != (gid_t)-1);
    FUZZ_CHECK(inside(group.name, line) && !group.name.find(':'));
    FUZZ_CHECK(inside(group.members, line) && !group.members.find(':'));
  }
  shadow_entry shadow;
  if (shadow.parse(line)) {
    FUZZ_CHECK(colons(line) == 8 && !shadow.name.empty());
    const view fields[] = {shadow.name, shadow.hash};
    for (view f : fields) FUZZ_CHECK(inside(f, line) && !f.find(':'));
  }
  free(copy);
  return 0;
}
