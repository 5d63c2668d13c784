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

// Calls each with the device of every line of /proc/swaps after the
// heading, while it answers false; whether one answered true.
template <class Each>
bool for_each_swap(Each each) {
  int fd = open("/proc/swaps", O_RDONLY);
  if (fd < 0) return false;
  reader in(fd);
  view line;
  bool hit = false;
  for (bool heading = true; !hit && in.next_line(line); heading = false) {
    const char* blank = line.find(' ');
    if (!heading && blank) {
      byte_string device;
      device.add(line.first((size_t)(blank - line.ptr)));
      hit = each(device.c_str());
      device.release();
    }
  }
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
  if (!on) for_each_swap([&](const char* device) { return ok = swap_one(device, false) && ok, false; });
  FILE* table = setmntent("/etc/fstab", "r");
  if (!table) perror_msg_and_die("can't open '%s'", "/etc/fstab");
  struct mntent m;
  char line[1024];
  while (getmntent_r(table, &m, line, sizeof line)) {
    if (strcmp(m.mnt_type, "swap") || hasmntopt(&m, "noauto")) continue;
    bool active = for_each_swap([&](const char* device) { return !strcmp(device, m.mnt_fsname); });
    if (active != on) ok = swap_one(m.mnt_fsname, on) && ok;
  }
  endmntent(table);
  return !ok;
}
