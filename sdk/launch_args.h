// One launch request for the game launcher: switches with values plus the
// ordered game ids, rendered as the command line of a new launcher process.
//
// The SDK owns one LaunchArgs per request, and keeps the one request that waits
// for credentials or for the launch throttle in its state. A LaunchArgs is a
// plain value with no locking of its own: whoever shares one serialises access.
#ifndef ZUVO_SDK_LAUNCH_ARGS_H_
#define ZUVO_SDK_LAUNCH_ARGS_H_

#include <map>
#include <string>
#include <vector>

namespace sdk {

// Switches the launcher understands. Keys are stored lower case.
constexpr char16_t kGameIdSwitch[] = u"-gameid";
constexpr char16_t kFromSwitch[] = u"-from";
constexpr char16_t kUidSwitch[] = u"-uid";
constexpr char16_t kSdkStartSwitch[] = u"-sdkstart";
constexpr char16_t kOemIdSwitch[] = u"-oemid";
constexpr char16_t kCookieSwitch[] = u"-cookie";
constexpr char16_t kTokenSwitch[] = u"-token";
constexpr char16_t kAppIdSwitch[] = u"-appid";
constexpr char16_t kTicketSwitch[] = u"-ticket";
constexpr char16_t kCreateSwitch[] = u"-create";
constexpr char16_t kMsgSwitch[] = u"-msg";

// The switches whose values are secrets, and the environment variable that
// carries each one's value instead of the command line where command lines
// are public (Linux): the switch stays there, with an empty value.
struct SecretSwitch {
  const char16_t* name;
  const char* environment;
};
constexpr SecretSwitch kSecretSwitches[] = {{kCookieSwitch, "ZUVOGAME_COOKIE"},
                                            {kTokenSwitch, "ZUVOGAME_TOKEN"},
                                            {kTicketSwitch, "ZUVOGAME_TICKET"}};

// The game id that the command line carries when a request names none.
constexpr char16_t kDefaultGameId[] = u"default";

class LaunchArgs {
 public:
  // Keys in ascending code-unit order (char16_t is unsigned, so std::less on
  // the strings is exactly that order).
  using SwitchMap = std::map<std::u16string, std::u16string>;

  // Stores `value` under the switch lowered in ASCII. "-gameid" appends to the
  // game ids and keeps the first one in the map; any other switch replaces
  // its earlier value. Always true.
  bool Set(const std::u16string& name, const std::u16string& value);

  // Whether the switch (lowered) is present, also with an empty value. For
  // "-gameid": whether any game id was set.
  bool Has(const std::u16string& name) const;

  // The value stored under exactly `name` (not lowered), or the empty text.
  std::u16string Get(const std::u16string& name) const;

  // Forgets every switch and game id.
  void Clear();

  bool empty() const { return switches_.empty() && game_ids_.empty(); }
  const SwitchMap& switches() const { return switches_; }
  const std::vector<std::u16string>& game_ids() const { return game_ids_; }

  // The launcher's command line: a leading blank, the "-scmd" group with the
  // first game id (or "default"), "-from" and "-sdkstart"; one "-gameid" pair
  // per further game id; the "-uid" pair; then every other switch with a
  // non-empty value in key order. Every key and value is one quoted token
  // under the usual argv quoting rules, so that no value can end its token
  // early or add switches: a quote becomes backslash-quote, and backslashes
  // are doubled when they stand before a quote or the closing quote.
  std::u16string ToCommandLine() const;
  // The same with the value of each secret switch that ToCommandLine writes
  // replaced by the empty text (its pair stays, "-cookie" "").
  std::u16string ToCommandLineWithoutSecrets() const;

 private:
  std::u16string Render(bool secrets) const;

  SwitchMap switches_;
  std::vector<std::u16string> game_ids_;
};

}  // namespace sdk

#endif  // ZUVO_SDK_LAUNCH_ARGS_H_
