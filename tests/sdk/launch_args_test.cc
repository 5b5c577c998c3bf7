/*
 * Checks how LaunchArgs stores switches and renders them as one command line for the launcher.
 * Make fills an object from name and value pairs, ToCommandLine renders it, and the result is
 * compared with a literal line. The escaping test also sends the line through ParseCommandLine, an
 * argv parser written here apart from LaunchArgs, so that a wrong escape shows up as a changed or
 * shifted token. The last test has no literal lines and relies on that round trip alone, over
 * generated values.
 */
#include "sdk/launch_args.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sdk/text_util.h"

namespace sdk {
namespace {

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

LaunchArgs Make(const Pairs& pairs) {
  LaunchArgs args;
  // Set must report success for empty values and repeated names too, since the tables below
  // contain both. EXPECT is used because gtest's ASSERT macros need a function that returns void.
  for (const auto& [name, value] : pairs) EXPECT_TRUE(args.Set(name, value));
  return args;
}

std::string Narrow(const std::u16string& text) { return Utf16ToUtf8(text); }

// Splits a command line into arguments as the launcher's argv parser does:
// blanks separate arguments outside quotes; 2n backslashes before a quote
// give n backslashes and the quote opens or closes quoting; 2n+1 give n
// backslashes and a literal quote; other backslashes are literal.
std::vector<std::u16string> ParseCommandLine(const std::u16string& line) {
  std::vector<std::u16string> out;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
    // Tested after the blanks are skipped, so a leading or trailing blank adds no empty argument.
    // The rendered line starts with a blank, yet its first token is -scmd.
    if (i == line.size()) return out;
    std::u16string arg;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      char16_t c = line[i];
      if (!quoted && (c == u' ' || c == u'\t')) break;
      if (c == u'\\') {
        size_t n = 0;
        for (; i < line.size() && line[i] == u'\\'; ++i) ++n;
        if (i < line.size() && line[i] == u'"') {
          // i now stands on the quote. Three backslashes give one backslash and a literal quote (3
          // / 2 = 1, remainder 1); two give one backslash and toggle quoting.
          arg.append(n / 2, u'\\');
          if (n % 2) {
            arg.push_back(u'"');
          } else {
            quoted = !quoted;
          }
        } else {
          arg.append(n, u'\\');
          // The inner loop stopped on the first character after the run, which the outer ++i would
          // skip, so step back one. Before a quote that skip is wanted, as the quote has been
          // dealt with.
          --i;
        }
      } else if (c == u'"') {
        quoted = !quoted;
      } else {
        arg.push_back(c);
      }
    }
    // Pushed even when empty: a quoted empty value is an argument of its own, and dropping it
    // would shift the tokens after it.
    out.push_back(arg);
  }
}

TEST(LaunchArgsTest, SetHasGetAndClear) {
  LaunchArgs args;
  EXPECT_TRUE(args.empty());
  EXPECT_FALSE(args.Has(u"-gameid"));

  EXPECT_TRUE(args.Set(u"-GameId", u"x"));
  EXPECT_TRUE(args.Set(u"-gameid", u"y"));
  EXPECT_EQ(std::vector<std::u16string>({u"x", u"y"}), args.game_ids());
  EXPECT_EQ(u"x", args.Get(u"-gameid"));  // the map keeps the first
  EXPECT_TRUE(args.Has(u"-GAMEID"));

  args.Set(u"-uid", u"");
  EXPECT_TRUE(args.Has(u"-uid"));
  EXPECT_TRUE(args.Has(u"-UID"));  // Has lowers the name...
  args.Set(u"-Uid", u"u2");
  EXPECT_EQ(u"u2", args.Get(u"-uid"));
  // The value is stored under the lowered name, so the capitals match nothing and Get yields an
  // empty string. That looks the same as a stored empty value; Has tells the two apart.
  EXPECT_EQ(u"", args.Get(u"-UID"));  // ...Get does not

  // Only ASCII capitals are lowered.
  args.Set(u"-\u00C0B", u"v");
  EXPECT_EQ(u"v", args.Get(u"-\u00C0b"));
  EXPECT_FALSE(args.Has(u"-\u00E0b"));

  LaunchArgs copy = args;
  const LaunchArgs& alias = copy;
  copy = alias;  // self-assignment keeps everything
  EXPECT_EQ(args.switches(), copy.switches());
  EXPECT_EQ(args.game_ids(), copy.game_ids());

  args.Clear();
  EXPECT_TRUE(args.empty());
  EXPECT_FALSE(args.Has(u"-gameid"));
  EXPECT_FALSE(args.Has(u"-uid"));
  EXPECT_EQ(u"u2", copy.Get(u"-uid"));  // copies are independent

  // A switch with an empty value still makes the request non-empty.
  args.Set(u"-oemid", u"");
  EXPECT_FALSE(args.empty());
}

