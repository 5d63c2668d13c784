// Line tokenizer for configuration files: logical lines (backslash-newline
// joins), comment and empty lines skipped, fields split at delimiters.
#include <stdlib.h>
#include <string.h>
#include "core/config.h"
#include "core/helpers.h"
#include "core/xfuncs.h"

config_parser* config_open(const char* path, FILE* (*opener)(const char*)) {
  FILE* stream = opener(path);
  if (!stream) return nullptr;
  config_parser* parser = (config_parser*)xzalloc(sizeof(config_parser));
  parser->stream = stream;
  return parser;
}

void config_close(config_parser* parser) {
  if (!parser) return;
  free(parser->line);
  fclose(parser->stream);
  free(parser);
}

// One logical line without its newline, or null at the end of the file
// when nothing was read. A NUL byte also ends the line.
static char* read_logical_line(config_parser* parser) {
  char* line = nullptr;
  size_t len = 0, size = 0, physical_start = 0;
  for (;;) {
    int c = getc(parser->stream);
    if (c == EOF && !line) return nullptr;
    if (len + 1 >= size) line = (char*)xrealloc(line, size += 256);
    if (c == EOF || c == '\n' || c == 0) {
      if (c != EOF || len > physical_start) parser->line_number++;
      if (c == '\n' && len > physical_start && line[len - 1] == '\\') {
        physical_start = --len;
        continue;
      }
      line[len] = 0;
      return line;
    }
    line[len++] = (char)c;
  }
}

static bool is_delimiter(char c, const char* delimiters) { return c && strchr(delimiters, c); }

int config_read(config_parser* parser, char** fields, unsigned flags, const char* delims) {
  unsigned max_fields = flags & 0xff, min_fields = (flags >> 8) & 0xff;
  char comment = *delims;
  const char* delimiters = comment ? delims + 1 : delims;
  for (;;) {
    memset(fields, 0, max_fields * sizeof(char*));
    if (!parser) return 0;
    free(parser->line);
    char* s = parser->line = read_logical_line(parser);
    if (!s) return 0;
    if (flags & trim_delimiters)
      while (is_delimiter(*s, delimiters)) s++;
    if (!*s || *s == comment) continue;

    unsigned count = 0;
    while (*s && *s != comment && count < max_fields) {
      char* start = fields[count++] = s;
      if (count == max_fields && (flags & greedy_last_field)) {
        while (*s && *s != comment) s++;
        if (flags & trim_delimiters)
          while (s > start && is_delimiter(s[-1], delimiters)) s--;
        *s = 0;
        break;
      }
      while (*s && *s != comment && !is_delimiter(*s, delimiters)) s++;
      if (!*s || *s == comment) {  // the end, or the rest is a comment
        *s = 0;
        break;
      }
      *s++ = 0;
      if (flags & collapse_delimiters)
        while (is_delimiter(*s, delimiters)) s++;
    }
    if (count >= min_fields) return (int)count;
    error_msg("bad line %u: %d tokens found, %d needed", parser->line_number, (int)count,
              (int)min_fields);
    if (flags & die_on_bad_line) fatal_exit();
  }
}
