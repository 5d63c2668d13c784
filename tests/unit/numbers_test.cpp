// Strict and checked number parsers, signal names, packed string tables and
// path pieces. Results must be the same with a 32-bit and a 64-bit long.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <functional>
#include <string>
#include "core/tessera.h"
#include "core/messages.h"

namespace {

// Runs the number parsers, size formatter, signal names, string tables and path helpers through
// tables of input and expected result. The strict parsers report through value, errno and end
// pointer, which check_strict compares together. The checked parsers return a number or end the
// process with a message, so their failures run as death tests. Values at the 32-bit and 64-bit
// limits show where a narrower type would lose digits.
constexpr int no_end = -1;  // the end pointer is not looked at

// One call of a strict parser, T being its result type. The value is compared on failure too,
// since callers may see either a limit or -1 there.
template <class T>
struct strict_case {
  const char* text;
  int base;
  T value;
  int err;
  int end;  // offset of the end pointer, or no_end
};

template <class T>
void check_strict(T (*parse)(const char*, char**, int), const strict_case<T>& c) {
  SCOPED_TRACE(std::string("text '") + c.text + "'");
  char* end = nullptr;
  // A value that no row expects: a row with err 0 passes just when the parser itself clears errno.
  errno = EBADF;
  EXPECT_EQ(parse(c.text, &end, c.base), c.value);
  EXPECT_EQ(errno, c.err);
  if (c.end != no_end) {
    // Compares addresses, not text, so the pointer must lie in the very string that was passed.
    EXPECT_EQ(end, c.text + c.end);
  }
}

// What follows the digits decides the outcome. After "12", a comma keeps the value with EINVAL and
// the end at offset 2, but a letter gives the maximum with ERANGE. Overflow wins over a separator,
// as "4294967296,1" shows.
TEST(NumberStrict, Unsigned32) {
  const strict_case<uint32_t> cases[] = {
      {"12", 10, 12, 0, 2},
      {"12,34", 10, 12, EINVAL, 2},
      {"1.5", 10, 1, EINVAL, 1},
      {"12x", 10, UINT32_MAX, ERANGE, no_end},
      {"-1", 10, UINT32_MAX, ERANGE, no_end},
      {"", 10, UINT32_MAX, ERANGE, no_end},
      {" 1", 10, UINT32_MAX, ERANGE, no_end},
      {"+1", 10, UINT32_MAX, ERANGE, no_end},
      {"4294967295", 10, UINT32_MAX, 0, 10},
      {"4294967296", 10, UINT32_MAX, ERANGE, no_end},
      {"4294967296,1", 10, UINT32_MAX, ERANGE, no_end},
      {"99999999999999999999", 10, UINT32_MAX, ERANGE, no_end},
      {"ff", 16, 255, 0, 2},
  };
  for (const auto& c : cases) check_strict(strict_strtoul, c);
  // Callers that do not need the end pointer may pass null.
  EXPECT_EQ(strict_strtoul("7", nullptr, 10), 7u);
}

// A whole number out of range gives the nearer limit, so "-2147483649" gives INT32_MIN. Malformed
// text gives -1, and so does overflow with something after it, as in "2147483648,".
TEST(NumberStrict, Signed32) {
  const strict_case<int32_t> cases[] = {
      {"-5", 10, -5, 0, 2},
      {"2147483647", 10, INT32_MAX, 0, 10},
      {"-2147483648", 10, INT32_MIN, 0, 11},
      {"2147483648", 10, INT32_MAX, ERANGE, no_end},
      {"-2147483649", 10, INT32_MIN, ERANGE, no_end},
      {"2147483648,", 10, -1, ERANGE, no_end},
      {"-12,3", 10, -12, EINVAL, 3},
      {"12a", 10, -1, ERANGE, no_end},
      {"-", 10, -1, ERANGE, no_end},
      {"--1", 10, -1, ERANGE, no_end},
      {"+1", 10, -1, ERANGE, no_end},
  };
  for (const auto& c : cases) check_strict(strict_strtol, c);
}

TEST(NumberStrict, SixtyFourBits) {
  const strict_case<uint64_t> unsigned_cases[] = {
      {"18446744073709551615", 10, UINT64_MAX, 0, 20},
      {"18446744073709551616", 10, UINT64_MAX, ERANGE, no_end},
      {"4294967296", 10, 4294967296ull, 0, 10},
      {"-1", 10, UINT64_MAX, ERANGE, no_end},
      {"5,", 10, 5, EINVAL, 1},
      {"5z", 10, UINT64_MAX, ERANGE, no_end},
  };
  for (const auto& c : unsigned_cases) check_strict(strict_strtoull, c);
  // A space is accepted as a separator after the digits, with EINVAL, but not before them.
  const strict_case<int64_t> signed_cases[] = {
      {"-9223372036854775808", 10, INT64_MIN, 0, 20},
      {"9223372036854775808", 10, INT64_MAX, ERANGE, no_end},
      {"-4294967296", 10, -4294967296ll, 0, 11},
      {"7 ", 10, 7, EINVAL, 1},
      {" 7", 10, -1, ERANGE, no_end},
  };
  for (const auto& c : signed_cases) check_strict(strict_strtoll, c);
}

// The C library leaves the end pointer unset for a base it refuses: the
// conversion counts as stopped at the first character.
TEST(NumberStrict, InvalidBase) {
  // Valid bases are 0 and 2 to 36; these lie just outside or below zero. Offset 0 expects the end
  // pointer at the start of the text.
  for (int base : {1, 37, -62}) {
    SCOPED_TRACE("base " + std::to_string(base));
    check_strict(strict_strtoul, strict_case<uint32_t>{"12", base, UINT32_MAX, ERANGE, 0});
    check_strict(strict_strtol, strict_case<int32_t>{"-12", base, -1, ERANGE, 0});
    check_strict(strict_strtoull, strict_case<uint64_t>{"12", base, UINT64_MAX, ERANGE, 0});
    check_strict(strict_strtoll, strict_case<int64_t>{"12", base, -1, ERANGE, 0});
  }
}

// An empty suffix with multiplier 0 ends a table. An empty suffix with another multiplier is the
// unit of a bare number, so with millis "5" gives 5000 and "5ms" gives 5.
const suffix_multiplier kilo[] = {{"k", 1024}, {"", 0}};
// A bare number counts in seconds, "ms" in milliseconds.
const suffix_multiplier millis[] = {{"ms", 1}, {"", 1000}, {"", 0}};

TEST(NumberChecked, Accepted) {
  struct row {
    const char* what;
    // 64 bits hold both 4294967295 and -2147483648, so signed and unsigned parsers share one
    // column without wrapping.
    std::function<int64_t()> parse;
    int64_t want;
  };
  // 4194303k is the largest multiple of 1024 that fits: 4194303 * 1024 = 4294966272. One more k is
  // 4294967296, which the rejected rows cover.
  const row rows[] = {
      {"u32 0", [] { return number_u32("0"); }, 0},
      {"u32 max", [] { return number_u32("4294967295"); }, 4294967295ll},
      {"sfx 4k", [] { return number_u32_sfx("4k", kilo); }, 4096},
      {"sfx 4", [] { return number_u32_sfx("4", kilo); }, 4},
      {"sfx 4194303k", [] { return number_u32_sfx("4194303k", kilo); }, 4294966272ll},
      {"default unit", [] { return number_u32_sfx("5", millis); }, 5000},
      {"ms", [] { return number_u32_sfx("5ms", millis); }, 5},
      {"hex", [] { return number_u32_in_range("ff", 16, 0, 255, nullptr); }, 255},
      {"octal", [] { return number_u32_base("777", 8); }, 511},
      {"dec range", [] { return number_u32_dec_range("10", 1, 10); }, 10},
      {"dec range sfx", [] { return number_u32_dec_range_sfx("2k", 1, 4096, kilo); }, 2048},
      {"s32 -5", [] { return number_s32_dec("-5", -20, 19); }, -5},
      {"s32 +12", [] { return number_s32_dec("+12", -20, 19); }, 12},
      {"s32 min", [] { return number_s32_dec("-2147483648", INT32_MIN, INT32_MAX); }, INT32_MIN},
      {"s32 max", [] { return number_s32_dec("2147483647", INT32_MIN, INT32_MAX); }, INT32_MAX},
      {"s32 sfx", [] { return number_s32_in_range("-2k", 10, -4096, 0, kilo); }, -2048},
      {"nonneg max", [] { return number_nonneg_int("2147483647"); }, INT32_MAX},
      {"u16 max", [] { return number_u16("65535"); }, 65535},
  };
  for (const row& r : rows) EXPECT_EQ(r.parse(), r.want) << r.what;
  // On success the checked parsers leave errno as they found it, unlike the strict ones, which set
  // it to 0.
  errno = EBADF;
  number_u32("5");
  EXPECT_EQ(errno, EBADF);
}

TEST(NumberChecked, RejectedWithMessage) {
  // The name starts each error message, so the pattern below expects "num: ".
  applet_name = "num";
  struct row {
    // No result is kept, since each of these calls should end the process before returning.
    std::function<void()> parse;
    const char* message;  // a regular expression
  };
  const row rows[] = {
      {[] { number_u32("12abc"); }, "invalid number '12abc'"},
      {[] { number_u32(""); }, "invalid number ''"},
      {[] { number_u32(" 12"); }, "invalid number ' 12'"},
      {[] { number_u32("+12"); }, "invalid number '\\+12'"},
      {[] { number_u32("-1"); }, "invalid number '-1'"},
      {[] { number_u32("1.5"); }, "invalid number '1\\.5'"},
      {[] { number_u32("99999999999999999999"); }, "invalid number '99999999999999999999'"},
      {[] { number_u32("4294967296"); }, "number 4294967296 is not in 0\\.\\.4294967295 range"},
      {[] { number_u32_sfx("4 k", kilo); }, "invalid number '4 k'"},
      {[] { number_u32_sfx("4m", kilo); }, "invalid number '4m'"},
      {[] { number_u32_sfx("4194304k", kilo); }, "number 4194304k is not in 0\\.\\.4294967295 range"},
      {[] { number_nonneg_int("2147483648"); }, "number 2147483648 is not in 0\\.\\.2147483647 range"},
      {[] { number_s32_dec("-21", -20, 19); }, "number -21 is not in -20\\.\\.19 range"},
      {[] { number_s32_dec("20", -20, 19); }, "number 20 is not in -20\\.\\.19 range"},
      // The magnitude is checked first, and its messages show only the digits.
      {[] { number_s32_dec("-2147483649", INT32_MIN, INT32_MAX); },
       "number 2147483649 is not in 0\\.\\.2147483648 range"},
      {[] { number_s32_dec("2147483648", INT32_MIN, INT32_MAX); },
       "number 2147483648 is not in 0\\.\\.2147483647 range"},
      {[] { number_s32_dec("-x", -5, 5); }, "invalid number 'x'"},
      {[] { number_s32_dec("--1", -5, 5); }, "invalid number '-1'"},
      {[] { number_u16("65536"); }, "number 65536 is not in 0\\.\\.65535 range"},
      {[] { number_u32_dec_range("0", 1, 10); }, "number 0 is not in 1\\.\\.10 range"},
  };
  // Each call runs in a child process, so its exit with status 1 does not end the test program.
  // The pattern is anchored at both ends: extra output before or after the message fails the row.
  for (const row& r : rows)
    EXPECT_EXIT(r.parse(), ::testing::ExitedWithCode(1), std::string("^num: ") + r.message + "\n$");
}

// The human form of sizes: rounded up, one decimal below ten units, the
// next unit at 1024, up to the largest 64-bit count.
TEST(HumanSize, Forms) {
  // Rounding up can change the form or the unit. 1025 bytes are just over 1.0K and show as 1.1K;
  // 10239 are 9.999K, which becomes 10K without a decimal; 1048575 are 1023.999K, which reaches
  // 1024 and becomes 1.0M.
  const struct {
    uint64_t bytes;
    const char* shown;
  } cases[] = {
      {0, "0"},          {1023, "1023"},        {1024, "1.0K"},  {1025, "1.1K"},      {1536, "1.5K"},
      {10239, "10K"},    {10240, "10K"},        {10241, "11K"},  {1048575, "1.0M"},   {1048576, "1.0M"},
      {1048577, "1.1M"}, {5368709120, "5.0G"},  {(uint64_t)1 << 60, "1.0E"},
      {UINT64_MAX, "16E"},
  };
  for (const auto& c : cases) {
    text_buffer<16> t;
    add_human_size(t, c.bytes);
    EXPECT_STREQ(t.c_str(), c.shown) << c.bytes;
  }
}

TEST(SignalNames, FromName) {
  struct row {
    const char* name;
    int number;
  };
  // Case is ignored and one "SIG" prefix may be left out, but not doubled. Decimal text works as
  // well, provided nothing follows the digits. 0 is a valid result, the "exit" entry, so failure
  // is -1.
  const row rows[] = {{"SigKill", 9}, {"64", 64},  {"FOO", -1},     {"0", 0},        {"exit", 0},
                      {"sigterm", 15}, {"HUP", 1}, {"sys", 31},     {"SIGSTKFLT", 16}, {"SIG", -1},
                      {"", -1},        {"9x", -1}, {"SIGSIGHUP", -1}};
  for (const row& r : rows) EXPECT_EQ(signal_number_from_name(r.name), r.number) << r.name;
  EXPECT_STREQ(signal_name_of(9), "KILL");
  EXPECT_STREQ(signal_name_of(0), "EXIT");
  // A number without a name comes back as its decimal text, negative ones included.
  EXPECT_STREQ(signal_name_of(40), "40");
  EXPECT_STREQ(signal_name_of(-1), "-1");
}

// The names follow the C library's numbers, which differ between
// architectures (SIGUSR1 is 16 on MIPS), both ways.
TEST(SignalNames, FollowTheSystemNumbers) {
  struct row {
    const char* name;
    int number;
  };
  // On Linux SIGPOLL and SIGIO are one number, so the way back has to choose "POLL".
  const row rows[] = {{"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"CHLD", SIGCHLD}, {"CONT", SIGCONT},
                      {"STOP", SIGSTOP}, {"TSTP", SIGTSTP}, {"URG", SIGURG},   {"POLL", SIGPOLL},
                      {"PWR", SIGPWR},   {"SYS", SIGSYS},   {"WINCH", SIGWINCH}, {"BUS", SIGBUS}};
  for (const row& r : rows) {
    EXPECT_EQ(signal_number_from_name(r.name), r.number) << r.name;
    EXPECT_STREQ(signal_name_of(r.number), r.name);
  }
}

TEST(PackedTables, Lookups) {
  // Each string ends with a NUL, and the one the compiler adds to the literal forms the empty
  // string that closes the table.
  const char table[] = "netmask\0inet\0";
  EXPECT_EQ(index_of_prefix(table, "in"), 1);
  EXPECT_EQ(index_of_prefix(table, "net"), 0);
  EXPECT_EQ(index_of_prefix(table, "inet"), 1);
  EXPECT_EQ(index_of_prefix(table, "inetx"), -1);
  // The empty text is a prefix of every entry but must not select one.
  EXPECT_EQ(index_of_prefix(table, ""), -1);
  EXPECT_EQ(index_in_strings(table, "inet"), 1);
  EXPECT_EQ(index_in_strings(table, "in"), -1);
  EXPECT_STREQ(nth_string(table, 1), "inet");
}

TEST(PathPieces, LastComponent) {
  struct row {
    const char *path, *last, *stripped;
  };
  // The plain form returns what follows the last slash, so "a/b/" gives an empty text; the
  // stripping form drops trailing slashes first and gives "b". A path of slashes alone strips to
  // "/", never to nothing.
  const row rows[] = {{"/", "/", "/"},       {"a/b/", "", "b"}, {"a", "a", "a"},
                      {"/usr/bin", "bin", "bin"}, {"a//", "", "a"},  {"//", "", "/"}};
  for (const row& r : rows) {
    EXPECT_STREQ(path_last_component(r.path), r.last) << r.path;
    // The stripping form gets a writable copy, which stays alive until its result has been
    // compared.
    std::string copy = r.path;
    EXPECT_STREQ(path_last_component_strip(copy.data()), r.stripped) << r.path;
  }
}

}  // namespace
