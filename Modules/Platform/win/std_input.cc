#include "Platform/std_input.h"

#include <windows.h>

#include "Platform/win_error.h"

namespace platform {

bool ReadStandardInput(size_t max_bytes, std::string* out, uint32_t* error) {
  const size_t start = out->size();
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) {
    // No standard input at all reads as an empty one.
    return true;
  }
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(input, buffer, sizeof(buffer), &got, nullptr)) {
      const DWORD code = GetLastError();
      // The writing end of a pipe closed: the input ended.
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return true;
      *error = code;
      return false;
    }
    if (got == 0) return true;
    if (out->size() - start + got > max_bytes) {
      *error = kErrorMoreData;
      return false;
    }
    out->append(buffer, got);
  }
}

}  // namespace platform
