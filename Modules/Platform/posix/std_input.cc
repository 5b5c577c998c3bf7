#include "Platform/std_input.h"

#include <errno.h>
#include <unistd.h>

#include "Platform/posix/translate_errno.h"
#include "Platform/win_error.h"

namespace platform {

bool ReadStandardInput(size_t max_bytes, std::string* out, uint32_t* error) {
  const size_t start = out->size();
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof(buffer));
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = TranslateErrno(errno);
      return false;
    }
    if (out->size() - start + static_cast<size_t>(got) > max_bytes) {
      *error = kErrorMoreData;
      return false;
    }
    out->append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace platform
