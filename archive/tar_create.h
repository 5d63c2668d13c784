// tar -c: writes an archive of files and trees, ustar headers where the
// fields hold a member, with a pax extended header before it where they
// do not; optionally compressed with gzip in the process.
#pragma once
#include "archive/decompress.h"

struct string_list;

struct tar_create_settings {
  const char* file = "-";           // the archive, "-" for standard output
  const char* directory = nullptr;  // -C: names are taken from there
  bool verbose = false, follow_links = false, numeric_owner = false;
  compression compress = compression::none;
  string_list* names = nullptr;     // what to archive (malloc'd texts, freed)
  string_list* excludes = nullptr;  // patterns left out (malloc'd texts, freed)
};

// The exit status: 0, or 1 when a file could not be read whole.
int tar_create(tar_create_settings& set);