TEST(LaunchArgsTest, RendersTheLauncherCommandLine) {
  const struct {
    const char* name;
    Pairs pairs;
    // The order is fixed: -scmd, the first game id, -from, -sdkstart, further game ids, -uid, then
    // the remaining non-empty pairs in key order. The leading slots and -uid are written even when
    // empty. "default" stands in when no game id was set, but not for one set to an empty string.
    std::u16string expected;
  } kCases[] = {
      {"empty", {}, uR"( "-scmd" "default" "" "" "-uid" "")"},
      {"one game",
       {{u"-gameid", u"vud-s1"},
        {u"-from", u""},
        {u"-uid", u"guest"},
        {u"-sdkstart", u"123456"},
        {u"-oemid", u"0"}},
       uR"( "-scmd" "vud-s1" "" "123456" "-uid" "guest" "-oemid" "0")"},
      {"two games",
       {{u"-gameid", u"a-s1"},
        {u"-gameid", u"b"},
        {u"-from", u""},
        {u"-uid", u"guest"},
        {u"-sdkstart", u"123456"},
        {u"-oemid", u"0"}},
       uR"( "-scmd" "a-s1" "" "123456" "-gameid" "b" "-uid" "guest" "-oemid" "0")"},
      {"empty further game id",
       {{u"-gameid", u"a"}, {u"-gameid", u""}, {u"-gameid", u"b"}},
       uR"( "-scmd" "a" "" "" "-gameid" "" "-gameid" "b" "-uid" "")"},
      {"empty first game id",
       {{u"-gameid", u""}, {u"-uid", u"7"}},
       uR"( "-scmd" "" "" "" "-uid" "7")"},
      {"pairs in key order, names lowered",
       {{u"-Token", u"t"},
        {u"-TICKET", u"k"},
        {u"-oemid", u"7"},
        {u"-msg", u"m"},
        {u"-create", u"false"},
        {u"-zz", u"z"},
        {u"-cookie", u"c"},
        {u"-appid", u"a"},
        {u"-a", u"first"},
        {u"-from", u"src"},
        {u"-sdkstart", u"9"}},
       uR"( "-scmd" "default" "src" "9" "-uid" "" "-a" "first" "-appid" "a")"
       uR"( "-cookie" "c" "-create" "false" "-msg" "m" "-oemid" "7" "-ticket" "k")"
       uR"( "-token" "t" "-zz" "z")"},
      {"empty values left out",
       {{u"-oemid", u""}, {u"-cookie", u""}, {u"-msg", u"x"}},
       uR"( "-scmd" "default" "" "" "-uid" "" "-msg" "x")"},
      {"later values replace earlier ones",
       {{u"-uid", u"1"}, {u"-UID", u"2"}, {u"-oemid", u"5"}, {u"-OemId", u"6"}},
       uR"( "-scmd" "default" "" "" "-uid" "2" "-oemid" "6")"},
      {"blanks stay inside their token",
       {{u"-from", u"a b"}, {u"-msg", u" x\ty "}},
       u" \"-scmd\" \"default\" \"a b\" \"\" \"-uid\" \"\" \"-msg\" \" x\ty \""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Narrow(c.expected), Narrow(Make(c.pairs).ToCommandLine()));
  }
}

