// The C library's printf formatting with positional parameters ("%2$s"), as
// the runtime's formatting helpers need it: glibc's vsnprintf on Linux, the
// Windows C runtime's positional family (_vscprintf_p, _vsprintf_p) on
// Windows. Stateless; any thread.
#ifndef ZUVO_PLATFORM_FORMAT_H_
#define ZUVO_PLATFORM_FORMAT_H_

#include <cstdarg>
#include <cstddef>

namespace platform {

// Formats `format` with `args` into `buffer` (`size` bytes, NUL included) when
// the whole result fits, and returns the length of the whole result without
// its NUL, whether it fitted or not; negative when a conversion fails (the
// buffer's content is then unspecified). `args` is used once: callers that
// format twice pass a va_copy each time. REQUIRES: buffer != nullptr or
// size == 0.
int FormatPositional(char* buffer, size_t size, const char* format, va_list args);

}  // namespace platform

#endif  // ZUVO_PLATFORM_FORMAT_H_
