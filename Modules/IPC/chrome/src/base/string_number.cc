/*
 * Parses an int32 digit by digit, storing the running result after each digit, so "12x" fails but
 * leaves 12 in *value.
 */
#include "base/string_number.h"

#include <cctype>

namespace base {

bool ParseDecimalInt(const std::string& text, int32_t* value) {
  *value = 0;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // Leading whitespace fails the parse, but the number is still read.
  const bool valid = i == 0;
  if (i == n) return false;
  bool negative = false;
  if (text[i] == '-') {
    negative = true;
    ++i;
  } else if (text[i] == '+') {
    ++i;
  }
  if (i == n) return false;
  int32_t result = 0;
  for (; i < n; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    int digit = c - '0';
    if (!negative) {
      // Tested before multiplying, since signed overflow is undefined: for "2147483648", result is
      // 214748364 and digit 8 exceeds 7.
      if (result > 214748364 || (result == 214748364 && digit > 7)) {
        *value = 2147483647;
        return false;
      }
      result = result * 10 + digit;
    } else {
      if (result < -214748364 || (result == -214748364 && digit > 8)) {
        *value = -2147483647 - 1;
        return false;
      }
      // Negative numbers are built downwards, because -2147483648 has no positive int32
      // counterpart to negate.
      result = result * 10 - digit;
    }
    *value = result;
  }
  return valid;
}

}  // namespace base
