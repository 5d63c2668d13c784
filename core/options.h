// The option parser: an option string ("ab:c") and a rules string, one
// result bit per option letter.
//
// Applets use the typed form. The strings are template arguments, so a
// letter is checked and turned into its bit at compile time, a rule that
// names an unknown letter, names one twice or does nothing is refused, and each
// destination must have the type its option needs (char* for an
// argument, string_list* for a list "X::", int for a number "X+" and for
// the counter of a counting group "XX"):
//
//   static constexpr option_spec top_options{"d:n:b", "-"};
//   char *delay, *count;
//   auto opts = parse_options<top_options>(argv, &delay, &count);
//   if (opts.has<'b'>()) ...
//
// parse_opts is the engine under it, for callers whose strings are not
// known when compiling (tests, the fuzz target).
#pragma once
#include <stddef.h>
#include <stdint.h>

struct string_list;

extern const char* option_rules;  // the rules of the call in progress
extern uint32_t option_bits;      // the last successful result

// ---- How the strings are read: once, by code that runs both at compile
// time (for the typed form's checks) and in the engine.

// The first 32 letters are options; later ones are left to getopt, which
// accepts them, and then fail as unknown. The index of a letter is its bit.
constexpr int option_index(const char* optstring, char letter) {
  if (*optstring == '!') optstring++;
  if (*optstring == '+' || *optstring == '-') optstring++;
  int n = 0;
  for (; *optstring && n < 32; optstring++) {
    if (*optstring == ':') continue;
    if (*optstring == letter) return n;
    n++;
  }
  return -1;
}

// One group of the rules string.
struct rule_group {
  enum kind_t : uint8_t {
    nothing,     // ':' between groups, or a group that has no effect
    operands,    // =N, -N, ?N
    dash_first,  // --: argument 1 gets a '-' in front
    dash_all,    // - followed by something else: every argument does
    list_arg,    // X:: the argument of X is appended to a string_list
    number_arg,  // X+ the argument of X is a number
    preset,      // X- X is set from the start and conflicts with itself
    required,    // X alone: one of these must be given
    modifies,    // X[X]LIST: masks of X (a doubled X also counts it)
  } kind = nothing;
  int head = -1;           // the option's index, for the option groups
  int min = -1, max = -1;  // operands: the limits it sets (-1: unchanged)
  bool counter = false;    // modifies: the head letter was doubled
  const char* list = nullptr;  // modifies: the list, up to next
  const char* next = nullptr;  // where the next group starts
};

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr rule_group read_rule_group(const char* optstring, const char* r) {
  rule_group g;
  char c = *r;
  if (c == ':') {
    g.next = r + 1;
  } else if ((c == '=' || c == '-' || c == '?') && is_digit(r[1])) {
    g.kind = rule_group::operands;
    if (c != '?') g.min = r[1] - '0';
    if (c != '-') g.max = r[1] - '0';
    g.next = r + 2;
  } else if (c == '-' && r[1] == '-') {
    g.kind = rule_group::dash_first;
    g.next = r + 2;
  } else if (c == '-' || c == '?') {
    // The character after it starts the next group.
    if (c == '-') g.kind = rule_group::dash_all;
    g.next = r + 1;
  } else if ((g.head = option_index(optstring, c)) >= 0) {
    bool group_ends = r[1] && (!r[2] || r[2] == ':');
    if (r[1] == ':' && r[2] == ':') {
      g.kind = rule_group::list_arg;
      g.next = r + 3;
    } else if (r[1] == '+' && group_ends) {
      g.kind = rule_group::number_arg;
      g.next = r + 2;
    } else if (r[1] == '-' && group_ends) {
      g.kind = rule_group::preset;
      g.next = r + 2;
    } else if (!r[1] || r[1] == ':') {
      g.kind = rule_group::required;
      g.next = r + 1;
    } else {
      g.kind = rule_group::modifies;
      g.counter = r[1] == c;
      g.list = r + 1 + g.counter;
      for (g.next = g.list; *g.next && *g.next != ':';) g.next++;
    }
  } else {
    g.head = -1;  // not an option letter: no effect
    for (g.next = r; *g.next && *g.next != ':';) g.next++;
  }
  return g;
}

