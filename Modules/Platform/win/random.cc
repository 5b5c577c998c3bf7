// rand_s: the C runtime's cryptographic generator (RtlGenRandom underneath).
#define _CRT_RAND_S
#include "Platform/random.h"

#include <stdlib.h>

#include <cstring>

namespace platform {

int FillRandomBytes(void* buffer, size_t size) {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    unsigned int number = 0;
    // A failure returns the nonzero error code at once, with the buffer possibly filled in part.
    if (errno_t error = rand_s(&number)) return error;
    // The last draw may be cut short: 10 bytes take 4, 4 and 2.
    const size_t n = size < sizeof(number) ? size : sizeof(number);
    std::memcpy(out, &number, n);
    out += n;
    size -= n;
  }
  return 0;
}

}  // namespace platform
