// Line tokenizer for configuration files: logical lines (backslash-newline
// joins), comment and empty lines skipped, fields split at delimiters.
#include <stdlib.h>
#include <string.h>
#include "core/config.h"
#include "core/messages.h"
#include "core/xfuncs.h"

config_parser* config_open(const char* path, FILE* (*opener)(const char*)) {
  FILE* stream = opener(path);
  if (!stream) return nullptr;
  config_parser* parser = (config_parser*)xzalloc(sizeof(config_parser));
  parser->stream = stream;
  parser->in = reader(fileno(stream));
  return parser;
}

void config_close(config_parser* parser) {
  if (!parser) return;
  parser->line.release();
  parser->in.release();
  fclose(parser->stream);
  free(parser);
}

// The next logical line into parser->line: physical lines end at a
// newline or a NUL byte, and a newline after a backslash joins the next
// one. False at the end of the file when nothing was read.
static bool read_logical_line(config_parser* parser) {
  parser->line.clear();
  view physical;
  bool any = false;
  while (parser->in.next_line(physical, '\0')) {
    any = true;
    parser->line_number++;
    bool joined = parser->in.ended_by == '\n' && !physical.empty() && physical[physical.len - 1] == '\\';
    parser->line.add(joined ? physical.first(physical.len - 1) : physical);
    if (!joined) break;
  }
  return any;
}

static bool is_delimiter(char c, const char* delimiters) { return c && strchr(delimiters, c); }

int config_read_fields(config_parser* parser, char** fields, unsigned max_fields, unsigned flags,
                       const char* delims) {
  unsigned min_fields = (flags >> 8) & 0xff;
  char comment = *delims;
  const char* delimiters = comment ? delims + 1 : delims;
  for (;;) {
    memset(fields, 0, max_fields * sizeof(char*));
    if (!parser) return 0;
    if (!read_logical_line(parser)) return 0;
    char* s = parser->line.data;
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
