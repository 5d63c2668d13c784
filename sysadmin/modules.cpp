// The texts of the kernel's module errors, for insmod and rmmod.
#include "sysadmin/modules.h"
#include <errno.h>
#include <stdlib.h>
#include <string.h>

const char* module_error_text(int code) {
  switch (code) {
    case -1: return "no such module";
    case ENOENT: return "unknown symbol in module, or unknown parameter";
    case ESRCH: return "module has wrong symbol version";
    case ENOEXEC: return "invalid module format";
    case ENOSYS: return "kernel does not support requested operation";
    default: return strerror(abs(code));
  }
}
