// A launcher's request as the SDK writes it, read back: the grammar of the
// launcher command line, the names that follow from the request (instance
// mutex, service), and the two JSON bodies a launcher sends (the message
// envelope towards the host, the hand-over towards the running instance).
// Pure functions; any thread; nothing here throws. The C API
// (zuvogame/launcher.h) is a thin layer over this.
#ifndef ZUVO_IPC_LAUNCHER_LAUNCHER_REQUEST_H_
#define ZUVO_IPC_LAUNCHER_LAUNCHER_REQUEST_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "IPC/launcher/split_command_line.h"

namespace launcher {

// The switches whose values are secrets, and the environment variable that
// carries each one's value where command lines are public (Linux); the
// switch itself stays on the command line with the empty text as its value.
struct Credential {
  const char* name;
  const char* variable;
};
constexpr Credential kCredentials[] = {{"-cookie", "ZUVOGAME_COOKIE"},
                                       {"-token", "ZUVOGAME_TOKEN"},
                                       {"-ticket", "ZUVOGAME_TICKET"}};

struct Request {
  // The "-scmd" group's first game id, then each "-gameid" value in order.
  std::vector<std::string> game_ids;
  std::string source;
  std::string start_tick;
  // Every other switch, in the order of first appearance; names in small
  // letters, the last value of a repeated switch.
  std::vector<std::pair<std::string, std::string>> switches;

  // Derived when read.
  std::string oem_id;        // "-oemid", "" when absent
  std::string user_id;       // "-uid", "guest" when absent or empty
  std::string service_name;  // "" without an OEM id
  std::string mutex_name;    // the launcher instance's, "" without an OEM id
  bool has_message = false;  // "-msg" holds a JSON object
  int32_t message_id = 0;
  std::string message_content;

  // The value of switch `name` (any ASCII case), or null.
  const std::string* Find(std::string_view name) const;
};

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsUtf8(std::string_view text);

// Where ParseRequest looks up a credential's environment variable: true with
// the value when it is set. Null: credentials are taken as written.
using EnvironmentLookup = std::function<bool(const char* variable, std::string* value)>;

// Reads `line` into `*out`. Returns ZUVOLAUNCHER_OK or the error of
// zuvogame/launcher.h that names the first fault; `*out` is only meaningful
// on success. A credential switch with an empty value takes its variable's
// value from `lookup`, when given.
int ParseRequest(std::string_view line, Request* out,
                 const EnvironmentLookup& lookup = nullptr);

// The command line that ParseRequest reads back as `request`, credentials
// included (for the hand-over, which travels over a connection of the user's
// own). Each token quoted, backslashes doubled before a quote.
std::string RenderCommandLine(const Request& request);

// The SDK's envelope, byte for byte as the SDK writes its own: compact,
// "content" (left out when empty) before "message_id", everything outside
// ASCII as \u escapes of UTF-16 units, one line feed at the end.
// REQUIRES: IsUtf8(content).
std::string WriteEnvelope(int32_t message_id, std::string_view content);

// The hand-over body: {"handover":"<command line>"} plus a line feed.
std::string WriteHandover(const Request& request);
// The command line of a hand-over body; false for any other body.
bool ReadHandover(std::string_view body, std::string* command_line);

}  // namespace launcher

#endif  // ZUVO_IPC_LAUNCHER_LAUNCHER_REQUEST_H_
