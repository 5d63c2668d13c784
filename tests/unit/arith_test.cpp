// Arithmetic expansion: a table of expressions with their values or
// faults, and a differential run against dash on generated expressions.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>
#include <map>
#include <random>
#include <string>
#include "shell/arith.h"
#include "tests/unit/arith_generator.h"

namespace {

// A variable table for the evaluator: names to values, some read-only.
struct table {
  // Values are text, as in a shell, so the evaluator must parse what it looks up: "0x1f" counts as
  // 31, and "1+" is a fault when read.
  std::map<std::string, std::string> values;
  std::string read_only = "ro";

  table() {
    values = {{"x", "3"},         {"neg", "-7"}, {"big", "9223372036854775807"},
              {"small", "-9223372036854775808"}, {"hex", "0x1f"}, {"oct", "017"},
              {"blank", " 7 "},   {"empty", ""}, {"bad", "1+"},    {"ro", "1"}};
  }
  // t is the table that eval passes as this. Null means unset, which differs from an empty value.
  // The pointer leads into the map's own string, so it holds only until that variable is changed.
  static const char* lookup(void* t, view name) {
    auto& self = *(table*)t;
    auto it = self.values.find(std::string(name.ptr, name.len));
    return it == self.values.end() ? nullptr : it->second.c_str();
  }
  // Returning false is how a read-only name becomes a fault. Anything else is stored as decimal
  // text, whatever form the old value had.
  static bool assign(void* t, view name, int64_t value) {
    auto& self = *(table*)t;
    std::string key(name.ptr, name.len);
    if (key == self.read_only) return false;
    self.values[key] = std::to_string(value);
    return true;
  }
  arith_result eval(const std::string& text) {
    arith_vars vars{lookup, assign, this};
    return arith_evaluate(view(text.data(), text.size()), vars);
  }
};

struct value_case {
  const char* expression;
  int64_t value;
};

TEST(Arith, Values) {
  // In "6 & 3 ^ 1 | 8" the operators bind in the order &, ^, |: 2, then 3, then 11. There is no
  // increment, so "x+++1" is x plus +(+1), or 4. The constant 9223372036854775808 is held at
  // INT64_MAX before the minus applies, which gives -INT64_MAX; the variable small is parsed
  // together with its sign and does reach INT64_MIN.
  const value_case cases[] = {
      {"", 0}, {"  ", 0}, {"42", 42}, {"010", 8}, {"0x1F", 31}, {"0X1f", 31}, {"0", 0},
      {"1 + 2 * 3", 7}, {"(1 + 2) * 3", 9}, {"7 / 2", 3}, {"-7 / 2", -3}, {"-8 % 3", -2},
      {"8 % -3", 2}, {"2 - 3 - 4", -5}, {"1 << 4 >> 2", 4}, {"-1 >> 1", -1},
      {"5 > 3 == 1", 1}, {"3 <= 3", 1}, {"3 != 3", 0}, {"6 & 3 ^ 1 | 8", 11},
      {"!5", 0}, {"!0", 1}, {"~0", -1}, {"- -x", 3}, {"--x", 3}, {"+x", 3}, {"x+++1", 4},
      {"x", 3}, {"neg", -7}, {"hex + oct", 46}, {"blank", 7}, {"empty", 0}, {"unset + 1", 1},
      {"1 && 2", 1}, {"0 || 0", 0}, {"0 && 1/0", 0}, {"1 || 1/0", 1}, {"0 && bad", 0},
      {"1 ? 2 : 1/0", 2}, {"0 ? 1/0 : 3", 3}, {"1 ? 2 ? 3 : 4 : 5", 3}, {"0 ? 1 : 0 ? 2 : 9", 9},
      // Constants beyond 64 bits are held at the limit; sums wrap.
      {"9223372036854775808", INT64_MAX}, {"-9223372036854775808", -INT64_MAX},
      {"big + 1", INT64_MIN}, {"small - 1", INT64_MAX}, {"small * -1", INT64_MIN},
      {"-small", INT64_MIN}, {"1 << 63", INT64_MIN}, {"small >> 63", -1},
  };
  for (auto& c : cases) {
    table t;
    arith_result r = t.eval(c.expression);
    EXPECT_TRUE(r.ok()) << c.expression << ": " << r.message();
    EXPECT_EQ(r.value, c.value) << c.expression;
  }
}

TEST(Arith, Assignments) {
  table t;
  EXPECT_EQ(t.eval("y = x * 2").value, 6);
  EXPECT_EQ(t.values["y"], "6");
  // Assignment groups from the right: b gets 4 first, and a takes the value of that.
  EXPECT_EQ(t.eval("a = b = 4").value, 4);
  EXPECT_EQ(t.values["a"], "4");
  EXPECT_EQ(t.values["b"], "4");
  // The rows share one table, so their order matters. x starts at 3 and each row works on the
  // result before it: 3+2=5, 5-1=4, 4*3=12, 12/5=2, 2%2=0, 0|6=6, 6&3=2, 2^7=5, 5<<2=20, 20>>1=10.
  const value_case compound[] = {{"x += 2", 5},  {"x -= 1", 4}, {"x *= 3", 12}, {"x /= 5", 2},
                                 {"x %= 2", 0},  {"x |= 6", 6}, {"x &= 3", 2},  {"x ^= 7", 5},
                                 {"x <<= 2", 20}, {"x >>= 1", 10}};
  for (auto& c : compound) {
    EXPECT_EQ(t.eval(c.expression).value, c.value) << c.expression;
    EXPECT_EQ(t.values["x"], std::to_string(c.value)) << c.expression;
  }
  // Skipped parts assign nothing.
  t.eval("0 && (z = 1)");
  t.eval("1 || (z = 1)");
  t.eval("1 ? 2 : (z = 1)");
  EXPECT_EQ(t.values.count("z"), 0u);
  // The middle part of a conditional takes a bare assignment. The last part does not: "0?1:x=5" is
  // among the faults below.
  EXPECT_EQ(t.eval("1 ? z = 7 : 2").value, 7);
  EXPECT_EQ(t.values["z"], "7");
}

struct fault_case {
  const char* expression;
  arith_fault fault;
  const char* where;  // the text the fault names, or null
};

TEST(Arith, Faults) {
  using f = arith_fault;
  // The fault says what was wanted where reading stopped. "08" is the octal 0 with an 8 left over,
  // so the end was expected; in "2**3" the second star stands where an operand should be. small /
  // -1 would be 2 to the power 63, one more than INT64_MAX.
  const fault_case cases[] = {
      {"1+", f::expecting_primary, nullptr},   {"+", f::expecting_primary, nullptr},
      {"*2", f::expecting_primary, nullptr},   {"x=", f::expecting_primary, nullptr},
      {"2**3", f::expecting_primary, nullptr}, {"'1'", f::expecting_primary, nullptr},
      {"1 2", f::expecting_end, nullptr},      {"08", f::expecting_end, nullptr},
      {"0x", f::expecting_end, nullptr},       {"1e3", f::expecting_end, nullptr},
      {"3=4", f::expecting_end, nullptr},      {"(x)=2", f::expecting_end, nullptr},
      {"1,2", f::expecting_end, nullptr},      {"(1", f::expecting_paren, nullptr},
      {"((1)", f::expecting_paren, nullptr},   {"1 ? 2", f::expecting_colon, nullptr},
      {"0?1:x=5", f::expecting_end, nullptr},  {"1/0", f::division_by_zero, nullptr},
      {"1%0", f::division_by_zero, nullptr},   {"x /= 0", f::division_by_zero, nullptr},
      {"small / -1", f::division_overflow, nullptr},
      {"small % -1", f::division_overflow, nullptr}, {"1 << 64", f::shift_range, nullptr},
      {"1 >> -1", f::shift_range, nullptr},    {"bad", f::bad_number, "1+"},
      {"x = bad", f::bad_number, "1+"},        {"bad += 1", f::bad_number, "1+"},
      {"ro = 2", f::read_only, "ro"},          {"ro += 2", f::read_only, "ro"},
  };
  for (auto& c : cases) {
    table t;
    std::string expression = c.expression;  // where may point into it
    arith_result r = t.eval(expression);
    EXPECT_EQ(r.fault, c.fault) << c.expression << ": " << r.message();
    if (c.where) {
      EXPECT_EQ(std::string(r.where.ptr, r.where.len), c.where) << c.expression;
    }
    EXPECT_STRNE(r.message(), "") << c.expression;
  }
  // A failed assignment leaves the variable as it was.
  table t;
  t.eval("x = 1/0");
  EXPECT_EQ(t.values["x"], "3");
}

TEST(Arith, DeepNestingIsAFault) {
  table t;
  // Each unit nests by a different route: parentheses, the unary operators, assignment and the
  // conditional. All of them must count towards the limit, so that long input ends in a fault and
  // does not exhaust the stack.
  for (const char* unit : {"(", "-", "!", "x=", "1?"}) {
    std::string deep;
    for (int i = 0; i < 10000; i++) deep += unit;
    deep += "1";
    EXPECT_EQ(t.eval(deep).fault, arith_fault::too_deep) << unit;
  }
  // Within the limit, nesting works.
  std::string nested(200, '(');
  nested += "7" + std::string(200, ')');
  EXPECT_EQ(t.eval(nested).value, 7);
}

TEST(Arith, Numbers) {
  // This reads a plain number, not an expression. Blanks may surround it, but none may follow the
  // sign, and empty text is refused although an empty expression is 0. The sign belongs to the
  // number, so a value too low is held at INT64_MIN.
  const struct {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"12", true, 12},  {" -5 ", true, -5}, {"+5", true, 5},  {"0x10", true, 16},
      {"010", true, 8},  {"- 5", false, 0},  {"5a", false, 0}, {"08", false, 0},
      {"0x", false, 0},  {"", false, 0},     {"-", false, 0},  {"1 2", false, 0},
      {"99999999999999999999", true, INT64_MAX}, {"-99999999999999999999", true, INT64_MIN},
  };
  for (auto& c : cases) {
    int64_t v = -1;
    EXPECT_EQ(arith_number(view(c.text), v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(Arith, SameAsDash) {
  if (access("/bin/dash", X_OK) != 0) GTEST_SKIP() << "dash is not installed";
  // The generator's seed is fixed, so a mismatch shows up again on the next run.
  arith_generator g;
  std::vector<std::string> expressions;
  for (int i = 0; i < 400; i++) expressions.push_back(g.expression(4));

  // Each expression in a subshell of one dash run, so a fault (or the
  // signal of a division overflow) ends only its own line.
  std::string script = arith_generator_variables();
  // Lines are matched to expressions by position, so each one must print exactly one line: its
  // value, or "fault" when the subshell fails.
  for (auto& e : expressions) script += "(echo $((" + e + "))) 2>/dev/null || echo fault\n";
  char path[] = "/tmp/arith_test_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, script.data(), script.size()), (ssize_t)script.size());
  close(fd);
  FILE* p = popen(("/bin/dash " + std::string(path)).c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[128];
  size_t compared = 0;
  for (auto& e : expressions) {
    if (!fgets(line, sizeof line, p)) break;
    std::string theirs(line);
    theirs.pop_back();
    // A new table each time matches the subshells, whose assignments are lost when they end: x is
    // 3 again for every expression.
    table t;
    t.values.erase("ro");
    arith_result r = t.eval(e);
    std::string ours = r.ok() ? std::to_string(r.value) : "fault";
    EXPECT_EQ(ours, theirs) << e;
    compared++;
  }
  pclose(p);
  unlink(path);
  // The loop leaves quietly if dash's output ends early; this count turns that into a failure.
  EXPECT_EQ(compared, expressions.size());
}

}  // namespace
