#include "base/rand_util.h"

#include <limits>

#include "Platform/random.h"
#include "base/logging.h"

namespace base {

uint32_t RandomUint32() {
  uint32_t number = 0;
  int error = platform::FillRandomBytes(&number, sizeof(number));
  // A generator failure is reported under the check text it is known by.
  if (logging::CheckOpResult r = logging::CheckEQImpl(error, 0, "rand_s(&number) == 0")) {
  } else {
    logging::LogMessage(__FILE__, __LINE__, r.message());
  }
  return number;
}

uint64_t RandomUint64() {
  uint64_t high = RandomUint32();
  uint64_t low = RandomUint32();
  return (high << 32) | low;
}

int32_t RandomInt(int32_t min, int32_t max) {
  CHECK_LE(min, max);
  const uint64_t range =
      static_cast<uint64_t>(static_cast<int64_t>(max) - static_cast<int64_t>(min)) + 1;
  // Values above the last whole multiple of range are drawn again, so every
  // result is equally likely.
  const uint64_t limit = std::numeric_limits<uint64_t>::max() / range * range - 1;
  uint64_t value;
  do {
    value = RandomUint64();
  } while (value > limit);
  return static_cast<int32_t>(static_cast<int64_t>(min) +
                              static_cast<int64_t>(value % range));
}

}  // namespace base
