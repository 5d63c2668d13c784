// insmod FILE [PARAMETER...]: loads one kernel module from its file, the
// parameters passed as one string (a parameter with a blank in quotes).
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>
#include "core/tessera.h"
#include "sysadmin/modules.h"

int insmod_main(int argc, char** argv) {
  (void)argc;
  const char* file = argv[1];
  if (!file) print_usage_and_exit();
  byte_string params;
  for (char** p = argv + 2; *p; p++) {
    if (strchr(*p, ' ')) params.add('"').add(*p).add('"');
    else params.add(*p);
    params.add(' ');
  }
  errno = ENOMEM;
  size_t size = 2147479552;
  char* image = read_file_to_buffer(file, &size);
  int result;
  if (!image) {
    result = -errno;
  } else {
    errno = 0;
    result = syscall(SYS_init_module, image, size, params.c_str()) == 0 ? 0 : errno;
    free(image);
  }
  if (result) error_msg("can't insert '%s': %s", file, module_error_text(result));
  params.release();
  return result & 0xff;
}
