// Must not compile: -c takes a number ("c+"), and a char* is given for it.
#include "core/options.h"
static constexpr option_spec options{"c:v", "c+"};
int main(int, char** argv) {
  char* count;
  return (int)parse_options<options>(argv, &count).bits;
}
