// The regular expression type: matches over NUL bytes, searches from an
// offset with the bytes before it as context, and the refusal text.
#include <gtest/gtest.h>
#include <string>
#include "core/regexp.h"
#include "core/text.h"

TEST(Regexp, SearchesViewsFromAnOffset) {
  regexp re;
  ASSERT_TRUE(re.compile("b\\(c*\\)", 0));
  EXPECT_EQ(re.groups(), 1u);
  std::string s("a\0bcc\0bc", 8);  // (a std::string keeps a NUL after its bytes)
  regmatch_t m[2];
  ASSERT_TRUE(re.search(view{s.data(), s.size()}, 0, m, 2));
  EXPECT_EQ(m[0].rm_so, 2);
  EXPECT_EQ(m[0].rm_eo, 5);
  EXPECT_EQ(m[1].rm_so, 3);
  ASSERT_TRUE(re.search(view{s.data(), s.size()}, 3, m, 2));
  EXPECT_EQ(m[0].rm_so, 6);
  EXPECT_FALSE(re.search(view{s.data(), s.size()}, 8, m, 0));
  re.release();

  ASSERT_TRUE(re.compile("^x", REG_NOSUB));
  std::string xx = "xx";
  EXPECT_TRUE(re.search(view{xx.data(), 2}, 0, nullptr, 0));
  EXPECT_FALSE(re.search(view{xx.data(), 2}, 1, nullptr, 0));  // not at the start of the text
  re.release();
  re.release();  // a second release does nothing
}

TEST(Regexp, RefusalText) {
  regexp re;
  text_buffer<128> why;
  EXPECT_FALSE(re.compile("a\\(", 0, &why));
  EXPECT_FALSE(why.str().empty());
  EXPECT_FALSE(re.compiled);
  re.release();
}
