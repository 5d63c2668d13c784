// required_literals, the texts grep's block search looks for: one per
// top-level alternative, never one a match could lack; fixed_length_sets,
// the rows of sets that some expressions are.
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

TEST(FixedLengthSets, Table) {
  struct row {
    const char* re;
    bool extended, icase;
    size_t len;  // 0: not a row of sets
    const char* in;   // a row the sets take
    const char* out;  // one they do not
  };
  const row rows[] = {
      {"[0-9]\\{3\\}-[0-9]\\{4\\}", false, false, 8, "555-1234", "55a-1234"},
      {"[0-9]{3}-x", true, false, 5, "123-x", "123-y"},
      {"a.[^b-d[:digit:]]\\.", false, false, 4, "aXe.", "aXc."},
      {"[]x]", false, false, 1, "]", "y"},
      {"[Ee]r", false, true, 2, "eR", "fr"},
      {"a*", false, false, 0, "", ""},
      {"a\\{2,3\\}", false, false, 0, "", ""},
      {"a{2}{3}", true, false, 0, "", ""},
      {"^ab", false, false, 0, "", ""},
      {"a|b", true, false, 0, "", ""},
      {"[a-z]", false, true, 0, "", ""},  // ranges are not folded here
      {"[[.a.]]", false, false, 0, "", ""},
      {"\\w", false, false, 0, "", ""},
  };
  for (const row& r : rows) {
    byte_set sets[16];
    size_t n = 0;
    bool is_row = fixed_length_sets(r.re, r.extended, r.icase, sets, 16, &n);
    EXPECT_EQ(is_row ? n : 0, r.len) << r.re;
    if (!is_row) continue;
    bool in = true, out = true;
    for (size_t i = 0; i < n; i++) {
      in = in && sets[i].has((unsigned char)r.in[i]);
      out = out && sets[i].has((unsigned char)r.out[i]);
    }
    EXPECT_TRUE(in) << r.re;
    EXPECT_FALSE(out) << r.re;
    EXPECT_FALSE(sets[0].has('\n')) << r.re;
  }
}
