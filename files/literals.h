// The literal texts that a regular expression requires, so that grep can
// search a whole block for them before it runs the expression on a line.
#pragma once
#include "core/growable.h"

// For each top-level alternative of the regular expression (basic, or
// extended when asked), the longest run of plain characters that every
// match of that alternative holds, appended to texts with a NUL after
// each. False when some alternative has none (then no text is required
// of a match). *exact is set when every alternative is its text alone,
// so that holding one of the texts is matching. Never wrong in the
// other direction: a text it cannot be sure of is left out.
bool required_literals(const char* re, bool extended, byte_string& texts, bool* exact);
