// Path pieces and joining.
#pragma once

// Splitting returns pointers into the given path; joining builds a separate string, or null for
// dot names.
char* after_last_slash(const char* path);
char* path_last_component(const char* path);
char* path_last_component_strip(char* path);
char* ends_with_char(const char* s, char c);
char* join_path(const char* dir, const char* name);
char* join_path_skip_dots(const char* dir, const char* name);
