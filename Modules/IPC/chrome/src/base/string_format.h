// printf-style formatting into std::string, positional parameters ("%1$d")
// included. The result is appended whole or not at all: a format error or a
// result above 32 MiB appends nothing. Any thread.
#ifndef BASE_STRING_FORMAT_H_
#define BASE_STRING_FORMAT_H_

#include <cstdarg>
#include <string>

namespace base {

// Results longer than this many bytes are not produced.
constexpr size_t kMaxFormattedSize = 32 * 1024 * 1024;

std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
void AppendFormatted(std::string& destination, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void AppendFormattedV(std::string& destination, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

}  // namespace base

#endif  // BASE_STRING_FORMAT_H_
