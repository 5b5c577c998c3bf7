// Not written for Windows yet: the listing reports that it is unsupported.
#include "Platform/pipe_list.h"

namespace platform {

bool ListLivePipeNames(std::vector<std::string>* names, uint32_t* error) {
  names->clear();
  *error = 120;  // ERROR_CALL_NOT_IMPLEMENTED
  return false;
}

}  // namespace platform
