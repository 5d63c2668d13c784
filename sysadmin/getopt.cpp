// getopt: parses a script's parameters with the C library's getopt and
// prints them back normalised (each option apart, then "--", then the
// operands), every word quoted so that the shell's eval reads it back
// unchanged.
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "core/tessera.h"

namespace {

enum class quoting : uint8_t { none, sh, csh };

struct normaliser {
  quoting style = quoting::sh;
  bool quiet_output = false;  // -Q: only the exit status

  void print_word(const char* word) const {
    if (style == quoting::none) {
      printf(" %s", word);
      return;
    }
    fputs(" '", stdout);
    for (const char* p = word; *p; p++) {
      char c = *p;
      if (c == '\'') fputs("'\\''", stdout);
      // In a C shell a '!' and white space are escaped outside the
      // quotes; a newline becomes "\n".
      else if (style == quoting::csh && c == '\n') fputs("\\n", stdout);
      else if (style == quoting::csh && (c == '!' || c == ' ' || (c >= '\t' && c <= '\r')))
        printf("'\\%c'", c);
      else putchar(c);
    }
    putchar('\'');
  }

  int print_normalised(char** vector, int count, const char* optstring) const {
    optind = 0;
    int status = 0;
    for (int c; (c = getopt(count, vector, optstring)) != -1;) {
      if (c == '?' || c == ':') {
        status = 1;
        continue;
      }
      if (quiet_output) continue;
      // An operand returned in place; an option letter \1 has no optarg.
      if (c == 1 && optarg) {
        print_word(optarg);
        continue;
      }
      printf(" -%c", c);
      const char* at = strchr(optstring, c);
      if (at && at[1] == ':') print_word(optarg ? optarg : "");
    }
    if (!quiet_output) {
      fputs(" --", stdout);
      for (int i = optind; i < count; i++) print_word(vector[i]);
      putchar('\n');
    }
    return status;
  }
};

}  // namespace

int getopt_main(int argc, char** argv) {
  bool compatible = getenv("GETOPT_COMPATIBLE") != nullptr;
  normaliser n;
  if (argc < 2) {
    if (!compatible) error_msg_and_die("missing optstring argument");
    puts(" --");
    return 0;
  }
  if (compatible || argv[1][0] != '-') {
    n.style = quoting::none;
    const char* optstring = argv[1] + strspn(argv[1], "-+");
    argv[1] = argv[0];
    return n.print_normalised(argv + 1, argc - 1, optstring);
  }

  static constexpr option_spec getopt_options{"+o:n:qQs:Tu"};
  char *optstring = nullptr, *name = nullptr, *shell = nullptr;
  auto opts = parse_options<getopt_options>(argv, &optstring, &name, &shell);
  if (opts.has<'q'>()) opterr = 0;
  n.quiet_output = opts.has<'Q'>();
  if (opts.has<'u'>()) n.style = quoting::none;
  if (shell) {
    if (strcmp(shell, "tcsh") == 0 || strcmp(shell, "csh") == 0) {
      if (n.style != quoting::none) n.style = quoting::csh;
    } else if (strcmp(shell, "bash") != 0 && strcmp(shell, "sh") != 0) {
      error_msg("unknown shell '%s', assuming bash", shell);
    }
  }
  if (opts.has<'T'>()) return 4;
  if (!optstring) {
    if (optind >= argc) error_msg_and_die("missing optstring argument");
    optstring = argv[optind++];
  }
  argv[optind - 1] = name ? name : argv[0];
  return n.print_normalised(argv + optind - 1, argc - optind + 1, optstring);
}
