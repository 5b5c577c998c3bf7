#include "Platform/random.h"

#include <errno.h>
#include <sys/random.h>

#include <cstdint>

namespace platform {

int FillRandomBytes(void* buffer, size_t size) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    ssize_t n = getrandom(out, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    // Requests above 32 MiB may come back short; keep going.
    out += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace platform