// Whether the option letter is followed by ':' (its first place counts).
constexpr bool option_takes_argument(const char* optstring, char letter) {
  if (option_index(optstring, letter) < 0) return false;
  const char* s = optstring;
  while (*s != letter) s++;
  return s[1] == ':';
}

// What may be wrong with a rules string. Every group names option letters
// only and does something: a list or number kind goes to a letter that
// takes an argument, and a letter is named at most once in a group's list
// (the head may appear there too: "b--bc", b conflicts with itself).
enum class rules_fault : uint8_t { none, unknown_letter, repeated_letter, no_effect };

constexpr rules_fault check_rules(const char* optstring, const char* rules) {
  for (const char* r = rules; *r;) {
    rule_group g = read_rule_group(optstring, r);
    if (g.kind == rule_group::nothing && *r != ':')
      return *r == '?' ? rules_fault::no_effect : rules_fault::unknown_letter;
    if ((g.kind == rule_group::list_arg || g.kind == rule_group::number_arg) &&
        !option_takes_argument(optstring, *r))
      return rules_fault::no_effect;
    uint32_t named = 0;
    for (const char* p = g.list; g.kind == rule_group::modifies && p < g.next; p++) {
      if (*p == '?' || *p == '-') continue;
      int index = option_index(optstring, *p);
      if (index < 0) return rules_fault::unknown_letter;
      if (named & (1u << index)) return rules_fault::repeated_letter;
      named |= 1u << index;
    }
    r = g.next;
  }
  return rules_fault::none;
}

// What the destinations are, in the order the engine takes them: one per
// letter followed by ':' (in the order of the option string), then one
// counter per counting group (in the order of the rules).
enum class option_dest : uint8_t { text, list, number, counter };
struct option_layout {
  enum { max_destinations = 64 };
  option_dest kinds[max_destinations] = {};
  int count = 0;
  int arguments = 0;  // how many of them are option arguments
  bool too_many = false;
};

constexpr option_layout layout_of(const char* optstring, const char* rules) {
  option_layout layout;
  const char* s = optstring + (*optstring == '!');
  s += *s == '+' || *s == '-';
  for (; *s; s++) {
    if (*s == ':' || s[1] != ':') continue;
    // The last list or number group of the letter decides its kind.
    option_dest kind = option_dest::text;
    int index = option_index(optstring, *s);
    for (const char* r = rules; *r;) {
      rule_group g = read_rule_group(optstring, r);
      if (index >= 0 && g.head == index && g.kind == rule_group::list_arg) kind = option_dest::list;
      if (index >= 0 && g.head == index && g.kind == rule_group::number_arg) kind = option_dest::number;
      r = g.next;
    }
    if (layout.count == option_layout::max_destinations) {
      layout.too_many = true;
      return layout;
    }
    layout.kinds[layout.count++] = kind;
  }
  layout.arguments = layout.count;
  for (const char* r = rules; *r;) {
    rule_group g = read_rule_group(optstring, r);
    if (g.kind == rule_group::modifies && g.counter) {
      if (layout.count == option_layout::max_destinations) {
        layout.too_many = true;
        return layout;
      }
      layout.kinds[layout.count++] = option_dest::counter;
    }
    r = g.next;
  }
  return layout;
}

// ---- The engine. Reads option_rules; takes the destinations in the
// order of layout_of. On a violation prints the usage text and exits with
// status 1, or returns all ones when the option string begins with '!'.
uint32_t parse_opts(char** argv, const char* optstring, void* const* destinations);

// getopt, its messages under the applet's name ("ls: invalid option --
// 'x'") rather than the path the program was started under; for the
// applets whose options are read in the order given (hexdump, od).
int applet_getopt(int argc, char** argv, const char* optstring);

