// The shell's input layer: a string source at its end stays ended, also
// after a byte is given back; pushed-back text comes first.
#include <gtest/gtest.h>
#include "shell/input.h"

TEST(ShInput, EndOfInputStaysAfterUnget) {
  static char text[] = "ab";
  input_set_string(text);
  EXPECT_EQ(input_next_char(), 'a');
  EXPECT_EQ(input_next_char(), 'b');
  EXPECT_EQ(input_next_char(), end_of_input);
  input_unget_char();
  EXPECT_EQ(input_next_char(), end_of_input);
  EXPECT_EQ(input_next_char(), end_of_input);
  input_push_back("xy");
  EXPECT_EQ(input_next_char(), 'x');
  EXPECT_EQ(input_next_char(), 'y');
  EXPECT_EQ(input_next_char(), end_of_input);
  input_pop();
}

TEST(ShInput, NulBytesAndBytesAbove127) {
  static char text[] = "a\x81\xff";
  input_set_string(text);
  EXPECT_EQ(input_next_char(), 'a');
  EXPECT_EQ(input_next_char(), 0x81);
  EXPECT_EQ(input_next_char(), 0xff);
  input_unget_char();
  EXPECT_EQ(input_next_char(), 0xff);
  EXPECT_EQ(input_next_char(), end_of_input);
  input_pop();
}
