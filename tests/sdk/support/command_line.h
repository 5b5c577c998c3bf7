// Reading a launcher command line back the way the launcher does (the
// Windows argv rules), for the tests and the test launcher: the launcher
// API's own splitter.
#ifndef ZUVO_TESTS_SDK_SUPPORT_COMMAND_LINE_H_
#define ZUVO_TESTS_SDK_SUPPORT_COMMAND_LINE_H_

#include <string>
#include <vector>

#include "IPC/launcher/split_command_line.h"

namespace zuvo_test {

inline std::vector<std::string> SplitCommandLine(const std::string& line) {
  return launcher::SplitCommandLine(line);
}

}  // namespace zuvo_test

#endif  // ZUVO_TESTS_SDK_SUPPORT_COMMAND_LINE_H_
