// test, echo and printf: applets and shell built-ins. Each takes
// (count, vector) with the command name as vector[0] and returns the
// status without exiting.
#pragma once

int test_main(int argc, char** argv);
int echo_main(int argc, char** argv);
int printf_main(int argc, char** argv);

// Decodes the backslash escape whose first character (the one after the
// backslash) is at *pos; advances *pos past what it used.
int decode_escape(const char** pos);
