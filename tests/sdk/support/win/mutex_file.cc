#include "sdk/support/sdk_host.h"

namespace zuvo_test {

// Windows mutexes are kernel objects: no file stands for them.
std::string MutexFileInRuntimeDir(const std::string& /*name*/) { return std::string(); }

}  // namespace zuvo_test
