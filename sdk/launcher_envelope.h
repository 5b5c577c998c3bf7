// The launcher message envelope: {"content": text, "message_id": int32}, the
// one JSON format that the SDK speaks. Requests towards the launcher carry it
// in the "-msg" switch; messages from the launcher arrive as IPC bodies that
// hold it. Pure functions; any thread; nothing here throws.
#ifndef ZUVO_SDK_LAUNCHER_ENVELOPE_H_
#define ZUVO_SDK_LAUNCHER_ENVELOPE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace sdk {

// The envelope for `message_id` and `content`: compact, members in name
// order, "content" left out when empty, one line feed at the end. Text
// outside ASCII is written as \u escapes (UTF-16 units), so the result is
// ASCII; a lone surrogate in `content` is written as U+FFFD.
std::u16string WriteLauncherEnvelope(int32_t message_id, std::u16string_view content);

// What a launcher message body yields.
struct LauncherEnvelope {
  enum class Root {
    kNothing,  // an empty body, null, or nothing read before the first error
    kObject,
    kOther,  // an array, string, number or boolean
  };
  Root root = Root::kNothing;
  // False when the body is not JSON: empty, or broken off or wrong before its
  // top-level value ended (what follows that value is never read).
  bool parsed = true;
  // A "message_id" member that is absent or null gives 0; an integer, a
  // boolean, or a number with a fraction, in the 32-bit range, gives its
  // value (a fraction cut off). Anything else gives 0 with `id_valid` false.
  int32_t message_id = 0;
  bool id_valid = true;
  // The "content" member when it is a string; ill-formed UTF-8 in it becomes
  // U+FFFD.
  std::u16string content;
};

// Reads any JSON text; comments and whatever follows the top-level value are
// allowed. A body that breaks off or goes wrong keeps the members read before
// the error: a member whose value is not complete counts as null.
LauncherEnvelope ReadLauncherEnvelope(std::string_view body);

}  // namespace sdk

#endif  // ZUVO_SDK_LAUNCHER_ENVELOPE_H_
