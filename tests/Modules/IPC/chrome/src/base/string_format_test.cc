#include "base/string_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FormatStringTest, PrintfAndPositionalFormats) {
  EXPECT_EQ("7.42.-3", base::FormatString("%d.%u.%d", 7, 42u, -3));
  EXPECT_EQ("b a b", base::FormatString("%2$s %1$s %2$s", "a", "b"));
  EXPECT_EQ("\\-5", base::FormatString("\\%d", -5));
  EXPECT_EQ("", base::FormatString("%s", ""));
}

TEST(FormatStringTest, ResultsAroundTheFirstBufferAndLarge) {
  // 1023 characters fit the first buffer with its terminator; 1024 and more
  // need the second pass. Each result must come back whole.
  for (int length : {1, 1022, 1023, 1024, 1025, 4096, 100000}) {
    SCOPED_TRACE(length);
    std::string result = base::FormatString("%0*d", length, 7);
    ASSERT_EQ(static_cast<size_t>(length), result.size());
    EXPECT_EQ('7', result.back());
    EXPECT_EQ(std::string(length - 1, '0'), result.substr(0, length - 1));
  }
  std::string text(5000, 'x');
  EXPECT_EQ("<" + text + ">", base::FormatString("<%s>", text.c_str()));
}

TEST(AppendFormattedTest, AppendsWholeResultOrNothing) {
  std::string s = "keep";
  base::AppendFormatted(s, "-%s-%d", "x", 1);
  EXPECT_EQ("keep-x-1", s);

  // Results above 32 MiB are refused whole; the largest allowed one is kept.
  s = "keep";
  base::AppendFormatted(s, "%*d", static_cast<int>(base::kMaxFormattedSize), 1);
  EXPECT_EQ("keep", s);
  s.clear();
  base::AppendFormatted(s, "%*d", static_cast<int>(base::kMaxFormattedSize - 1), 1);
  EXPECT_EQ(base::kMaxFormattedSize - 1, s.size());
  EXPECT_EQ('1', s.back());
}

}  // namespace
