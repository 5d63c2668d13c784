// The option parser's engine: getopt over the arguments, one result bit
// per option letter, and the rules string that adds argument kinds,
// implied, cleared, conflicting and needed options, counters and operand
// counts. The strings are read by read_rule_group (options.h), which the
// typed form's compile-time checks use too.
#include "core/options.h"
#include <string.h>
#include <unistd.h>
#include "core/applets.h"
#include "core/numbers.h"
#include "core/strings.h"
#include "core/xfuncs.h"

const char* option_rules;
uint32_t option_bits;

struct option_entry {
  char letter;  // 0 ends the table
  option_dest kind;
  uint32_t sets, clears, conflicts, needs;
  void* arg_dest;  // null when the option takes no argument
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

// The list after a group's head letter: letters go to sets; '?' switches
// to needs, '-' to clears, and a further '-' alternates between conflicts
// and clears.
static void read_rule_list(option_entry* table, option_entry* head, const char* r, const char* end) {
  uint32_t* mask = &head->sets;
  for (; r < end; r++) {
    if (*r == '?')
      mask = &head->needs;
    else if (*r == '-')
      mask = mask == &head->clears ? &head->conflicts : &head->clears;
    else if (option_entry* e = find_option(table, *r))
      *mask |= 1u << (e - table);
  }
}

int applet_getopt(int argc, char** argv, const char* optstring) {
  char* started_as = argv[0];
  argv[0] = const_cast<char*>(applet_name);
  int c = getopt(argc, argv, optstring);
  argv[0] = started_as;
  return c;
}

uint32_t parse_opts(char** argv, const char* optstring, void* const* destinations) {
  option_entry table[33] = {};
  uint32_t result = 0, required = 0;
  int min_operands = 0, max_operands = -1;
  bool dash_first = false, dash_all = false;

  int argc = 0;
  while (argv[argc]) argc++;

  const char* given = optstring;  // with its "!", as the rules reader takes it
  bool soft = *optstring == '!';
  optstring += soft;  // getopt sees the rest, a leading '+' or '-' included
  const char* s = optstring + (*optstring == '+' || *optstring == '-');

  // Every letter with ':' takes a destination, in the order of the option
  // string; letters past the 32nd are left to getopt and fail as unknown.
  void* const* next_dest = destinations;
  for (int n = 0; *s; s++) {
    if (*s == ':') continue;
    void* dest = s[1] == ':' ? *next_dest++ : nullptr;
    if (n < 32) {
      table[n].letter = *s;
      table[n].sets = 1u << n;
      table[n].arg_dest = dest;
      n++;
    }
  }

  for (const char* r = option_rules ? option_rules : ""; *r;) {
    rule_group g = read_rule_group(given, r);
    option_entry* e = g.head >= 0 ? &table[g.head] : nullptr;
    switch (g.kind) {
      case rule_group::operands:
        if (g.min >= 0) min_operands = g.min;
        if (g.max >= 0) max_operands = g.max;
        break;
      case rule_group::dash_first: dash_first = true; break;
      case rule_group::dash_all: dash_all = true; break;
      case rule_group::list_arg: e->kind = option_dest::list; break;
      case rule_group::number_arg: e->kind = option_dest::number; break;
      case rule_group::preset:
        result |= 1u << g.head;
        e->conflicts |= 1u << g.head;
        break;
      case rule_group::required: required |= 1u << g.head; break;
      case rule_group::modifies:
        if (g.counter) e->counter = (int*)*next_dest++;
        read_rule_list(table, e, g.list, g.next);
        break;
      case rule_group::nothing: break;
    }
    r = g.next;
  }

  // Dash rules: "xvf" is read as "-xvf"; empty arguments and those that
  // already begin with '-' are left alone.
  int last_dashed = dash_all ? argc - 1 : dash_first && argc > 1 ? 1 : 0;
  for (int i = 1; i <= last_dashed; i++)
    if (argv[i][0] && argv[i][0] != '-') argv[i] = xasprintf("-%s", argv[i]);

  optind = 0;
  int c;
  while ((c = applet_getopt(argc, argv, optstring)) != -1) {
    option_entry* e = find_option(table, c);
    if (!e || (result & e->conflicts)) return parse_failed(soft);
    if (e->counter) ++*e->counter;
    if (e->arg_dest && optarg) {
      if (e->kind == option_dest::list)
        string_list_append((string_list**)e->arg_dest, optarg);
      else if (e->kind == option_dest::number)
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

void long_to_short(char** argv, const char* table) {
  for (char** a = argv + 1; *a && strcmp(*a, "--") != 0; a++) {
    if (strncmp(*a, "--", 2) != 0) continue;
    for (const char* o = table; *o; o += strlen(o) + 1) {
      size_t n = strlen(o + 1);
      char* rest = *a + 2 + n;
      if (strncmp(*a + 2, o + 1, n) != 0 || (*rest && *rest != '=')) continue;
      if (*rest) rest++;  // "--name=value" becomes "-Lvalue"
      rest[-2] = '-';
      rest[-1] = *o;
      *a = rest - 2;
      break;
    }
  }
}

char* old_count_form(char** argv, bool plus) {
  char* first = argv[1];
  if (!first || !((first[0] == '-' || (plus && first[0] == '+')) && is_digit(first[1]))) return nullptr;
  return first + (first[0] == '-');
}
