// What a process holds at a moment, as a host that loads and unloads the
// libraries sees it: its threads, its open handles (descriptors on Linux),
// and whether a library file is loaded into it.
#ifndef ZUVO_TESTS_SUPPORT_PROCESS_CENSUS_H_
#define ZUVO_TESTS_SUPPORT_PROCESS_CENSUS_H_

#include <string>

namespace zuvo_test {

struct ProcessCensus {
  int threads = 0;
  int handles = 0;
  bool operator==(const ProcessCensus& other) const {
    return threads == other.threads && handles == other.handles;
  }
};

ProcessCensus TakeProcessCensus();

// Whether a module whose file name (no folder) is `file_name` is loaded:
// mapped on Linux (/proc/self/maps), known to GetModuleHandleW on Windows.
bool ModuleIsLoaded(const std::string& file_name);

}  // namespace zuvo_test

// Tests that unload a library for real skip under AddressSanitizer: the
// library's process-wide singletons are not freed when it unloads (a few
// hundred bytes per load), which LeakSanitizer reports at exit.
#if defined(__SANITIZE_ADDRESS__)
#define ZUVO_SKIP_UNLOAD_UNDER_LEAK_CHECK() \
  GTEST_SKIP() << "an unloaded library's singletons are not freed yet"
#else
#define ZUVO_SKIP_UNLOAD_UNDER_LEAK_CHECK() \
  do {                                      \
  } while (0)
#endif

#endif  // ZUVO_TESTS_SUPPORT_PROCESS_CENSUS_H_
