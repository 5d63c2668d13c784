// The tar header reader, on one 512-byte block.
//
// Input: the block (shorter inputs are padded with NULs, longer ones cut).
// A refused block (fatal_exit: bad magic, checksum, number or type) jumps
// back here. The checksum is made right first when the input's last byte
// past the block is odd, so the fields behind the check are reached too.
#include "archive/ustar.h"
#include <setjmp.h>
#include <string.h>
#include <sys/stat.h>
#include "core/messages.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  applet_name = "fuzz";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  unsigned char block[ustar_block] = {};
  memcpy(block, data, size < ustar_block ? size : ustar_block);
  if (size > ustar_block && (data[size - 1] & 1)) {
    unsigned sum = 8 * ' ';
    for (unsigned i = 0; i < ustar_block; i++)
      if (i < 148 || i >= 156) sum += block[i];
    snprintf((char*)block + 148, 8, "%06o", sum);
  }
  static ustar_header h;  // static: a longjmp may leave the frame mid-write
  jmp_buf refused;
  die_jump = &refused;
  if (setjmp(refused) == 0) {
    ustar_kind kind = ustar_decode(block, h);
    if (kind == ustar_member) {
      FUZZ_CHECK((h.mode & S_IFMT) != 0 && (h.mode & ~(uint32_t)(S_IFMT | 07777)) == 0);
      if (!S_ISREG(h.mode)) FUZZ_CHECK(h.size == 0);
      FUZZ_CHECK(strlen(h.name.c_str()) <= 256 && !h.name.truncated());
      FUZZ_CHECK(strlen(h.link.c_str()) <= 100);
    }
    if (kind == ustar_end_block) FUZZ_CHECK(!block[0] && !block[345]);
  }
  die_jump = nullptr;
  return 0;
}
