// The absolute path of a file with every ".", ".." and symbolic link
// resolved, for readlink -f/-e/-m and realpath.
#pragma once
#include "core/growable.h"

enum class must_exist {
  all,           // every part of the path (readlink -e, realpath -e)
  all_but_last,  // the last part may be missing (readlink -f, realpath)
  none,          // nothing: what is missing is taken as written (-m)
};

// The result into out (cleared first). False with errno set (ENOENT,
// ENOTDIR, ELOOP, ...) when the path cannot be resolved under the rule.
bool canonical_path(const char* path, must_exist rule, byte_string& out);
