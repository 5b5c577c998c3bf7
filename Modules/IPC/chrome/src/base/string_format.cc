/*
 * Turns printf-style arguments into text appended to a std::string. Both variadic functions only
 * wrap their arguments in a va_list for AppendFormattedV, which tries a stack buffer first and
 * allocates only when the result does not fit.
 */
#include "base/string_format.h"

#include <memory>
#include <new>

#include "Platform/format.h"

namespace base {
namespace {

constexpr size_t kStackBufferSize = 1024;

}  // namespace

void AppendFormattedV(std::string& destination, const char* format, va_list args) {
  char stack_buffer[kStackBufferSize];
  va_list copy;
  // A formatting pass uses up its va_list, so each pass gets a fresh copy and `args` stays usable
  // for the heap passes.
  va_copy(copy, args);
  // Positional parameters ("%2$s") are the platform's to format; the length
  // returned is what the whole result needs.
  int length = platform::FormatPositional(stack_buffer, sizeof(stack_buffer), format, copy);
  va_end(copy);
  if (length < 0) return;
  // The length leaves out the terminator: 1023 fits here, while 1024 goes on to a 1025-byte heap
  // buffer.
  if (static_cast<size_t>(length) < sizeof(stack_buffer)) {
    destination.append(stack_buffer, static_cast<size_t>(length));
    return;
  }
  // Repeats with a larger buffer should a pass report a greater length than the one before.
  for (;;) {
    size_t size = static_cast<size_t>(length) + 1;
    if (size > kMaxFormattedSize) return;
    std::unique_ptr<char[]> heap_buffer(new (std::nothrow) char[size]);
    if (!heap_buffer) return;
    va_copy(copy, args);
    length = platform::FormatPositional(heap_buffer.get(), size, format, copy);
    va_end(copy);
    if (length < 0) return;
    if (static_cast<size_t>(length) < size) {
      destination.append(heap_buffer.get(), static_cast<size_t>(length));
      return;
    }
  }
}

void AppendFormatted(std::string& destination, const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormattedV(destination, format, args);
  va_end(args);
}

std::string FormatString(const char* format, ...) {
  std::string result;
  va_list args;
  va_start(args, format);
  AppendFormattedV(result, format, args);
  va_end(args);
  return result;
}

}  // namespace base
