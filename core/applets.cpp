// Applet lookup, dispatch, the privilege rule, the banner and usage texts.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "core/tessera.h"
#include "core/unpack.h"

// Turns an invoked name into a running applet. dispatch_by_name hands a match to start_applet,
// which applies the privilege rule and exits with the applet's result; a leading "tessera" is
// peeled off and the next argument is tried instead. One index serves the names, the mains and the
// usage texts, so all of them must keep the same order.
static const char version_line[] = TESSERA_VERSION " multi-call binary\n";

// Binary search, so it is right only while the names stay in strcmp order; an unknown name gives
// -1.
int lookup_applet(const char* name) {
  int low = 0, high = applet_count - 1;
  while (low <= high) {
    int mid = (low + high) / 2;
    int cmp = strcmp(name, applet_name_at(mid));
    if (cmp == 0) return mid;
    if (cmp < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  return -1;
}

[[noreturn]] static void print_banner() {
  xdup2(1, 2);
  xwrite_string(2, version_line);
  xwrite_string(2,
                "Copyright (C) the Tessera developers.\n"
                "Licensed under the terms in the accompanying LICENSE file.\n"
                "Comes with no warranty of any kind.\n\n"
                "Usage: tessera [function] [arguments]...\n   or: function [arguments]...\n\n"
                "\tTessera is a multi-call binary that combines many common Unix\n"
                "\tutilities into a single executable.  Most people will create a\n"
                "\tlink to tessera for each function they wish to use and Tessera\n"
                "\twill act like whatever it was invoked as!\n\n"
                "Currently defined functions:\n");
  int column = 0;
  for (int i = 0; i < applet_count; i++) {
    const char* name = applet_name_at(i);
    int n = (int)strlen(name);
    // The column counts 6 for the tab, then each name's length plus two for its separator: a
    // 4-letter name moves it from 6 to 12, and goes to a new line once the column has reached 73.
    if (column < 79 - (n + 2)) {
      xwrite_string(2, column == 0 ? "\t" : ", ");
      if (column == 0) column = 6;
    } else {
      xwrite_string(2, ",\n\t");
      column = 6;
    }
    xwrite_string(2, name);
    column += n + 2;
  }
  xwrite_string(2, "\n\n");
  exit(0);
}

// Returns only for a name that is neither an applet nor begins with "tessera"; otherwise the
// process ends in here.
void dispatch_by_name(const char* name, char** argv) {
  int index = lookup_applet(name);
  if (index >= 0) start_applet(index, argv);
  if (strncmp(name, "tessera", 7) != 0) return;
  if (!argv[1]) print_banner();
  if (strcmp(argv[1], "--help") == 0) {
    if (!argv[2]) print_banner();
    // For "tessera --help NAME" the vector becomes NAME, "--help", so start_applet counts two
    // arguments and prints that applet's usage.
    argv[0] = argv[2];
    argv[2] = nullptr;
  } else {
    argv++;
  }
  applet_name = path_last_component(argv[0]);
  dispatch_by_name(applet_name, argv);
  xwrite_string(2, applet_name);
  xwrite_string(2, ": applet not found\n");
  fatal_exit();
}

void start_applet(int index, char** argv) {
  int argc = 0;
  while (argv[argc]) argc++;
  die_exit_code = 1;
  applet_name = applet_name_at(index);
  // test, true and false take every argument as it is, --help too.
  if (argc == 2 && strcmp(argv[1], "--help") == 0 && index_in_strings("test\0true\0false\0", applet_name) < 0)
    print_usage_and_exit();
  if (startup_real_uid != 0) {
    gid_t gid = getgid();
    int rule = applet_entries[index] >> 14;
    if (rule == rule_require && geteuid() != 0) error_msg_and_die("must be suid to work properly");
    if (rule == rule_drop) {
      xsetgid(gid);
      xsetuid(startup_real_uid);
    }
  }
  // Through the checked flush: output that could not be written is a
  // failure, whatever the applet returned.
  flush_and_exit(applet_mains[index](argc, argv));
}

void print_usage_and_exit() {
  // Unpacked only here, on the error path: nothing of it runs at start-up.
  char* texts = (char*)malloc_warn(usage_texts_size);
  unpack_state* state;
  if (texts && unpack_open(&state, -1, packed_usage, packed_usage_size) == 0) {
    int got = unpack_read(state, texts, (int)usage_texts_size);
    unpack_close(state);
    int index = lookup_applet(applet_name);
    if (got == (int)usage_texts_size && index >= 0) {
      const char* text = texts;
      for (int i = 0; i < index; i++) text += strlen(text) + 1;
      xwrite_string(2, version_line);
      if (text[0] == '\b') {
        xwrite_string(2, "\nNo help available.\n\n");
      } else {
        xwrite_string(2, "\nUsage: ");
        xwrite_string(2, applet_name);
        if (text[0]) xwrite_string(2, " ");  // "Usage: ps", no blank after it
        xwrite_string(2, text);
        xwrite_string(2, "\n\n");
      }
    }
  }
  free(texts);
  fatal_exit();
}
