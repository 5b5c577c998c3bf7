/*
 * Pins down, byte for byte, how a pipe or mutex name becomes a file name. EncodeFileName keeps a
 * small set of bytes and turns the others into %XX; a result longer than 64 bytes is cut to at
 * most 40 and gets a `~` and 16 hex digits. PipeFileName and MutexFileName are held to the same
 * table, and IsUsableFileName judges a finished file name.
 */
#include "Platform/posix/file_name.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(FileNameTest, EncodesNames) {
  struct Case {
    const char* label;
    std::string name;
    std::string expected;
  };
  const std::string e_acute = "\xC3\xA9";
  // The limit of 64 counts escaped bytes, and a cut leaves no partial escape. 38 'a', a slash and
  // 30 'b' escape to 38 + 3 + 30 = 71 bytes, so the name is shortened; "%2F" would take bytes 39
  // to 41 and cross 40, so just the 38 'a' stay. After 37 'a' it ends at byte 40 and is kept.
  const Case kCases[] = {
      {"pipe name", "chrome.zuvogame_sdk-7", "chrome.zuvogame_sdk-7"},
      {"mutex name", "zuvogame-sdk-7-guest", "zuvogame-sdk-7-guest"},
      {"every kept class", "AZaz09._-", "AZaz09._-"},
      {"slashes", "a/b\\c", "a%2Fb%5Cc"},
      {"parent reference", "../x", "..%2Fx"},
      {"dots alone stay dots", "..", ".."},
      {"escape and hash characters", "%~ ", "%25%7E%20"},
      {"binary", std::string("\x01\x7F\x80\xFF", 4), "%01%7F%80%FF"},
      {"embedded NUL", std::string("a\0b", 3), "a%00b"},
      {"non-ASCII UTF-8", "caf" + e_acute + "\xE6\x97\xA5", "caf%C3%A9%E6%97%A5"},
      {"empty", "", ""},
      {"64 kept bytes stay", std::string(64, 'a'), std::string(64, 'a')},
      {"64 bytes after escaping stay", std::string(61, 'a') + "/",
       std::string(61, 'a') + "%2F"},
      {"65 kept bytes are hashed", std::string(65, 'a'),
       std::string(40, 'a') + "~8087e9a889f8a14c"},
      {"65 bytes after escaping are hashed", std::string(62, 'a') + "/",
       std::string(40, 'a') + "~51c22a7b2aef0e24"},
      {"300 bytes", std::string(300, 'x'), std::string(40, 'x') + "~e78ddf9f1ba85555"},
      {"cut before an escape at byte 38", std::string(38, 'a') + "/" + std::string(30, 'b'),
       std::string(38, 'a') + "~d0f95b43be7cb0e0"},
      {"cut before an escape at byte 39", std::string(39, 'a') + "/" + std::string(30, 'b'),
       std::string(39, 'a') + "~7004fda32110bb63"},
      {"escape ending at byte 40 is kept", std::string(37, 'a') + "/" + std::string(30, 'b'),
       std::string(37, 'a') + "%2F~d2a2e21c1c4e5a45"},
      {"cut inside multi-byte text", [&] {
         // Forty two-byte characters escape to 240 bytes. Thirteen escapes fill 39 bytes and a
         // fourteenth would end at 42, so the cut falls inside the seventh character: escapes stay
         // whole, characters need not.
         std::string s;
         for (int i = 0; i < 40; ++i) s += e_acute;
         return s;
       }(),
       "%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3~b455665747c74705"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.expected, platform::EncodeFileName(c.name));
    // Pipes and mutexes follow one rule, so peers meet on the same file.
    EXPECT_EQ(c.expected, platform::PipeFileName(c.name));
    EXPECT_EQ(c.expected, platform::MutexFileName(c.name));
  }
}

TEST(FileNameTest, Fnv1aMatchesKnownDigests) {
  struct Case {
    std::string input;
    uint64_t expected;
  };
  const Case kCases[] = {
      {"", 0xcbf29ce484222325ULL},
      {"a", 0xaf63dc4c8601ec8cULL},
      {"foobar", 0x85944171f73967e8ULL},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.expected, platform::Fnv1a64(c.input.data(), c.input.size()));
  }
}

TEST(FileNameTest, EveryByteIsKeptOrEscapedInUpperCase) {
  const std::string kKept =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-";
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const char ch = static_cast<char>(b);
    std::string encoded = platform::EncodeFileName(std::string(1, ch));
    // NUL is not found here, since the search covers the string's own characters and not its
    // terminator, so byte 0 is expected as "%00".
    if (kKept.find(ch) != std::string::npos) {
      EXPECT_EQ(std::string(1, ch), encoded);
    } else {
      ASSERT_EQ(3u, encoded.size());
      EXPECT_EQ('%', encoded[0]);
      EXPECT_EQ(std::string::npos, encoded.find_first_not_of("0123456789ABCDEF", 1));
      EXPECT_EQ(b, std::stoi(encoded.substr(1), nullptr, 16));
    }
  }
}

TEST(FileNameTest, LongNamesSharingAPrefixGetDifferentFiles) {
  std::string a = std::string(100, 'p') + "1";
  std::string b = std::string(100, 'p') + "2";
  EXPECT_NE(platform::EncodeFileName(a), platform::EncodeFileName(b));
  // 40 kept bytes, the `~` and 16 digits. The two names agree in those 40 bytes, so the digits
  // alone tell them apart.
  EXPECT_EQ(57u, platform::EncodeFileName(a).size());
}

// Encoding leaves "", "." and ".." as they are, so this separate check has to catch them. "%2E%2E"
// passes because a file system takes it literally.
TEST(FileNameTest, OnlyFolderReferencesAreUnusable) {
  struct Case {
    const char* file_name;
    bool usable;
  };
  const Case kCases[] = {
      {"", false}, {".", false}, {"..", false},
      {"...", true}, {".hidden", true}, {"a", true}, {"%2E%2E", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file_name);
    EXPECT_EQ(c.usable, platform::IsUsableFileName(c.file_name));
  }
}

}  // namespace
