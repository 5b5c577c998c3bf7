/*
 * Turns the arguments of an open request into texts for the launcher's command line. A game
 * request takes its ids from SplitGameIds. A web-page request goes through UrlGameId, which chains
 * Utf16ToUtf8, Base64Encode and LowerHexEncode so that only 0-9 and a-f follow the fixed prefix,
 * whatever the URL contains. No function keeps state between calls.
 */
#include "sdk/open_request_util.h"

#include "sdk/launch_args.h"
#include "sdk/text_util.h"

namespace sdk {

// Source parts "app" and "menu" with ref parts "r1" and "x" give "app|menu/ref=r1|x"; with no
// source at all the result is just "r1|x".
std::u16string ComposeFrom(const std::u16string& from, const std::u16string& from_primary,
                           const std::u16string& from_secondary,
                           const std::u16string& ref,
                           const std::u16string& ref_secondary) {
  std::u16string r;
  if (!from_primary.empty()) {
    r = from_primary;
    if (!from_secondary.empty()) r += u'|' + from_secondary;
  } else {
    r = from;
  }
  if (!ref.empty()) {
    if (!r.empty()) r += u"/ref=";
    r += ref;
    if (!ref_secondary.empty()) r += u'|' + ref_secondary;
  }
  return r;
}

std::vector<std::u16string> SplitGameIds(const std::u16string& game_id,
                                         const std::u16string& suffix) {
  if (game_id.empty()) return {kDefaultGameId};
  std::vector<std::u16string> ids;
  size_t start = 0;
  // "a||b|" gives "a", "" and "b": the last "|" leaves start at the end, so nothing more is added.
  for (size_t bar = game_id.find(u'|'); bar != std::u16string::npos;
       bar = game_id.find(u'|', start)) {
    ids.push_back(game_id.substr(start, bar - start));
    start = bar + 1;
  }
  if (start < game_id.size()) ids.push_back(game_id.substr(start));
  // ids[0] exists here because a non-empty text leads to at least one push; "|" alone gives one
  // empty id.
  if (ids[0].find(u'-') == std::u16string::npos && !suffix.empty())
    ids[0] += u'-' + suffix;
  return ids;
}

std::string Base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Without the cast, a byte from 0x80 up would be negative where char is signed, and the table
  // index would go wrong.
  const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits: "a" (0x61) gives v = 0x610000 and so "YQ==".
    const unsigned v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0u);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string LowerHexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    const unsigned char b = static_cast<unsigned char>(ch);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::u16string UrlGameId(const std::u16string& url) {
  const std::string hex = LowerHexEncode(kTabUrlMarker + Base64Encode(Utf16ToUtf8(url)));
  // The hex digits are ASCII, so widening them byte by byte is exact.
  return OPEN_TAB_GAME_ID + std::u16string(hex.begin(), hex.end());
}

}  // namespace sdk
