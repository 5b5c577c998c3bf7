/*
 * Builds the relative path of a named mutex's file with platform::MutexFileName.
 */
#include "Platform/posix/file_name.h"
#include "sdk/support/sdk_host.h"

namespace zuvo_test {

std::string MutexFileInRuntimeDir(const std::string& name) {
  return "zuvogame/mutexes/" + platform::MutexFileName(name);
}

}  // namespace zuvo_test
