// A conversion the C library refuses: glibc fails %lc for a character the C
// locale cannot hold (the Windows runtime writes nothing for one instead).
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "base/string_format.h"

namespace {

TEST(AppendFormattedPosixTest, AFailedConversionAppendsNothing) {
  std::string s = "keep";
  base::AppendFormatted(s, "a%lcb", static_cast<wint_t>(0x10FFFF));
  EXPECT_EQ("keep", s);
}

}  // namespace
