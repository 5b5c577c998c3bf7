// A private runtime directory for one test: a fresh temp folder set as
// XDG_RUNTIME_DIR while the object lives (children started meanwhile inherit
// it), removed with everything in it afterwards. Make and destroy it while no
// IPC thread runs: they read the variable.
#ifndef ZUVO_TESTS_SUPPORT_SCOPED_RUNTIME_DIR_H_
#define ZUVO_TESTS_SUPPORT_SCOPED_RUNTIME_DIR_H_

#include <string>

namespace zuvo_test {

class ScopedRuntimeDir {
 public:
  ScopedRuntimeDir();
  ~ScopedRuntimeDir();
  ScopedRuntimeDir(const ScopedRuntimeDir&) = delete;
  ScopedRuntimeDir& operator=(const ScopedRuntimeDir&) = delete;

  // False when the folder could not be made (the variable is then unchanged).
  bool valid() const { return !path_.empty(); }
  // The folder, i.e. the value of XDG_RUNTIME_DIR.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
  bool had_previous_ = false;
};

}  // namespace zuvo_test

#endif  // ZUVO_TESTS_SUPPORT_SCOPED_RUNTIME_DIR_H_
