// mknod: makes a fifo or a device node.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include "core/tessera.h"
#include "core/modes.h"

// Settles the permissions first, then lets the type letter decide how many operands must follow,
// and makes the node with a single mknod call.
int mknod_main(int argc, char** argv) {
  static constexpr option_spec mknod_options{"m:", ""};
  char* mode_text = nullptr;
  parse_options<mknod_options>(argv, &mode_text);
  mode_t mode = 0666;
  if (mode_text) {
    mode_t parsed = mode;
    // An invalid text is ignored: the node gets 0666 less the umask.
    if (parse_mode(mode_text, &parsed)) {
      mode = parsed;
      // With the umask cleared, the mode given reaches the node whole: 0666 stays 0666, where a
      // umask of 022 would leave 0644.
      umask(0);
    }
  }
  char** operand = argv + optind;
  int count = argc - optind;
  // Must come before the switch, which reads the second operand.
  if (count < 2) print_usage_and_exit();
  mode_t type = 0;
  int want = 4;
  // Only the first letter counts, so "pipe" works as "p".
  switch (operand[1][0]) {
    case 'p': type = S_IFIFO, want = 2; break;
    case 'c':
    case 'u': type = S_IFCHR; break;
    case 'b': type = S_IFBLK; break;
    default: print_usage_and_exit();
  }
  if (count != want) print_usage_and_exit();
  dev_t device = 0;
  if (want == 4) {
    // The limits are 12 bits of major and 20 of minor number, as Linux holds them.
    unsigned major_number = number_u32_dec_range(operand[2], 0, 4095);
    unsigned minor_number = number_u32_dec_range(operand[3], 0, 1048575);
    device = makedev(major_number, minor_number);
  }
  if (mknod(operand[0], (mode & 07777) | type, device) != 0) perror_msg_and_die("%s", operand[0]);
  return 0;
}
