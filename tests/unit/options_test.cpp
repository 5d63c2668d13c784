// The option parser: option letters, every kind of rules group, the
// dash rules, destinations and counters, and the failure paths.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include <vector>
#include "core/tessera.h"
#include "core/messages.h"
#include "core/options.h"

namespace {

// The engine with its destinations listed as arguments, in the order the
// option string and the rules give them.
template <class... Dest>
uint32_t parse_with(char** argv, const char* optstring, Dest*... dests) {
  void* const list[] = {(void*)dests..., nullptr};
  return parse_opts(argv, optstring, list);
}

// A writable, null-terminated argument vector with "optest" as argument 0.
// "optest" is no applet, so a usage failure writes nothing itself.
struct arg_vector {
  std::vector<std::string> text;
  std::vector<char*> ptr;
  explicit arg_vector(std::vector<std::string> args) : text(std::move(args)) {
    text.insert(text.begin(), "optest");
    for (std::string& s : text) ptr.push_back(s.data());
    ptr.push_back(nullptr);
  }
  // The dash rules replace arguments by new strings that the caller owns;
  // getopt only reorders the others.
  ~arg_vector() {
    for (char* p : ptr) {
      bool ours = std::any_of(text.begin(), text.end(), [p](std::string& s) { return s.data() == p; });
      if (!ours) free(p);
    }
  }
  arg_vector(const arg_vector&) = delete;
  arg_vector& operator=(const arg_vector&) = delete;
  char** argv() { return ptr.data(); }
  int operands() const { return (int)text.size() - optind; }
};

std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += " '" + a + "'";
  return s;
}

class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    applet_name = "optest";
    option_rules = nullptr;
  }
};

constexpr long usage_failure = -1;

// One call with an option string without arguments: the expected result
// word and operand count, or usage_failure.
struct rules_case {
  const char *optstring, *rules;
  std::vector<std::string> args;
  long result;
  int operands;
};

void check_rules_case(const rules_case& c) {
  SCOPED_TRACE(std::string("optstring ") + c.optstring + " rules " + c.rules + " args" + joined(c.args));
  arg_vector v(c.args);
  option_rules = c.rules;
  if (c.result == usage_failure) {
    // The parser itself prints nothing here (no applet, no getopt message).
    EXPECT_EXIT(parse_with(v.argv(), c.optstring), ::testing::ExitedWithCode(1), "^$");
    return;
  }
  EXPECT_EQ(parse_with(v.argv(), c.optstring), (uint32_t)c.result);
  EXPECT_EQ(option_bits, (uint32_t)c.result);
  EXPECT_EQ(v.operands(), c.operands);
}

TEST_F(Options, OperandCounts) {
  const rules_case cases[] = {
      {"ab", "", {}, 0, 0},
      {"ab", "", {"x", "-a", "y"}, 1, 2},  // getopt moves operands behind options
      {"ab", "=1", {"x"}, 0, 1},
      {"ab", "=1", {}, usage_failure, 0},
      {"ab", "=1", {"x", "y"}, usage_failure, 0},
      {"ab", "=0", {}, 0, 0},
      {"ab", "=0", {"x"}, usage_failure, 0},
      {"ab", "-1", {}, usage_failure, 0},
      {"ab", "-1", {"-a"}, usage_failure, 0},
      {"ab", "-1", {"x", "y", "z"}, 0, 3},
      {"ab", "?2", {"x", "y"}, 0, 2},
      {"ab", "?2", {"x", "y", "z"}, usage_failure, 0},
      {"ab", "-1:?2", {"x", "y", "z"}, usage_failure, 0},
      {"+ab", "", {"x", "-a"}, 0, 2},  // '+': options end at the first operand
      {"ab", "", {"--", "-a"}, 0, 1},
  };
  for (const rules_case& c : cases) check_rules_case(c);
}

