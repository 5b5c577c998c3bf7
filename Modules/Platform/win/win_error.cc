#include "Platform/win_error.h"

namespace platform {

// The Win32 code is the OS's own.
std::string DescribeErrorForLog(uint32_t code) { return std::to_string(code); }

}  // namespace platform
