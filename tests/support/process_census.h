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

#endif  // ZUVO_TESTS_SUPPORT_PROCESS_CENSUS_H_
