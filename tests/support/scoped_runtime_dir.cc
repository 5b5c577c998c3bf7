#include "support/scoped_runtime_dir.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace zuvo_test {

ScopedRuntimeDir::ScopedRuntimeDir() {
  std::error_code ignored;
  std::string pattern =
      (std::filesystem::temp_directory_path(ignored) / "zuvo-test-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return;
  path_ = buffer.data();
  if (const char* previous = std::getenv("XDG_RUNTIME_DIR")) {
    had_previous_ = true;
    previous_ = previous;
  }
  setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
}

ScopedRuntimeDir::~ScopedRuntimeDir() {
  if (path_.empty()) return;
  if (had_previous_) {
    setenv("XDG_RUNTIME_DIR", previous_.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace zuvo_test
