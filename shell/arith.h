// Arithmetic expansion: the text between $(( and )) evaluated in signed
// 64-bit integers, with the operators, precedence and assignments of POSIX
// shells. The evaluator knows nothing of the variable table: it reads and
// sets variables through the two functions of an arith_vars.
#pragma once
#include <stdint.h>
#include "core/view.h"

struct arith_vars {
  // The value of a variable, or null when it is unset.
  const char* (*lookup)(void* table, view name);
  // Sets a variable to VALUE; false when the variable is read-only.
  bool (*assign)(void* table, view name, int64_t value);
  void* table;
};

enum class arith_fault : uint8_t {
  none,
  expecting_primary,  // an operand is missing: "1+", "*2", "x="
  expecting_end,      // text left over: "1 2", "08", "3=4"
  expecting_paren,    // "(1"
  expecting_colon,    // "1?2"
  division_by_zero,   // "1/0", "1%0"
  division_overflow,  // the smallest number divided by -1 (/ or %)
  shift_range,        // a shift by less than 0 or more than 63 bits
  too_deep,           // nesting beyond what the evaluator follows
  bad_number,         // a variable's value is not a number: where holds it
  read_only,          // an assignment to a read-only variable: where names it
};

struct arith_result {
  int64_t value = 0;
  arith_fault fault = arith_fault::none;
  view where;  // the text the fault is about (see above)

  bool ok() const { return fault == arith_fault::none; }
  // The fault as the shell shows it after "arithmetic expression: ".
  const char* message() const;
};

// Evaluates EXPRESSION. Variables that are unset or empty are 0; a value
// is read as a constant (decimal, 0 octal, 0x hexadecimal, with a sign and
// blanks around it). The parts that && || and ?: skip are parsed but not
// evaluated: no assignments, no lookups, no division faults.
arith_result arith_evaluate(view expression, const arith_vars& vars);

// Reads a whole constant the way variable values are read; false when TEXT
// is not one. Values beyond 64 bits are held at the nearest limit.
bool arith_number(view text, int64_t& value);
