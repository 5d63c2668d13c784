// The applet table (generated from applets.list) and dispatch.
#pragma once
#include <stdint.h>

// The version text of banners and of init's first log line.
#define TESSERA_VERSION "Tessera v1.15.2 (2012-02-02 14:22:54 EST)"

using applet_main_fn = int(int argc, char** argv);

// Three parallel tables in strcmp order of the names. An entry holds the
// name's offset in applet_names (bits 0-11) and the privilege rule
// (bits 14-15: 0 drop, 1 keep, 2 require).
extern const char applet_names[];
extern const uint16_t applet_entries[];
extern applet_main_fn* const applet_mains[];
extern const int applet_count;

// The usage texts, NUL-separated in table order, packed as one bzip2
// stream without its "BZ" signature.
extern const unsigned char packed_usage[];
extern const unsigned packed_usage_size;
extern const unsigned usage_texts_size;

enum { rule_drop = 0, rule_keep = 1, rule_require = 2 };

inline const char* applet_name_at(int index) { return applet_names + (applet_entries[index] & 0x0fff); }

int lookup_applet(const char* name);
void dispatch_by_name(const char* name, char** argv);
[[noreturn]] void start_applet(int index, char** argv);
[[noreturn]] void print_usage_and_exit();

// The applets that the shell also runs as built-ins. Each takes (count,
// vector) with the command name as vector[0] and returns the status
// without exiting; kill returns the number of failures.
int echo_main(int argc, char** argv);
int kill_main(int argc, char** argv);
int printf_main(int argc, char** argv);
int test_main(int argc, char** argv);