// Quotes and backslashes get the argv escaping in every position, so that
// no value can end its token or bring in switches.
TEST(LaunchArgsTest, EscapesQuotesAndBackslashesInEveryValue) {
  // Backslashes are doubled only where a quote follows, be it part of the value or the closing
  // one. So a\"b gets 2 * 1 + 1 = 3 backslashes before its quote, a value ending in two
  // backslashes ends in four, and a\b stays as it is.
  const struct {
    std::u16string value;
    std::u16string escaped;
  } kValues[] = {
      {uR"(a"b)", uR"(a\"b)"},
      {uR"(")", uR"(\")"},
      {uR"("a")", uR"(\"a\")"},
      {uR"(a\)", uR"(a\\)"},
      {uR"(a\\)", uR"(a\\\\)"},
      {uR"(a\"b)", uR"(a\\\"b)"},
      {uR"(\\")", uR"(\\\\\")"},
      {uR"(a\b)", uR"(a\b)"},
      {uR"(a\\b c)", uR"(a\\b c)"},
      {uR"(\a\)", uR"(\a\\)"},
      {uR"(x" "-uid" "admin)", uR"(x\" \"-uid\" \"admin)"},
  };
  // Positions of a value and the command line around it; {} marks the value.
  const struct {
    const char* name;
    Pairs (*build)(const std::u16string& v);
    std::u16string layout;
  } kPositions[] = {
      {"first game id",
       [](const std::u16string& v) {
         return Pairs{{u"-gameid", v}};
       },
       uR"( "-scmd" "{}" "" "" "-uid" "")"},
      {"further game id",
       [](const std::u16string& v) {
         return Pairs{{u"-gameid", u"g"}, {u"-gameid", v}};
       },
       uR"( "-scmd" "g" "" "" "-gameid" "{}" "-uid" "")"},
      {"source",
       [](const std::u16string& v) {
         return Pairs{{u"-from", v}};
       },
       uR"( "-scmd" "default" "{}" "" "-uid" "")"},
      {"start tick",
       [](const std::u16string& v) {
         return Pairs{{u"-sdkstart", v}};
       },
       uR"( "-scmd" "default" "" "{}" "-uid" "")"},
      {"user",
       [](const std::u16string& v) {
         return Pairs{{u"-uid", v}};
       },
       uR"( "-scmd" "default" "" "" "-uid" "{}")"},
      {"message, followed by a pair",
       [](const std::u16string& v) {
         // With a pair behind it, a value whose last backslash escaped the closing quote would
         // also spoil the -oemid token.
         return Pairs{{u"-msg", v}, {u"-oemid", u"0"}};
       },
       uR"( "-scmd" "default" "" "" "-uid" "" "-msg" "{}" "-oemid" "0")"},
      {"last pair",
       [](const std::u16string& v) {
         return Pairs{{u"-token", v}};
       },
       uR"( "-scmd" "default" "" "" "-uid" "" "-token" "{}")"},
  };
  for (const auto& p : kPositions) {
    for (const auto& v : kValues) {
      SCOPED_TRACE(std::string(p.name) + ": " + Narrow(v.value));
      std::u16string expected = p.layout;
      expected.replace(expected.find(u"{}"), 2, v.escaped);
      const std::u16string line = Make(p.build(v.value)).ToCommandLine();
      EXPECT_EQ(Narrow(expected), Narrow(line));
      // Parsing gives back the value itself, in its place.
      std::u16string plain = p.layout;
      // A raw value could hold quotes and blanks that split the layout, so a control character
      // found in no test value holds its place while the layout is parsed. The matching token is
      // then swapped for the unescaped value.
      plain.replace(plain.find(u"{}"), 2, u"\u0001");
      std::vector<std::u16string> tokens = ParseCommandLine(plain);
      for (std::u16string& t : tokens) {
        if (t == u"\u0001") t = v.value;
      }
      EXPECT_EQ(tokens, ParseCommandLine(line));
    }
  }
}

// Every value of up to four characters drawn from the troublesome ones
// parses back to itself, in each kind of position.
TEST(LaunchArgsTest, EveryShortValueParsesBackUnchanged) {
  const char16_t kAlphabet[] = {u'a', u'"', u'\\', u' '};
  std::vector<std::u16string> values = {u""};
  // Each round appends the four characters to the values of the previous length, which lie in
  // [begin, end). That makes 1 + 4 + 16 + 64 + 256 = 341 values. end is taken before the loop
  // because push_back grows the vector meanwhile.
  for (size_t begin = 0, length = 1; length <= 4; ++length) {
    const size_t end = values.size();
    for (size_t i = begin; i < end; ++i) {
      for (char16_t c : kAlphabet) values.push_back(values[i] + c);
    }
    begin = end;
  }
  for (const std::u16string& v : values) {
    SCOPED_TRACE(Narrow(v));
    LaunchArgs args;
    args.Set(u"-gameid", v);
    // The second -gameid is no slip: the first fills the slot after -scmd, this one becomes a
    // further -gameid pair.
    args.Set(u"-gameid", v);
    args.Set(u"-from", v);
    args.Set(u"-sdkstart", v);
    args.Set(u"-uid", v);
    args.Set(u"-msg", v);
    std::vector<std::u16string> expected = {u"-scmd", v, v, v, u"-gameid", v, u"-uid", v};
    // An empty -msg is left out with its name, whereas the other positions keep an empty token.
    if (!v.empty()) {
      expected.push_back(u"-msg");
      expected.push_back(v);
    }
    EXPECT_EQ(expected, ParseCommandLine(args.ToCommandLine()));
  }
}

}  // namespace
}  // namespace sdk
