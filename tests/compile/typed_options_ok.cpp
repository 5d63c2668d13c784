// The counterpart of the files that must not compile: the same shapes, right.
#include "core/options.h"
static constexpr option_spec options{"c:v", "c+"};
int main(int, char** argv) {
  int count;
  auto opts = parse_options<options>(argv, &count);
  return opts.has<'c'>() + opts.has<'v'>();
}
