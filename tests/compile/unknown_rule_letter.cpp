// Must not compile: the rules name letters that are no options (j, Q, Z).
#include "core/options.h"
static constexpr option_spec options{"fgh", "f-j:Q::Z+"};
int main(int, char** argv) { return parse_options<options>(argv).has<'f'>(); }
