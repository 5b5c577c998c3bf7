#include "sdk/launcher_envelope.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sdk/text_util.h"

namespace sdk {
namespace {

// The bytes of every envelope towards the launcher are pinned: launchers in
// the field parse exactly these.
TEST(LauncherEnvelopeTest, WrittenBytes) {
  const std::u16string lone = std::u16string(1, char16_t(0xD800)) + u"x" +
                              char16_t(0xDC00) + u"y" + char16_t(0xDBFF);
  const struct {
    const char* name;
    int32_t id;
    std::u16string content;
    // A character beyond U+FFFF becomes two lower-case escapes. For U+1F600, subtracting 0x10000
    // leaves 0xF600; its upper ten bits, 0x3D, give d83d and its lower ten, 0x200, give de00.
    std::string envelope;
  } kCases[] = {
      {"plain", 5, u"hi", "{\"content\":\"hi\",\"message_id\":5}\n"},
      {"empty content left out", 5, u"", "{\"message_id\":5}\n"},
      {"extremes of the id", -2147483647 - 1, u"x",
       "{\"content\":\"x\",\"message_id\":-2147483648}\n"},
      {"largest id", 2147483647, u"", "{\"message_id\":2147483647}\n"},
      {"quote, backslash, slash", 7, u"q\"\\/</script>",
       "{\"content\":\"q\\\"\\\\/</script>\",\"message_id\":7}\n"},
      {"control characters", 7,
       std::u16string(u"\x01\x08\x09\x0a\x0b\x0c\x0d\x1b\x1f\x00 \x7f", 12),
       "{\"content\":\"\\u0001\\b\\t\\n\\u000b\\f\\r\\u001b\\u001f\\u0000 \x7f\","
       "\"message_id\":7}\n"},
      {"outside ASCII as UTF-16 escapes", 7,
       u"caf\u00e9 \u07ff \u0800 \u2028 \ufeff \ufffd \uffff",
       "{\"content\":\"caf\\u00e9 \\u07ff \\u0800 \\u2028 \\ufeff \\ufffd \\uffff\","
       "\"message_id\":7}\n"},
      {"surrogate pairs", 7, u"\U0001F600 \U00010000 \U0010FFFF",
       "{\"content\":\"\\ud83d\\ude00 \\ud800\\udc00 \\udbff\\udfff\",\"message_id\":7}\n"},
      {"lone surrogates", 7, lone,
       "{\"content\":\"\\ufffdx\\ufffdy\\ufffd\",\"message_id\":7}\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The expected text is pure ASCII, so the conversion to UTF-8 maps it one unit to one byte and
    // serves just to compare and print it.
    EXPECT_EQ(c.envelope, Utf16ToUtf8(WriteLauncherEnvelope(c.id, c.content)));
  }
}

// What launcher message bodies yield: well-formed envelopes, the leniency
// that launchers may rely on, and bodies broken in every way that matters.
TEST(LauncherEnvelopeTest, ReadBodies) {
  using Root = LauncherEnvelope::Root;
  // 5000 brackets that are never closed. As a body or a member they must end the reading without
  // losing an id read earlier; inside a quoted string they are plain content and come back in
  // full.
  const std::string deep(5000, '[');
  // Unlike deep, this array is closed again, 2000 levels down and back. The reader therefore has
  // to get past it and still pick up the members that follow.
  const std::string nested = std::string(2000, '[') + std::string(2000, ']');
  const struct {
    const char* name;
    // Bodies with a NUL inside are built with an explicit length, as the NUL would otherwise cut
    // them short and the row would test something else.
    std::string body;
    // An opening brace is enough for kObject, even if nothing after it can be read, as with
    // {message_id:7}. Arrays, strings, numbers and booleans give kOther, broken arrays included.
    // kNothing covers empty bodies, null and text that starts no JSON value.
    Root root;
    // Zero when no id was read or the one read is unusable. Numbers are cut towards zero (-7.9
    // gives -7), true counts as 1, null and false as 0. A repeated id replaces the earlier one
    // even if it is unusable, but one that breaks off before its value starts leaves the earlier
    // id standing.
    int32_t id;
    // A missing id is still valid; false means that an id was read with the wrong type or outside
    // int32_t. The range is judged before the fraction is cut, so 2147483647.5 fails although
    // cutting it would fit. 1e300 is a number out of range and gives false, while 1e400 does not
    // fit a double and leaves 0 and true, like a malformed number.
    bool id_valid;
    // Filled from the last complete content member, and empty if that is not a string; a string
    // cut off midway contributes nothing. In ill-formed UTF-8, E2 82 is the start of a valid
    // sequence and gives one U+FFFD, whereas C0 AF gives two and ED A0 80 three, because no valid
    // sequence begins that way.
    std::u16string content;
  } kCases[] = {
      // Well-formed.
      {"id and content", R"({"message_id":65537,"content":"a:1&b:2"})", Root::kObject, 65537,
       true, u"a:1&b:2"},
      {"no content", R"({"message_id":7})", Root::kObject, 7, true, u""},
      {"empty object", "{}", Root::kObject, 0, true, u""},
      {"content not a string", R"({"message_id":7,"content":5})", Root::kObject, 7, true, u""},
      {"content an object", R"({"message_id":7,"content":{"content":"in"}})", Root::kObject, 7,
       true, u""},
      {"members of inner objects do not count",
       R"({"x":{"message_id":5,"content":"in"},"message_id":6})", Root::kObject, 6, true, u""},
      {"the last of repeated members counts", R"({"message_id":7,"message_id":8})",
       Root::kObject, 8, true, u""},
      {"a repeated member that is no longer a string",
       R"({"content":"a","content":5,"message_id":1})", Root::kObject, 1, true, u""},
      {"escapes", R"({"message_id":7,"content":"\/\b\f\n\r\t\"\\\u0000x"})", Root::kObject, 7,
       true, std::u16string(u"/\b\f\n\r\t\"\\\0x", 10)},
      {"non-ASCII content", "{\"message_id\":9,\"content\":\"caf\\u00e9 \xF0\x9F\x98\x80\"}",
       Root::kObject, 9, true, u"caf\u00e9 \U0001F600"},
      {"escaped surrogate pair", R"({"message_id":7,"content":"\ud83d\ude00"})", Root::kObject,
       7, true, u"\U0001F600"},
      {"large content", "{\"message_id\":7,\"content\":\"" + deep + "\"}", Root::kObject, 7,
       true, Utf8ToUtf16(deep)},
      // The id.
      {"extremes of the id", R"({"message_id":-2147483648})", Root::kObject,
       -2147483647 - 1, true, u""},
      {"largest id", R"({"message_id":2147483647})", Root::kObject, 2147483647, true, u""},
      {"minus zero", R"({"message_id":-0})", Root::kObject, 0, true, u""},
      {"id null", R"({"message_id":null,"content":"c"})", Root::kObject, 0, true, u"c"},
      {"id true", R"({"message_id":true})", Root::kObject, 1, true, u""},
      {"id false", R"({"message_id":false})", Root::kObject, 0, true, u""},
      {"fraction cut off", R"({"message_id":7.9})", Root::kObject, 7, true, u""},
      {"negative fraction cut off", R"({"message_id":-7.9})", Root::kObject, -7, true, u""},
      {"exponent", R"({"message_id":7e2})", Root::kObject, 700, true, u""},
      {"id as a string", R"({"message_id":"65537","content":"c"})", Root::kObject, 0, false,
       u"c"},
      {"id as an array", R"({"message_id":[7],"content":"c"})", Root::kObject, 0, false, u"c"},
      {"id as an object", R"({"message_id":{"a":1},"content":"c"})", Root::kObject, 0, false,
       u"c"},
      {"id above the range", R"({"message_id":2147483648,"content":"c"})", Root::kObject, 0,
       false, u"c"},
      {"id below the range", R"({"message_id":-2149483649})", Root::kObject, 0, false, u""},
      {"id far above the range", R"({"message_id":4294967297,"content":"c"})", Root::kObject, 0,
       false, u"c"},
      {"fraction above the range", R"({"message_id":2147483647.5})", Root::kObject, 0, false,
       u""},
      {"fraction below the range", R"({"message_id":-2147483648.5})", Root::kObject, 0, false,
       u""},
      {"id beyond 64 bits", R"({"message_id":123456789012345678901234567890})", Root::kObject,
       0, false, u""},
      {"id far out of range", R"({"message_id":1e300})", Root::kObject, 0, false, u""},
      {"id beyond double", R"({"message_id":1e400})", Root::kObject, 0, true, u""},
      {"a repeated id that is no longer a number", R"({"message_id":7,"message_id":"x"})",
       Root::kObject, 0, false, u""},
      // Not an object.
      {"empty", "", Root::kNothing, 0, true, u""},
      {"blanks", "   ", Root::kNothing, 0, true, u""},
      {"null", "null", Root::kNothing, 0, true, u""},
      {"top level array", R"([{"message_id":7}])", Root::kOther, 0, true, u""},
      {"top level string", R"("x")", Root::kOther, 0, true, u""},
      {"top level number", "65537", Root::kOther, 0, true, u""},
      {"top level boolean", "true", Root::kOther, 0, true, u""},
      {"not JSON at all", "hello", Root::kNothing, 0, true, u""},
      {"binary", std::string("\0\xff\x01{", 4), Root::kNothing, 0, true, u""},
      // Lenient forms.
      {"whitespace and comments", " /* c */ {\"content\" : \"x\" , \"message_id\" : 8}\n",
       Root::kObject, 8, true, u"x"},
      {"line comment", "// line\n{\"message_id\":7}", Root::kObject, 7, true, u""},
      {"comment after the colon", "{\"message_id\": /* c */ 7}", Root::kObject, 7, true, u""},
      {"comment before a comma", "{\"message_id\":7 /* c */ ,\"content\":\"x\"}",
       Root::kObject, 7, true, u"x"},
      {"comment after the brace", "{/* c */\"message_id\":7}", Root::kObject, 7, true, u""},
      {"text after the object", R"({"message_id":7} trailing garbage)", Root::kObject, 7, true,
       u""},
      {"a second object after the first", R"({"message_id":7}{"message_id":8})", Root::kObject,
       7, true, u""},
      {"NUL after the object", std::string("{\"message_id\":7,\"content\":\"a\"}\0{", 33),
       Root::kObject, 7, true, u"a"},
      {"ill-formed UTF-8 after the object", "{\"message_id\":7,\"content\":\"ok\"} \xFF",
       Root::kObject, 7, true, u"ok"},
      {"an unclosed comment after the object", "{\"message_id\":7} /* open", Root::kObject, 7,
       true, u""},
      {"raw control characters in a string", "{\"message_id\":7,\"content\":\"line\nbreak\ttab\"}",
       Root::kObject, 7, true, u"line\nbreak\ttab"},
      {"raw NUL in a string", std::string("{\"message_id\":7,\"content\":\"nul\0byte\"}", 37),
       Root::kObject, 7, true, std::u16string(u"nul\0byte", 8)},
      {"DEL in a string", "{\"message_id\":7,\"content\":\"del\x7f\"}", Root::kObject, 7, true,
       u"del\x7f"},
      {"ill-formed UTF-8 becomes U+FFFD", "{\"message_id\":9,\"content\":\"a\xFF\"}",
       Root::kObject, 9, true, u"a\uFFFD"},
      {"one U+FFFD per maximal subpart",
       "{\"message_id\":7,\"content\":\"\xC0\xAF \xED\xA0\x80 \xE2\x82\"}", Root::kObject, 7,
       true, u"\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD \uFFFD"},
      // Broken off or broken: the members read before the error count.
      {"cut short in the content", R"({"message_id":7,"content":"x)", Root::kObject, 7, true,
       u""},
      {"cut short after the content", R"({"message_id":7,"content":"x","z":[1,)", Root::kObject,
       7, true, u"x"},
      {"cut short in an array id", R"({"content":"x","message_id":[)", Root::kObject, 0, false,
       u"x"},
      {"cut short in a repeated id", R"({"message_id":7,"message_id":)", Root::kObject, 7, true,
       u""},
      {"cut short in a repeated content", R"({"content":"a","content":)", Root::kObject, 0, true,
       u"a"},
      {"trailing comma", R"({"message_id":7,})", Root::kObject, 7, true, u""},
      {"missing comma", R"({"message_id":7 "content":"x"})", Root::kObject, 7, true, u""},
      {"comment for a comma", "{\"message_id\":7 /* c */ \"content\":\"x\"}", Root::kObject, 7,
       true, u""},
      {"wrong bracket", "{\"message_id\":7,\"content\":\"x\"]", Root::kObject, 7, true, u"x"},
      {"array with a trailing comma", "[1,2,]", Root::kOther, 0, true, u""},
      {"single quotes", "{'message_id':7}", Root::kObject, 0, true, u""},
      {"bare names", "{message_id:7}", Root::kObject, 0, true, u""},
      {"NaN", "{\"message_id\":NaN}", Root::kObject, 0, true, u""},
      {"broken literal", "{\"message_id\":tru}", Root::kObject, 0, true, u""},
      {"unclosed comment", "/* open {\"message_id\":7}", Root::kNothing, 0, true, u""},
      {"minus alone", R"({"message_id":-})", Root::kObject, 0, true, u""},
      {"no digit before the point", R"({"message_id":.5})", Root::kObject, 0, true, u""},
      {"plus sign", R"({"message_id":+1})", Root::kObject, 0, true, u""},
      {"bad escape", R"({"message_id":7,"content":"\x"})", Root::kObject, 7, true, u""},
      {"short unicode escape", R"({"message_id":7,"content":"\u12"})", Root::kObject, 7, true,
       u""},
      {"deep nesting", deep, Root::kOther, 0, true, u""},
      {"deep nesting after the id", "{\"message_id\":7,\"x\":" + deep, Root::kObject, 7, true,
       u""},
      {"lone high surrogate escape", R"({"message_id":7,"content":"\ud800x"})", Root::kObject,
       7, true, u"\uFFFDx"},
      {"lone low surrogate escape", R"({"message_id":7,"content":"\udc00x"})", Root::kObject, 7,
       true, u"\uFFFDx"},
      {"high surrogate escape at the end", R"({"message_id":7,"content":"a\uD800"})",
       Root::kObject, 7, true, u"a\uFFFD"},
      {"high surrogate escape before another escape",
       R"({"message_id":7,"content":"\ud800\u0041\\ud800"})", Root::kObject, 7, true,
       u"\uFFFDA\\ud800"},
      {"escaped backslash before u", R"({"message_id":7,"content":"\\udc00"})", Root::kObject,
       7, true, u"\\udc00"},
      {"byte order mark", "\xEF\xBB\xBF{\"message_id\":7}", Root::kObject, 7, true, u""},
      {"comment before the colon", "{\"message_id\" /* c */ : 7}", Root::kObject, 7, true, u""},
      {"nested deeper than 1000 before the id", "{\"x\":" + nested + ",\"message_id\":7}",
       Root::kObject, 7, true, u""},
      {"nested deeper than 1000 after the id",
       "{\"message_id\":7,\"x\":" + nested + ",\"content\":\"y\"}", Root::kObject, 7, true,
       u"y"},
      // Numbers that JSON does not allow end the body where they start to
      // go wrong ("0" of "007" is read, then "07" is an error).
      {"leading zeros", R"({"message_id":007})", Root::kObject, 0, true, u""},
      {"no digit after the point", R"({"message_id":1.})", Root::kObject, 0, true, u""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const LauncherEnvelope envelope = ReadLauncherEnvelope(c.body);
    // The four fields are checked for broken bodies too, which pins the defaults left in place by
    // an early end. EXPECT lets one run show each field that differs.
    EXPECT_EQ(c.root, envelope.root);
    EXPECT_EQ(c.id, envelope.message_id);
    EXPECT_EQ(c.id_valid, envelope.id_valid);
    EXPECT_EQ(c.content, envelope.content);
  }
}

// Whether a body is JSON at all, which the SDK logs (once per sender) when
// it is not: whatever follows a complete top-level value does not count.
TEST(LauncherEnvelopeTest, TellsBodiesThatAreNotJson) {
  const struct {
    const char* name;
    std::string body;
    bool parsed;
  } kCases[] = {
      {"an envelope", R"({"message_id":7})", true},
      {"null", "null", true},
      {"a number", "65537", true},
      {"text after the object", R"({"message_id":7} trailing garbage)", true},
      {"empty", "", false},
      {"blanks", "   ", false},
      {"words", "hello", false},
      {"binary", std::string("\0\xff\x01{", 4), false},
      {"cut short", R"({"message_id":7,"content":"x)", false},
      {"unclosed comment", "/* open {\"message_id\":7}", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.parsed, ReadLauncherEnvelope(c.body).parsed);
  }
}

}  // namespace
}  // namespace sdk
