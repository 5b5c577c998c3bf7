#include "Platform/format.h"

#include <cstdio>

namespace platform {

// glibc's vsnprintf takes positional parameters and returns the length the
// whole result needs.
int FormatPositional(char* buffer, size_t size, const char* format, va_list args) {
  return vsnprintf(buffer, size, format, args);
}

}  // namespace platform
