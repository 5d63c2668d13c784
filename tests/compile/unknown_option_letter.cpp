// Must not compile: there is no option -z.
#include "core/options.h"
static constexpr option_spec spec{"abc"};
int main(int, char** argv) { return parse_options<spec>(argv).has<'z'>(); }
