/*
 * Points XDG_RUNTIME_DIR at a fresh private folder on construction and undoes that on destruction;
 * without a folder, both leave the environment alone.
 */
#include "support/scoped_runtime_dir.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "Platform/process.h"

namespace zuvo_test {

ScopedRuntimeDir::ScopedRuntimeDir() {
  path_ = platform::CreatePrivateTempDirectory("zuvo-test-");
  if (path_.empty()) return;
  if (const char* previous = std::getenv("XDG_RUNTIME_DIR")) {
    // Tells a variable set to empty text from an unset one.
    had_previous_ = true;
    previous_ = previous;
  }
  platform::SetEnvironmentValue("XDG_RUNTIME_DIR", path_.c_str());
}

ScopedRuntimeDir::~ScopedRuntimeDir() {
  if (path_.empty()) return;
  platform::SetEnvironmentValue("XDG_RUNTIME_DIR", had_previous_ ? previous_.c_str() : nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace zuvo_test