TEST_F(Options, MaskGroups) {
  const rules_case cases[] = {
      // X followed by letters: X sets them too.
      {"abc", "abc", {"-a"}, 7, 0},
      {"abc", "abz", {"-a"}, 3, 0},  // z is no option letter
      // '-': clears.
      {"abc", "a-bc", {"-b", "-c", "-a"}, 1, 0},
      {"abc", "a-bc", {"-a", "-b"}, 3, 0},
      {"abc", "ab-c", {"-c", "-a"}, 3, 0},
      // '--': conflicts, checked against the options seen before only.
      {"abc", "a--b", {"-b", "-a"}, usage_failure, 0},
      {"abc", "a--b", {"-a", "-b"}, 3, 0},
      {"abc", "a--b:b--a", {"-a", "-b"}, usage_failure, 0},
      // A third '-' returns to clears.
      {"abc", "a--b-c", {"-c", "-a"}, 1, 0},
      {"abc", "a--b-c", {"-b", "-a"}, usage_failure, 0},
      // X-X flips its own bit on each occurrence.
      {"ab", "a-a", {"-a"}, 1, 0},
      {"ab", "a-a", {"-a", "-a"}, 0, 0},
      {"ab", "a-a", {"-aaa", "-b"}, 3, 0},
      // '?': needs. Looked at only when X (or a bit X sets) is in effect.
      {"abc", "a?b", {"-a"}, usage_failure, 0},
      {"abc", "a?b", {"-a", "-b"}, 3, 0},
      {"abc", "a?b", {"-b", "-a"}, 3, 0},
      {"abc", "a?b", {"-c"}, 4, 0},
      {"abc", "a?bc", {"-a", "-c"}, 5, 0},
      {"abc", "ac?b", {"-c"}, usage_failure, 0},
      {"abc", "ac?b", {"-c", "-b"}, 6, 0},
      // X-: set from the start, giving -X always fails.
      {"ab", "a-", {}, 1, 0},
      {"ab", "a-", {"-b"}, 3, 0},
      {"ab", "a-", {"-a"}, usage_failure, 0},
      // Lone letters: at least one of them is required.
      {"abc", "a:b", {"-c"}, usage_failure, 0},
      {"abc", "a:b", {}, usage_failure, 0},
      {"abc", "a:b", {"-b"}, 2, 0},
      {"abc", "a:b", {"-a", "-b"}, 3, 0},
      // A group whose head is no option letter has no effect.
      {"ab", "zab:z-:z", {"-a"}, 1, 0},
      // "?x": the '?' does nothing and x starts the next group.
      {"ab", "?a", {"-b"}, usage_failure, 0},
      {"ab", "?a", {"-a"}, 1, 0},
  };
  for (const rules_case& c : cases) check_rules_case(c);
  // Unknown letters and missing arguments fail after getopt's message.
  arg_vector unknown({"-z"});
  EXPECT_EXIT(parse_with(unknown.argv(), "ab"), ::testing::ExitedWithCode(1), "invalid option");
  arg_vector missing({"-a"});
  EXPECT_EXIT(parse_with(missing.argv(), "a:", (char**)nullptr), ::testing::ExitedWithCode(1),
              "requires an argument");
}

TEST_F(Options, DashRules) {
  const rules_case cases[] = {
      // "--": argument 1 only.
      {"abc", "--", {"ab", "c"}, 3, 1},
      {"abc", "--", {"-b", "a"}, 2, 1},
      {"abc", "--", {"", "a"}, 0, 2},
      {"abc", "--", {}, 0, 0},
      // "-" (also directly before the next group): every argument.
      {"abc", "-", {"a", "-b", "", "c"}, 7, 1},
      {"abc", "-a", {"c"}, usage_failure, 0},  // "-a": the dash rule, then a lone a
      {"abc", "-a", {"ca"}, 5, 0},
      {"abc", "-:=1", {"a", "b"}, usage_failure, 0},
  };
  for (const rules_case& c : cases) check_rules_case(c);

  // Rewritten arguments are new strings; the others keep their pointers.
  arg_vector v({"ab", "", "-c"});
  char* empty = v.ptr[2];
  char* dashed = v.ptr[3];
  option_rules = "-";
  EXPECT_EQ(parse_with(v.argv(), "+abc"), 3u);  // '+': no reordering, stops at ""
  EXPECT_STREQ(v.ptr[1], "-ab");
  EXPECT_EQ(v.ptr[2], empty);
  EXPECT_EQ(v.ptr[3], dashed);
  EXPECT_EQ(optind, 2);
}

