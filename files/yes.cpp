// yes [STRING...]: prints the strings (or "y") on a line, again and again,
// until the output fails or is closed.
#include <string.h>
#include <unistd.h>
#include "core/tessera.h"

int yes_main(int argc, char** argv) {
  (void)argc;
  byte_string line;
  if (!argv[1]) line.add('y');
  for (char** arg = argv + 1; *arg; arg++) {
    if (arg != argv + 1) line.add(' ');
    line.add(*arg);
  }
  line.add('\n');
  // Many copies of the line per write: one system call moves 8 KiB or more.
  byte_string block;
  do block.add(line.str());
  while (block.size() < 8192);
  line.release();
  while (full_write(1, block.data, block.size()) == (ssize_t)block.size()) {
  }
  perror_msg("standard output");
  block.release();
  return 1;
}
