// wget's FTP reply parsers: the end of a reply and the port of a PASV reply.
//
// Input: one reply line (cut at its first NUL). A byte of the PASV reply
// that is not 0..255 ends the process through fatal_exit, which jumps back
// here; otherwise the port must fit in 16 bits.
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>
#include "core/messages.h"
#include "net/wget_parse.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  applet_name = "fuzz";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static char* line;  // static: a longjmp leaves the frame
  line = strndup((const char*)data, size);
  if (ftp_final_line(line)) FUZZ_CHECK(line[0] >= '0' && line[0] <= '9' && line[3] == ' ');
  jmp_buf refused;
  die_jump = &refused;
  if (setjmp(refused) == 0) {
    int port = pasv_port(line);
    FUZZ_CHECK(port >= -1 && port <= 65535);
  }
  die_jump = nullptr;
  free(line);
  return 0;
}
