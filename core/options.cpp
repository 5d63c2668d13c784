// The option parser: getopt over the arguments, one result bit per option
// letter, and the rules string that adds argument kinds, implied, cleared,
// conflicting and needed options, counters and operand counts.
#include <ctype.h>
#include <stdarg.h>
#include <string.h>
#include <unistd.h>
#include "core/tessera.h"

const char* option_rules;
uint32_t option_bits;

enum { arg_plain, arg_list, arg_number };

struct option_entry {
  char letter;  // 0 ends the table
  unsigned char arg_kind;
  uint32_t sets, clears, conflicts, needs;
  void* arg_dest;
  int* counter;
};

static option_entry* find_option(option_entry* table, int letter) {
  for (; table->letter; table++)
    if (table->letter == letter) return table;
  return nullptr;
}

static uint32_t parse_failed(bool soft) {
  if (!soft) print_usage_and_exit();
  return ~0u;
}

// Reads the list after a rules group's head letter up to the next ':'.
// Letters go to sets; '?' switches to needs, '-' to clears, and a further
// '-' alternates between conflicts and clears.
static const char* read_rule_list(option_entry* table, option_entry* head, const char* r) {
  uint32_t* mask = &head->sets;
  for (; *r && *r != ':'; r++) {
    if (*r == '?')
      mask = &head->needs;
    else if (*r == '-')
      mask = mask == &head->clears ? &head->conflicts : &head->clears;
    else if (option_entry* e = find_option(table, *r))
      *mask |= 1u << (e - table);
  }
  return r;
}

uint32_t parse_opts(char** argv, const char* optstring, ...) {
  option_entry table[33] = {};
  uint32_t result = 0, required = 0;
  int min_operands = 0, max_operands = -1;
  bool dash_first = false, dash_all = false;

  int argc = 0;
  while (argv[argc]) argc++;

  bool soft = *optstring == '!';
  optstring += soft;  // getopt sees the rest, a leading '+' or '-' included
  const char* s = optstring + (*optstring == '+' || *optstring == '-');

  va_list ap;
  va_start(ap, optstring);
  // Every letter with ':' takes a destination, in the order of the option string;
  // letters past the 32nd are left to getopt and fail as unknown.
  for (int n = 0; *s; s++) {
    if (*s == ':') continue;
    void* dest = s[1] == ':' ? va_arg(ap, void*) : nullptr;
    if (n < 32) {
      table[n].letter = *s;
      table[n].sets = 1u << n;
      table[n].arg_dest = dest;
      n++;
    }
  }

  for (const char* r = option_rules ? option_rules : ""; *r;) {
    char c = *r;
    if (c == ':') {
      r++;
    } else if ((c == '=' || c == '-' || c == '?') && isdigit((unsigned char)r[1])) {
      if (c != '?') min_operands = r[1] - '0';
      if (c != '-') max_operands = r[1] - '0';
      r += 2;
    } else if (c == '-' && r[1] == '-') {
      dash_first = true;
      r += 2;
    } else if (c == '-' || c == '?') {
      dash_all |= c == '-';
      r++;  // the next character starts the next group
    } else if (option_entry* e = find_option(table, c)) {
      uint32_t bit = 1u << (e - table);
      bool group_ends = r[1] && (!r[2] || r[2] == ':');
      if (r[1] == ':' && r[2] == ':') {
        e->arg_kind = arg_list;
        r += 3;
      } else if (r[1] == '+' && group_ends) {
        e->arg_kind = arg_number;
        r += 2;
      } else if (r[1] == '-' && group_ends) {
        result |= bit;
        e->conflicts |= bit;
        r += 2;
      } else if (!r[1] || r[1] == ':') {
        required |= bit;
        r++;
      } else {
        if (r[1] == c) {
          e->counter = va_arg(ap, int*);
          r++;
        }
        r = read_rule_list(table, e, r + 1);
      }
    } else {
      while (*r && *r != ':') r++;  // not an option letter: no effect
    }
  }
  va_end(ap);

  // Dash rules: "xvf" is read as "-xvf"; empty arguments and those that
  // already begin with '-' are left alone.
  int last_dashed = dash_all ? argc - 1 : dash_first && argc > 1 ? 1 : 0;
  for (int i = 1; i <= last_dashed; i++)
    if (argv[i][0] && argv[i][0] != '-') argv[i] = xasprintf("-%s", argv[i]);

  optind = 0;
  int c;
  while ((c = getopt(argc, argv, optstring)) != -1) {
    option_entry* e = find_option(table, c);
    if (!e || (result & e->conflicts)) return parse_failed(soft);
    if (e->counter) ++*e->counter;
    if (e->arg_dest && optarg) {
      if (e->arg_kind == arg_list)
        string_list_append((string_list**)e->arg_dest, optarg);
      else if (e->arg_kind == arg_number)
        *(int*)e->arg_dest = number_nonneg_int(optarg);
      else
        *(char**)e->arg_dest = optarg;
    }
    // Bits only in sets are set, only in clears cleared, in both toggled.
    uint32_t both = e->sets & e->clears;
    result = ((result & ~(e->clears ^ both)) | (e->sets ^ both)) ^ both;
  }

  for (option_entry* e = table; e->letter; e++)
    if (e->needs && (result & e->sets) && !(result & e->needs)) return parse_failed(soft);
  if (required && !(result & required)) return parse_failed(soft);
  int operands = argc - optind;
  if (operands < min_operands || (max_operands >= 0 && operands > max_operands))
    return parse_failed(soft);

  option_bits = result;
  return result;
}
