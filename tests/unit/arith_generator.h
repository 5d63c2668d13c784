// Random arithmetic expressions for the differential tests against dash
// (the evaluator's unit test and the shell's own).
#pragma once
#include <random>
#include <string>

// Random expressions over the operators, edge constants and variables.
// Shift counts are constants in 0..63: beyond that dash's result depends on
// the machine, and here it is a fault.
struct arith_generator {
  std::mt19937 random{20261221};

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }

  std::string leaf() {
    static const char* const leaves[] = {
        "0", "1", "2", "7", "-1", "010", "0x7f", "255", "9223372036854775807",
        "4611686018427387904", "x", "neg", "big", "small", "hex", "oct", "unset"};
    return leaves[pick(sizeof leaves / sizeof *leaves)];
  }

  std::string expression(int depth) {
    if (depth == 0 || pick(4) == 0) return leaf();
    static const char* const binary[] = {"+", "-", "*", "/", "%", "<", "<=", ">", ">=", "==",
                                         "!=", "&", "^", "|", "&&", "||"};
    static const char* const unary[] = {"-", "+", "!", "~"};
    static const char* const assign[] = {"=", "+=", "-=", "*=", "|=", "^="};
    switch (pick(6)) {
      case 0:
        return std::string(unary[pick(4)]) + "(" + expression(depth - 1) + ")";
      case 1:
        return "(" + expression(depth - 1) + (pick(2) ? " << " : " >> ") +
               std::to_string(pick(64)) + ")";
      case 2:
        return "(" + expression(depth - 1) + " ? " + expression(depth - 1) + " : " +
               expression(depth - 1) + ")";
      case 3:
        return "(x " + std::string(assign[pick(6)]) + " " + expression(depth - 1) + ")";
      default:
        return "(" + expression(depth - 1) + " " + binary[pick(16)] + " " +
               expression(depth - 1) + ")";
    }
  }
};

// The variables the expressions name, as a line of shell assignments.
inline const char* arith_generator_variables() {
  return "x=3 neg=-7 big=9223372036854775807 small=-9223372036854775808 hex=0x1f oct=017\n";
}