TEST_F(Options, ArgumentsListsAndCounters) {
  char* plain = nullptr;
  string_list* list = nullptr;
  int number = -7, verbose = 0;
  arg_vector v({"-p", "one", "-l", "x", "-vv", "-n", "12", "-l", "y", "-p", "two", "-v", "-ln",
                "-n0", "op"});
  option_rules = "l:::n+:vv";
  uint32_t r = parse_with(v.argv(), "p:l:n:v", &plain, &list, &number, &verbose);
  EXPECT_EQ(r, 15u);
  EXPECT_STREQ(plain, "two");  // the last one wins, the string is not copied
  EXPECT_EQ(plain, v.text[11].data());
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(string_list_pop(&list), "x");
  EXPECT_STREQ(string_list_pop(&list), "y");
  EXPECT_STREQ(string_list_pop(&list), "n");
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(verbose, 3);
  EXPECT_EQ(v.operands(), 1);

  // Options not given leave their destinations alone.
  plain = (char*)"default";
  number = 5;
  arg_vector none({"op"});
  EXPECT_EQ(parse_with(none.argv(), "p:l:n:v", &plain, &list, &number, &verbose), 0u);
  EXPECT_STREQ(plain, "default");
  EXPECT_EQ(number, 5);
  EXPECT_EQ(verbose, 3);
}

TEST_F(Options, CountingGroupWithList) {
  // "vvq": -v is counted and also sets q; counters come in rules order.
  int v_count = 0, q_count = 0;
  arg_vector v({"-vv"});
  option_rules = "qq:vvq";
  EXPECT_EQ(parse_with(v.argv(), "vq", &q_count, &v_count), 3u);
  EXPECT_EQ(v_count, 2);
  EXPECT_EQ(q_count, 0);
}

TEST_F(Options, OptionalArgument) {
  char* arg = (char*)"unset";
  arg_vector bare({"-a", "x"});
  EXPECT_EQ(parse_with(bare.argv(), "a::b", &arg), 1u);
  EXPECT_STREQ(arg, "unset");
  EXPECT_EQ(bare.operands(), 1);
  arg_vector attached({"-ax", "-b"});
  EXPECT_EQ(parse_with(attached.argv(), "a::b", &arg), 3u);
  EXPECT_STREQ(arg, "x");
}

TEST_F(Options, BadNumberDiesWithNumberMessage) {
  int n = 0;
  option_rules = "n+";
  arg_vector bad({"-n", "x"});
  EXPECT_EXIT(parse_with(bad.argv(), "n:", &n), ::testing::ExitedWithCode(1),
              "^optest: invalid number 'x'\n$");
  arg_vector big({"-n2147483648"});
  EXPECT_EXIT(parse_with(big.argv(), "n:", &n), ::testing::ExitedWithCode(1),
              "^optest: number 2147483648 is not in 0\\.\\.2147483647 range\n$");
  arg_vector negative({"-n", "-1"});
  EXPECT_EXIT(parse_with(negative.argv(), "n:", &n), ::testing::ExitedWithCode(1),
              "invalid number '-1'");
  // With '!' a bad number still ends the process.
  EXPECT_EXIT(parse_with(bad.argv(), "!n:", &n), ::testing::ExitedWithCode(1), "invalid number 'x'");
}

TEST_F(Options, SoftFailureReturnsAllOnes) {
  option_bits = 0x55;
  arg_vector conflict({"-abc", "x"});
  option_rules = "b--a";
  EXPECT_EQ(parse_with(conflict.argv(), "!abc"), ~0u);
  EXPECT_EQ(option_bits, 0x55u);
  // Stopped in the middle of a cluster: the next call starts afresh.
  option_rules = nullptr;
  arg_vector next({"-b", "y"});
  EXPECT_EQ(parse_with(next.argv(), "ab"), 2u);
  EXPECT_EQ(next.operands(), 1);

  option_rules = "=1";
  arg_vector operands({"x", "y"});
  EXPECT_EQ(parse_with(operands.argv(), "!ab"), ~0u);
  // Only getopt's own message is printed.
  option_rules = nullptr;
  arg_vector unknown({"-z"});
  EXPECT_EXIT(exit(parse_with(unknown.argv(), "!ab") == ~0u ? 3 : 4), ::testing::ExitedWithCode(3),
              "^optest: invalid option -- '?z'?\n$");
}

