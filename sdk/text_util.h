// Text helpers of the SDK front end: UTF-16 <-> UTF-8 over whole texts, ASCII
// lower-casing and decimal rendering. The exports hand the SDK UTF-16; the IPC
// module, JSON bodies, URLs and the launcher's argv speak UTF-8.
//
// Conversions never fail: each ill-formed sequence becomes one U+FFFD, as the
// system converters do, so text from a peer or the host cannot make a request
// vanish. Pure functions; any thread.
#ifndef ZUVO_SDK_TEXT_UTIL_H_
#define ZUVO_SDK_TEXT_UTIL_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace sdk {

// The replacement character that stands in for ill-formed input.
constexpr char16_t kReplacementCharacter = 0xFFFD;

// UTF-16 to UTF-8. A lone surrogate (a high one not followed by a low one, or
// a low one not preceded by a high one) becomes U+FFFD. Embedded NULs are kept.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16. Ill-formed input (stray continuation bytes, C0/C1/F5..FF,
// overlong forms, encoded surrogates, values above U+10FFFF, sequences cut
// short) becomes one U+FFFD per maximal subpart of a well-formed sequence, so
// a truncated character costs one replacement and the byte that broke it is
// read again as the start of the next character.
std::u16string Utf8ToUtf16(std::string_view text);

// Replaces each of A-Z by its small letter; everything else stays.
std::u16string AsciiToLower(std::u16string_view text);

// Unsigned decimal without sign or leading zeros ("0" for 0).
std::u16string UInt64ToString16(uint64_t value);

}  // namespace sdk

#endif  // ZUVO_SDK_TEXT_UTIL_H_
