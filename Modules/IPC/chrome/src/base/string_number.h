// Strict decimal parsing. Any thread.
#ifndef BASE_STRING_NUMBER_H_
#define BASE_STRING_NUMBER_H_

#include <cstdint>
#include <string>

namespace base {

// Parses `text` as an optionally signed decimal int32 and returns true when
// the whole text is one. Otherwise false, with *value set as follows:
//  - leading whitespace: false, but the rest is parsed into *value;
//  - a non-digit: false, *value holds what was parsed before it;
//  - empty text or a sign without digits: false, *value = 0;
//  - overflow: false, *value = INT32_MAX (or INT32_MIN below the range).
// REQUIRES: value != nullptr.
bool ParseDecimalInt(const std::string& text, int32_t* value);

}  // namespace base

#endif  // BASE_STRING_NUMBER_H_
