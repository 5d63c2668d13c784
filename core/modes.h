// File modes and directory creation, shared by the file tools, tar and the
// shell's umask.
#pragma once
#include <sys/types.h>

// The ten-character permission text of long listings ("drwxr-xr-x"), in a
// static buffer overwritten by the next call.
const char* mode_string(mode_t mode);

// Applies an octal or symbolic (u+x,go-w, a=rX, =r...) text to *mode.
// Returns 1 with the new mode stored, 0 for an invalid text (mode kept).
int parse_mode(const char* text, mode_t* mode);

// make_dir flag: create the missing parents too; an existing directory is
// then no error.
enum { make_parents = 4 };
// Creates a directory, then gives it mode unless mode is -1. The path is
// cut temporarily while the parents are made. Returns 0, or -1 after
// reporting "cannot create directory '%s'".
int make_dir(char* path, int mode, int flags);
