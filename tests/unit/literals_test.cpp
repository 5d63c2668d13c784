// required_literals, the texts grep's block search looks for: one per
// top-level alternative, never one a match could lack.
#include <gtest/gtest.h>
#include <string>
#include "files/literals.h"

TEST(RequiredLiterals, Table) {
  struct row {
    const char* re;
    bool extended;
    bool found;
    std::string texts;  // NUL after each
    bool exact;
  };
  const row rows[] = {
      {"struct\\|union", false, true, std::string("struct\0union\0", 13), true},
      {"struct|union", true, true, std::string("struct\0union\0", 13), true},
      {"struct|union", false, true, std::string("struct|union\0", 13), true},  // a plain '|'
      {"^[[:space:]]*#", false, true, std::string("#\0", 2), false},
      {"[0-9]\\{3\\}-[0-9]\\{4\\}", false, true, std::string("-\0", 2), false},
      {"ab*cde", false, true, std::string("cde\0", 4), false},  // b may be missing
      {"(ab|cd)+ef", true, true, std::string("ef\0", 3), false},
      {"(ab|cd)+2xy}", true, true, std::string("2xy}\0", 5), false},  // the end right after a token
      {"a\\.b\\(c\\)\\1", false, true, std::string("a.b\0", 4), false},
      {"abc|", true, false, "", false},  // an empty alternative matches anything
      {"", false, false, "", false},
      {"x?", true, false, "", false},
      {"a\\", false, false, "", false},
      {"a)", true, false, "", false},
  };
  for (const row& r : rows) {
    byte_string texts;
    bool exact = !r.exact;
    EXPECT_EQ(required_literals(r.re, r.extended, texts, &exact), r.found) << r.re;
    if (r.found) {
      EXPECT_EQ(std::string(texts.c_str(), texts.size()), r.texts) << r.re;
      EXPECT_EQ(exact, r.exact) << r.re;
    }
    texts.release();
  }
}