// ---- The typed form.

template <size_t N, size_t M>
struct option_spec {
  char letters[N];
  char rules[M];
  constexpr option_spec(const char (&l)[N], const char (&r)[M]) : letters{}, rules{} {
    for (size_t i = 0; i < N; i++) letters[i] = l[i];
    for (size_t i = 0; i < M; i++) rules[i] = r[i];
  }
  // No rules.
  constexpr explicit option_spec(const char (&l)[N])
    requires(M == 1)
      : option_spec(l, "") {}
};
template <size_t N, size_t M>
option_spec(const char (&)[N], const char (&)[M]) -> option_spec<N, M>;
template <size_t N>
option_spec(const char (&)[N]) -> option_spec<N, 1>;

// Called only when a check fails, so the compiler names the fault.
void no_such_option_letter();
void option_destination_has_the_wrong_type();
void option_destination_count_is_wrong();
void option_rule_names_an_unknown_letter();
void option_rule_names_a_letter_twice();
void option_rule_has_no_effect();

template <auto Options>
consteval bool rules_fit() {
  constexpr rules_fault fault = check_rules(Options.letters, Options.rules);
  if (fault == rules_fault::unknown_letter) option_rule_names_an_unknown_letter();
  if (fault == rules_fault::repeated_letter) option_rule_names_a_letter_twice();
  if (fault == rules_fault::no_effect) option_rule_has_no_effect();
  return true;
}

template <class T>
constexpr int dest_kind_of() {
  if constexpr (__is_same(T, char*)) return (int)option_dest::text;
  else if constexpr (__is_same(T, string_list*)) return (int)option_dest::list;
  else if constexpr (__is_same(T, int)) return (int)option_dest::number;  // or a counter
  else return -1;
}

template <auto Options, class... Dest>
consteval bool destinations_fit() {
  constexpr option_layout layout = layout_of(Options.letters, Options.rules);
  constexpr int given[] = {dest_kind_of<Dest>()..., 0};
  if (layout.too_many || layout.count != (int)sizeof...(Dest)) option_destination_count_is_wrong();
  for (int i = 0; i < layout.count; i++) {
    int want = (int)layout.kinds[i] == (int)option_dest::counter ? (int)option_dest::number : (int)layout.kinds[i];
    if (given[i] != want) option_destination_has_the_wrong_type();
  }
  return true;
}

template <auto Options>
struct option_result {
  uint32_t bits;

  template <char Letter>
  static consteval uint32_t bit() {
    int index = option_index(Options.letters, Letter);
    if (index < 0) no_such_option_letter();
    return 1u << index;
  }
  // Whether the option is in effect.
  template <char Letter>
  constexpr bool has() const { return bits & bit<Letter>(); }
  // Whether any of the options is.
  template <char... Letters>
  constexpr bool any() const { return bits & (bit<Letters>() | ...); }
  // A refused command line, for an option string beginning with '!'.
  constexpr bool failed() const { return bits == ~0u; }
};

template <auto Options, class... Dest>
option_result<Options> parse_options(char** argv, Dest*... destinations) {
  static_assert(rules_fit<Options>());
  static_assert(destinations_fit<Options, Dest...>());
  void* const list[] = {(void*)destinations..., nullptr};
  option_rules = Options.rules;
  return {parse_opts(argv, Options.letters, list)};
}

// The long options an applet takes, each rewritten in place into its
// letter before parse_options: "--name" becomes "-L" (its argument, if it
// takes one, the next word) and "--name=value" "-Lvalue". The table is
// packed: the letter, then the name, NUL-terminated ("ccheck\0sstatus\0").
// Rewriting stops at "--".
void long_to_short(char** argv, const char* table);

// The old count form of head and tail: the count of lines of a first
// argument "-N" ("N"; with plus also "+N", as it is), or null. The
// caller then parses the options after it.
char* old_count_form(char** argv, bool plus);
