// The option parser: an option string ("ab:c") plus the rules in
// option_rules; one result bit per option letter.
#pragma once
#include <stdint.h>

extern const char* option_rules;  // set by the applet just before parse_opts
extern uint32_t option_bits;      // the last successful result

// Consumes one destination pointer per option with an argument (in the
// order of the option string), then one int* counter per counting group of
// the rules. On a violation prints the usage text and exits with status 1,
// or returns all ones when the option string begins with '!'.
uint32_t parse_opts(char** argv, const char* optstring, ...);