TEST_F(Options, ThirtyTwoLetters) {
  const char* optstring = "abcdefghijklmnopqrstuvwxyzABCDEFG";  // 33 letters
  arg_vector last({"-F", "-a"});
  EXPECT_EQ(parse_with(last.argv(), optstring), 0x80000001u);
  arg_vector beyond({"-G"});
  EXPECT_EXIT(parse_with(beyond.argv(), optstring), ::testing::ExitedWithCode(1), "^$");
}

TEST_F(Options, PingExample) {
  const char* optstring = "qvc:s:w:W:I:46";
  const char* rules = "=1:q--v:v--q:c+:w+:W+";
  int count = 0, deadline = 0, timeout = 0;
  char *size = nullptr, *iface = nullptr;
  option_rules = rules;
  arg_vector v({"-c", "3", "-q", "host"});
  EXPECT_EQ(parse_with(v.argv(), optstring, &count, &size, &deadline, &timeout, &iface), 5u);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(optind, 4);
  arg_vector all({"-4", "-w", "10", "-W5", "-s", "56", "-I", "eth0", "host"});
  EXPECT_EQ(parse_with(all.argv(), optstring, &count, &size, &deadline, &timeout, &iface),
            128u | 16 | 32 | 8 | 64);
  EXPECT_EQ(deadline, 10);
  EXPECT_EQ(timeout, 5);
  EXPECT_STREQ(size, "56");
  EXPECT_STREQ(iface, "eth0");

  const std::vector<std::string> failing[] = {
      {"-q", "-v", "host"}, {"-v", "-q", "host"}, {"host1", "host2"}, {}};
  for (const std::vector<std::string>& args : failing) {
    SCOPED_TRACE(joined(args));
    arg_vector f(args);
    EXPECT_EXIT(parse_with(f.argv(), optstring, &count, &size, &deadline, &timeout, &iface),
                ::testing::ExitedWithCode(1), "^$");
  }
  arg_vector bad({"-c", "x", "host"});
  EXPECT_EXIT(parse_with(bad.argv(), optstring, &count, &size, &deadline, &timeout, &iface),
              ::testing::ExitedWithCode(1), "^optest: invalid number 'x'\n$");
}

TEST_F(Options, TarExample) {
  const char* optstring = "txC:f:Opvk";
  const char* rules = "--:tt:vv:?:X::T::t:x:t--x:x--t";
  char *dir = nullptr, *file = nullptr;
  int t_count = 0, v_count = 0;
  option_rules = rules;
  arg_vector v({"xvf", "archive"});
  EXPECT_EQ(parse_with(v.argv(), optstring, &dir, &file, &t_count, &v_count), 2u | 64 | 8);
  EXPECT_STREQ(file, "archive");
  EXPECT_EQ(v_count, 1);
  EXPECT_EQ(t_count, 0);
  EXPECT_EQ(v.operands(), 0);

  arg_vector list({"-tvv", "-C", "/tmp", "name"});
  EXPECT_EQ(parse_with(list.argv(), optstring, &dir, &file, &t_count, &v_count), 1u | 64 | 4);
  EXPECT_EQ(t_count, 1);
  EXPECT_EQ(v_count, 3);
  EXPECT_STREQ(dir, "/tmp");
  EXPECT_EQ(list.operands(), 1);

  // Neither of the required -t and -x, or both (they exclude each other).
  const std::vector<std::string> failing[] = {{"-f", "a"}, {"-tx"}, {"xt"}, {"-X"}};
  for (const std::vector<std::string>& args : failing) {
    SCOPED_TRACE(joined(args));
    arg_vector f(args);
    EXPECT_EXIT(parse_with(f.argv(), optstring, &dir, &file, &t_count, &v_count),
                ::testing::ExitedWithCode(1), "");
  }
  // Without the exclusion groups both lone letters together pass.
  option_rules = "t:x";
  arg_vector both({"-tx"});
  EXPECT_EQ(parse_with(both.argv(), optstring, &dir, &file), 3u);
}

}  // namespace
