// Uniform random integers from the OS's cryptographic generator. A failure
// of the generator is a fatal check failure. Any thread.
#ifndef BASE_RAND_UTIL_H_
#define BASE_RAND_UTIL_H_

#include <cstdint>

namespace base {

uint32_t RandomUint32();
// Two draws; the first is the high half.
uint64_t RandomUint64();
// Uniform in [min, max], the full int32 range included. REQUIRES: min <= max.
int32_t RandomInt(int32_t min, int32_t max);

}  // namespace base

#endif  // BASE_RAND_UTIL_H_
