// Cryptographically strong random bytes from the operating system
// (getrandom on Linux, rand_s on Windows). Stateless; any thread.
#ifndef ZUVO_PLATFORM_RANDOM_H_
#define ZUVO_PLATFORM_RANDOM_H_

#include <cstddef>

namespace platform {

// Fills `size` bytes at `buffer` with random bytes. Interrupted calls are
// retried. Returns 0 on success, otherwise the error code (errno); the
// buffer content is then unspecified. Never returns success without filling
// every byte.
// REQUIRES: buffer != nullptr || size == 0.
int FillRandomBytes(void* buffer, size_t size);

}  // namespace platform

#endif  // ZUVO_PLATFORM_RANDOM_H_
