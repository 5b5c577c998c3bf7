// The host's text (ZuvoChar: wchar_t on Windows, char16_t elsewhere) and the
// SDK's UTF-16 strings are the same code units under two C++ types; these
// convert between the two without copying a unit differently.
#ifndef ZUVO_SDK_HOST_TEXT_H_
#define ZUVO_SDK_HOST_TEXT_H_

#include <string>

#include "zuvogame/sdk.h"

namespace sdk {

static_assert(sizeof(ZuvoChar) == sizeof(char16_t), "the host's text is UTF-16");

// An owned copy of a host text; null and "" both give the empty text.
inline std::u16string FromHostText(const ZuvoChar* text) {
  return text == nullptr ? std::u16string()
                         : std::u16string(reinterpret_cast<const char16_t*>(text));
}

// The text as the host's callbacks take it; valid while `text` lives.
inline const ZuvoChar* ToHostText(const std::u16string& text) {
  return reinterpret_cast<const ZuvoChar*>(text.c_str());
}

}  // namespace sdk

#endif  // ZUVO_SDK_HOST_TEXT_H_
