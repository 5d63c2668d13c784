// parse_mode, the octal and symbolic mode texts of chmod, mkdir -m and
// the shell's umask.
//
// Input: two bytes of the mode before (little-endian, file type bits
// included), then the text.
#include "core/modes.h"
#include <sys/stat.h>
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const mode_t before = data[0] | data[1] << 8;
  fuzz_fields f;
  if (!split_fields(&f, data + 2, size - 2)) return 0;
  mode_t mode = before;
  if (parse_mode(f.field[1], &mode)) {
    // Only permission bits change; the file type is kept or, for an octal
    // text, left out.
    FUZZ_CHECK((mode & ~07777) == 0 || (mode & ~07777) == (before & ~07777));
  } else {
    FUZZ_CHECK(mode == before);
  }
  free_fields(&f);
  return 0;
}
