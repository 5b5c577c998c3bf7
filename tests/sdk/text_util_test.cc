/*
 * Checks the text conversions mostly through tables of named cases, each pairing an input with the
 * exact output expected. The UTF-8 and UTF-16 tables cover well-formed text and, above all, how
 * many U+FFFD stand in for each kind of ill-formed input. Both sides go through the Hex overloads
 * before they are compared, so a failure shows code units. One further test sends every Unicode
 * scalar value through both directions at once.
 */
#include "sdk/text_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace sdk {
namespace {

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: 0xC3 held in a signed char would be negative, and so would the
  // index into kDigits.
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string Hex(const std::u16string& units) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char16_t u : units) {
    if (!out.empty()) out += ' ';
    // Four digits from the highest nibble down, so 0x00E9 gives "00E9" and units stay aligned.
    for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(u >> shift) & 15];
  }
  return out;
}

constexpr char16_t R = 0xFFFD;

// A truncated but so far valid sequence yields one U+FFFD, as F0 9F 98 does. E0 80 AF yields
// three, because E0 must be followed by A0 to BF: 80 cannot extend it, and neither 80 nor AF can
// start a character.
TEST(TextUtilTest, Utf8ToUtf16ReplacesEachMaximalSubpart) {
  const struct {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  } kCases[] = {
      {"empty", "", u""},
      {"ASCII and NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"two, three and four bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80",
       u"\u00E9\u4E2D\U0001F600"},
      {"range ends",
       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       u"\u007F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF"},
      {"edges around surrogates", "\xED\x9F\xBF\xEE\x80\x80", u"\uD7FF\uE000"},
      // The example of the Unicode standard for maximal subparts.
      {"mixed",
       "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       {u'a', R, R, R, u'b', R, u'c', R, R, u'd'}},
      {"stray continuation bytes", "\x80\xBF", {R, R}},
      {"C0 and C1 leads are always alone", "\xC0\xAF\xC1\xBF", {R, R, R, R}},
      {"overlong three bytes", "\xE0\x80\xAF", {R, R, R}},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", {R, R, R, R}},
      {"encoded surrogate", "\xED\xA0\x80", {R, R, R}},
      {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", {R, R, R, R, R, R}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
      {"F5 to FF", "\xF5\x80\xFE\xFF", {R, R, R, R}},
      {"cut short at the end", "a\xE4\xB8", {u'a', R}},
      {"four bytes cut short", "\xF0\x9F\x98", {R}},
      {"cut short before ASCII",
       "\xF0\x9F\x98"
       "a\xC3"
       "b",
       {R, u'a', R, u'b'}},
      {"cut short before a lead", "\xE4\xC3\xA9", {R, u'\u00E9'}},
      {"lead after two of three", "\xE4\xB8\xE4\xB8\xAD", {R, u'\u4E2D'}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(c.utf16), Hex(Utf8ToUtf16(c.utf8)));
  }
}

// Only a high unit directly followed by a low one forms a pair. In D83D D83D DE00 the first unit
// is replaced and the second still pairs, giving EF BF BD F0 9F 98 80.
TEST(TextUtilTest, Utf16ToUtf8ReplacesLoneSurrogates) {
  const struct {
    const char* name;
    std::u16string utf16;
    std::string utf8;
  } kCases[] = {
      {"empty", u"", ""},
      {"ASCII and NUL", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"highest pair", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {"high at the end", {u'a', 0xD83D}, "a\xEF\xBF\xBD"},
      {"low alone",
       {0xDE00, u'a'},
       "\xEF\xBF\xBD"
       "a"},
      {"low before high", {0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"two highs then a low", {0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"high before ASCII", {0xD83D, u'x'}, "\xEF\xBF\xBDx"},
      {"U+FFFD itself", u"\uFFFD", "\xEF\xBF\xBD"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(c.utf8), Hex(Utf16ToUtf8(c.utf16)));
  }
}

TEST(TextUtilTest, EveryScalarValueRoundTrips) {
  std::u16string all;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not scalar values; a lone one would come back as U+FFFD and break the
    // comparison.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c < 0x10000) {
      all.push_back(static_cast<char16_t>(c));
    } else {
      // U+1F600 less 0x10000 is 0xF600: its upper bits 0x3D give D83D, its lower ten bits 0x200
      // give DE00.
      all.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      all.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  const std::string utf8 = Utf16ToUtf8(all);
  // 128 one-byte, 1920 two-byte, 61440 three-byte and 1048576 four-byte forms.
  EXPECT_EQ(128u + 1920u * 2 + 61440u * 3 + 1048576u * 4, utf8.size());
  // A plain truth check, so a failure does not print two strings of over two million units.
  EXPECT_TRUE(Utf8ToUtf16(utf8) == all);
}

// The characters @ [ ` { sit just outside the two ASCII letter ranges, and the last three are
// capitals beyond ASCII that must stay as they are.
TEST(TextUtilTest, LowersOnlyAsciiCapitals) {
  EXPECT_EQ(u"-gameid az@[`{ \u00C0\u0130\uFF21",
            AsciiToLower(u"-GameId AZ@[`{ \u00C0\u0130\uFF21"));
  EXPECT_EQ(u"", AsciiToLower(u""));
}

// The values straddle the 32-bit limit and end at the largest one, which needs 20 digits.
TEST(TextUtilTest, RendersUnsigned64BitDecimal) {
  const struct {
    uint64_t value;
    std::u16string text;
  } kCases[] = {
      {0, u"0"},
      {7, u"7"},
      {10, u"10"},
      {4294967295u, u"4294967295"},
      {4294967296u, u"4294967296"},
      {UINT64_MAX, u"18446744073709551615"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_TRUE(c.text == UInt64ToString16(c.value));
  }
}

}  // namespace
}  // namespace sdk
