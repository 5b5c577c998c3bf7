/*
 * Converts text between UTF-16 and UTF-8 one code point at a time, and renders ASCII lower case
 * and decimals. Each conversion loops over its input, puts U+FFFD in place of what is ill-formed
 * and hands the code point to AppendUtf8 or AppendUtf16. Those two check nothing: they rely on
 * getting no surrogates and no value above U+10FFFF.
 */
#include "sdk/text_util.h"

namespace sdk {
namespace {

constexpr char32_t kReplacement = kReplacementCharacter;

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void AppendUtf16(char32_t c, std::u16string* out) {
  if (c < 0x10000) {
    out->push_back(static_cast<char16_t>(c));
  } else {
    // Subtracting 0x10000 leaves 20 bits, ten for each half: U+1F600 gives 0xF600, hence 0xD83D
    // and 0xDE00.
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
  }
}

// Decodes one character at `*pos`, advancing past it. For ill-formed input it
// consumes exactly the maximal subpart (at least one byte) and yields U+FFFD.
char32_t DecodeUtf8(std::string_view text, size_t* pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(*pos);
  ++*pos;
  if (lead < 0x80) return lead;

  int trail;                           // continuation bytes that follow the lead
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first one
  char32_t c;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // overlong below U+0800
    if (lead == 0xED) hi = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    c = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // overlong below U+10000
    if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return kReplacement;  // continuation byte, C0, C1 or F5..FF
  }
  for (int i = 0; i < trail; ++i) {
    // Input that ends inside a sequence costs one replacement for all the bytes read so far; *pos
    // is then at the end, which stops the caller's loop.
    if (*pos >= text.size()) return kReplacement;
    const unsigned char b = byte(*pos);
    // In E2 82 41 the 82 is taken and the 41 refused, so the text becomes U+FFFD followed by "A".
    if (b < lo || b > hi) return kReplacement;  // not consumed: starts the next one
    c = (c << 6) | (b & 0x3F);
    ++*pos;
    // Only the first continuation byte has a narrowed range; later ones may be anything in 80..BF.
    lo = 0x80;
    hi = 0xBF;
  }
  return c;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t u = text[i];
    // The bound is checked before text[i + 1] is read, so a high surrogate at the very end falls
    // through to the replacement.
    if (IsHighSurrogate(u) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
      u = kReplacement;
    }
    AppendUtf8(u, &out);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) AppendUtf16(DecodeUtf8(text, &pos), &out);
  return out;
}

std::u16string AsciiToLower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}

std::u16string UInt64ToString16(uint64_t value) {
  // The largest value, 18446744073709551615, has exactly 20 digits.
  char16_t digits[20];
  size_t n = 0;
  // Digits come out lowest first (120 as 0, 2, 1) and are reversed below. Testing after the body
  // makes 0 yield one digit instead of an empty text.
  do {
    digits[n++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  std::u16string out;
  out.reserve(n);
  while (n > 0) out.push_back(digits[--n]);
  return out;
}

}  // namespace sdk
