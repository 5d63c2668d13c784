// Process entry: picks the applet from the name the binary was run under.
#include <string.h>
#include <unistd.h>
#include "core/tessera.h"

int main(int argc, char** argv) {
  (void)argc;
  applet_name = "tessera";
  static char own_name[] = "tessera";
  static char* no_args[] = {own_name, nullptr};
  if (!argv[0]) argv = no_args;  // started with an empty vector
  const char* name = argv[0];
  if (name[0] == '-') name++;  // login shells are started as "-sh"
  const char* slash = strrchr(name, '/');
  applet_name = slash ? slash + 1 : name;
  startup_real_uid = getuid();
  dispatch_by_name(applet_name, argv);
  xwrite_string(2, applet_name);
  xwrite_string(2, ": applet not found\n");
  fatal_exit();
}
