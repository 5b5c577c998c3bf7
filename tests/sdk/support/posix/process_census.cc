#include "sdk/support/process_census.h"

#include <filesystem>
#include <fstream>

namespace zuvo_test {
namespace {

int EntriesIn(const char* folder) {
  int count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(folder, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

}  // namespace

ProcessCensus TakeProcessCensus() {
  ProcessCensus census;
  census.threads = EntriesIn("/proc/self/task");
  census.handles = EntriesIn("/proc/self/fd");
  return census;
}

bool ModuleIsLoaded(const std::string& file_name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const size_t slash = line.rfind('/');
    if (slash != std::string::npos && line.compare(slash + 1, std::string::npos, file_name) == 0)
      return true;
  }
  return false;
}

}  // namespace zuvo_test
