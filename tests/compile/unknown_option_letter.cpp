// Must not compile: there is no option -z.
#include "core/options.h"
static constexpr option_spec options{"abc"};
int main(int, char** argv) { return parse_options<options>(argv).has<'z'>(); }
