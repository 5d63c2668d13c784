// swapon [-a] [DEVICE]... and swapoff [-a] [DEVICE]...: start and stop
// swapping to devices or files. -a: those of type swap in /etc/fstab
// (not "noauto"), passing over those already on (swapon) or off
// (swapoff); swapoff -a also stops every one /proc/swaps lists.
#include <fcntl.h>
#include <mntent.h>
#include <stdio.h>
#include <string.h>
#include <sys/swap.h>
#include <unistd.h>
#include "core/reader.h"
#include "core/tessera.h"

namespace {

// Whether /proc/swaps lists device; with device null, swapoff for every
// one it lists (ok cleared for a failure).
bool swap_listed(const char* device, bool& ok) {
  int fd = open("/proc/swaps", O_RDONLY);
  if (fd < 0) return false;
  reader in(fd);
  view line;
  bool hit = false;
  byte_string name;
  for (bool heading = true; !hit && in.next_line(line); heading = false) {
    const char* blank = line.find(' ');
    if (heading || !blank) continue;
    name.clear();
    name.add(line.first((size_t)(blank - line.ptr)));
    if (device) hit = name.str().equals(device);
    else if (swapoff(name.c_str()) != 0) perror_msg("%s", name.c_str()), ok = false;
  }
  name.release();
  in.release();
  close(fd);
  return hit;
}

bool swap_one(const char* device, bool on) {
  if ((on ? swapon(device, 0) : swapoff(device)) == 0) return true;
  perror_msg("%s", device);
  return false;
}

}  // namespace

int swapon_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec swap_options{"a"};
  bool all = parse_options<swap_options>(argv).has<'a'>();
  bool on = applet_name[5] != 'f';
  bool ok = true;
  argv += optind;
  if (!all && !*argv) print_usage_and_exit();
  for (; *argv; argv++) ok = swap_one(*argv, on) && ok;
  if (!all) return !ok;
  if (!on) swap_listed(nullptr, ok);
  FILE* table = setmntent("/etc/fstab", "r");
  if (!table) perror_msg_and_die("can't open '%s'", "/etc/fstab");
  struct mntent m;
  char line[1024];
  while (getmntent_r(table, &m, line, sizeof line)) {
    if (strcmp(m.mnt_type, "swap") || hasmntopt(&m, "noauto")) continue;
    if (swap_listed(m.mnt_fsname, ok) != on) ok = swap_one(m.mnt_fsname, on) && ok;
  }
  endmntent(table);
  return !ok;
}
