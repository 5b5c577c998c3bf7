// The posting-site address recorded by TASK_LOCATION.
#include "base/location.h"

namespace base {
namespace internal {

// Kept out of line, so that its return address is the posting code's.
__attribute__((noinline)) const void* GetProgramCounter() {
  return __builtin_extract_return_addr(__builtin_return_address(0));
}

}  // namespace internal
}  // namespace base
