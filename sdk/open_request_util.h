// Pure pieces of the game and web-page open requests: the composed source
// text, the game-id list of a request, and the pseudo game id that carries a
// web page's URL to the launcher. No state; any thread.
//
// Texts follow the exports' rule that a missing argument (null pointer) and
// an empty one are alike: callers pass the empty text for both.
#ifndef ZUVO_SDK_OPEN_REQUEST_UTIL_H_
#define ZUVO_SDK_OPEN_REQUEST_UTIL_H_

#include <string>
#include <string_view>
#include <vector>

namespace sdk {

// Prefix of the pseudo game id of a web page; the encoded URL follows it.
constexpr char16_t OPEN_TAB_GAME_ID[] = u"zg0zuvogame-openTabWithUrl0000";

// Marker in front of the Base64 form of the URL, before the hex step.
constexpr char kTabUrlMarker[] = "taburl=";

// The source of a request from its parts: fromPrimary ("|" fromSecondary),
// or `from` when fromPrimary is missing; then, when `ref` is present,
// "/ref=" (only after a non-empty source) and ref ("|" refSecondary).
// fromSecondary counts only with fromPrimary, refSecondary only with ref.
std::u16string ComposeFrom(const std::u16string& from, const std::u16string& from_primary,
                           const std::u16string& from_secondary,
                           const std::u16string& ref,
                           const std::u16string& ref_secondary);

// The game ids of a game request, never empty. A missing game id gives just
// "default" (no suffix). Otherwise the text is split at each "|": the text
// before every "|" is an id, even when empty; the text after the last one
// only when not empty. When the first id contains no "-" and `suffix` is
// present, it becomes id "-" suffix; the other ids never get the suffix.
std::vector<std::u16string> SplitGameIds(const std::u16string& game_id,
                                         const std::u16string& suffix);

// Base64 with the standard alphabet and "=" padding, no line breaks.
std::string Base64Encode(std::string_view bytes);

// Two lower-case hex digits per byte, high nibble first.
std::string LowerHexEncode(std::string_view bytes);

// OPEN_TAB_GAME_ID followed by the lower-case hex of "taburl=" plus the
// Base64 of the URL's UTF-8 form. Lone surrogates in `url` become U+FFFD.
std::u16string UrlGameId(const std::u16string& url);

}  // namespace sdk

#endif  // ZUVO_SDK_OPEN_REQUEST_UTIL_H_
