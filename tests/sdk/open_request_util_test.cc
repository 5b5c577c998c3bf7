#include "sdk/open_request_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/text_util.h"

namespace sdk {
namespace {

std::string Narrow(const std::u16string& text) { return Utf16ToUtf8(text); }

std::vector<std::string> Narrow(const std::vector<std::u16string>& texts) {
  std::vector<std::string> out;
  for (const std::u16string& t : texts) out.push_back(Narrow(t));
  return out;
}

TEST(OpenRequestUtilTest, ComposesTheSource) {
  const struct {
    std::u16string from, primary, secondary, ref, ref_secondary;
    std::u16string expected;
  } kCases[] = {
      {u"", u"", u"", u"", u"", u""},
      {u"f", u"", u"", u"", u"", u"f"},
      {u"f", u"p", u"", u"", u"", u"p"},
      {u"f", u"p", u"q", u"", u"", u"p|q"},
      {u"f", u"", u"q", u"", u"", u"f"},  // the secondary only with the primary
      {u"", u"", u"q", u"", u"", u""},
      {u"", u"", u"", u"r", u"s", u"r|s"},  // no "/ref=" after an empty source
      {u"", u"", u"", u"r", u"", u"r"},
      {u"f", u"p", u"q", u"r", u"", u"p|q/ref=r"},
      {u"f", u"", u"", u"r", u"s", u"f/ref=r|s"},
      {u"f", u"p", u"", u"", u"s", u"p"},  // refSecondary only with ref
      {u"", u"", u"", u"", u"s", u""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(Narrow(c.from + u"," + c.primary + u"," + c.secondary + u"," + c.ref +
                        u"," + c.ref_secondary));
    EXPECT_EQ(Narrow(c.expected), Narrow(ComposeFrom(c.from, c.primary, c.secondary,
                                                     c.ref, c.ref_secondary)));
  }
}

TEST(OpenRequestUtilTest, SplitsGameIdsAndAddsTheSuffixToTheFirst) {
  const struct {
    std::u16string game_id, suffix;
    std::vector<std::u16string> ids;
  } kCases[] = {
      {u"vud", u"s1", {u"vud-s1"}},
      {u"vud", u"", {u"vud"}},
      {u"x-1|y", u"s1", {u"x-1", u"y"}},  // the first id already has a "-"
      {u"x|y", u"s1", {u"x-s1", u"y"}},   // only the first gets it
      {u"x|y-2", u"s1", {u"x-s1", u"y-2"}},
      {u"a||b", u"", {u"a", u"", u"b"}},
      {u"a|", u"", {u"a"}},
      {u"a|", u"s", {u"a-s"}},
      {u"|", u"", {u""}},
      {u"|", u"s1", {u"-s1"}},
      {u"||", u"", {u"", u""}},
      {u"|b", u"s", {u"-s", u"b"}},
      {u"", u"s1", {u"default"}},  // no suffix on the default
      {u"", u"", {u"default"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(Narrow(c.game_id + u" / " + c.suffix));
    EXPECT_EQ(Narrow(c.ids), Narrow(SplitGameIds(c.game_id, c.suffix)));
  }
}

TEST(OpenRequestUtilTest, Base64AndHex) {
  const struct {
    std::string bytes, base64, hex;
  } kCases[] = {
      {"", "", ""},
      {"f", "Zg==", "66"},
      {"fo", "Zm8=", "666f"},
      {"foo", "Zm9v", "666f6f"},
      {"foob", "Zm9vYg==", "666f6f62"},
      {"fooba", "Zm9vYmE=", "666f6f6261"},
      {"foobar", "Zm9vYmFy", "666f6f626172"},
      {"\xFB\xFF", "+/8=", "fbff"},
      {std::string(3, '\0'), "AAAA", "000000"},
      {"\xFF", "/w==", "ff"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.base64);
    EXPECT_EQ(c.base64, Base64Encode(c.bytes));
    EXPECT_EQ(c.hex, LowerHexEncode(c.bytes));
  }
}

TEST(OpenRequestUtilTest, EncodesTheUrlIntoThePseudoGameId) {
  const struct {
    std::u16string url;
    std::string hex;
  } kCases[] = {
      {u"abc", "74616275726c3d59574a6a"},                 // taburl=YWJj
      {u"\u00E9", "74616275726c3d77366b3d"},              // UTF-8 first: taburl=w6k=
      {u"\U0001F600", "74616275726c3d384a2b5967413d3d"},  // taburl=8J+YgA==
      {u"https://a.example/p?q=1&r=\"x\"",
       "74616275726c3d6148523063484d364c7939684c6d5634595731776247557663"
       "4439785054456d636a30696543493d"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ("zg0zuvogame-openTabWithUrl0000" + c.hex, Narrow(UrlGameId(c.url)));
  }
  EXPECT_EQ(u"zg0zuvogame-openTabWithUrl0000", std::u16string(OPEN_TAB_GAME_ID));
}

}  // namespace
}  // namespace sdk
