/*
 * Feeds decimal strings to the parser and checks both the success flag and the stored number,
 * which is defined on failure too. Overflow stores the nearest limit, a stray character keeps the
 * digits before it, and leading whitespace fails although the number is still read.
 */
#include "base/string_number.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseDecimalIntTest, ResultsAndValues) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"+7", true, 7},
      {"-17", true, -17},
      {"007", true, 7},
      {"2147483647", true, 2147483647},
      {"2147483648", false, 2147483647},
      {"99999999999", false, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"-2147483649", false, -2147483647 - 1},
      {"-99999999999", false, -2147483647 - 1},
      {" 12", false, 12},
      {"\t\n-3", false, -3},
      {"12a", false, 12},
      {"1 2", false, 1},
      {"12 ", false, 12},
      {"", false, 0},
      {"   ", false, 0},
      {"-", false, 0},
      {"+", false, 0},
      {"+-1", false, 0},
      {"--1", false, 0},
      {"0x10", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    // A starting value that no case expects shows that the parser writes its output even for "",
    // where 0 is required.
    int32_t value = 12345;
    EXPECT_EQ(c.ok, base::ParseDecimalInt(c.text, &value));
    EXPECT_EQ(c.value, value);
  }
}

TEST(ParseDecimalIntTest, EmbeddedNulIsANonDigit) {
  int32_t value = 0;
  // The explicit length 4 keeps the NUL and the 3 after it. The literal is split because "\03"
  // would be read as a single octal escape.
  EXPECT_FALSE(base::ParseDecimalInt(std::string("12\0"
                                                 "3",
                                                 4),
                                     &value));
  EXPECT_EQ(12, value);
}

}  // namespace
