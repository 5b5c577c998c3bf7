// The C runtime's positional printf family: the plain one refuses "%2$s".
#include "Platform/format.h"

#include <stdio.h>

namespace platform {

int FormatPositional(char* buffer, size_t size, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int length = _vscprintf_p(format, copy);
  va_end(copy);
  if (length < 0 || static_cast<size_t>(length) >= size) return length;
  return _vsprintf_p(buffer, size, format, args) < 0 ? -1 : length;
}

}  // namespace platform
