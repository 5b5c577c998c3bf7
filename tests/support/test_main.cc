/*
 * Gives one test binary two roles. Run plainly, it hands over to GoogleTest; started with the
 * child flag first, it looks up a registered function by name and exits with its result.
 * StartChild launches this same executable in the second role, and WaitChild collects the status.
 */
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/child.h"

namespace zuvo_test {
namespace {

// Function-local, so the map is built on first use, even by a registrar running during static
// initialization.
std::map<std::string, ChildMain>& Children() {
  static std::map<std::string, ChildMain> children;
  return children;
}

constexpr char kChildFlag[] = "--zuvo-child=";

}  // namespace

// A repeated name replaces the earlier function.
ChildRegistrar::ChildRegistrar(const char* name, ChildMain fn) { Children()[name] = fn; }

platform::ChildProcess StartChild(const std::string& name,
                                  const std::vector<std::string>& args) {
  platform::ChildProcess child;
  std::vector<std::string> argv;
  argv.push_back(kChildFlag + name);
  argv.insert(argv.end(), args.begin(), args.end());
  if (!child.Start(platform::CurrentExecutablePath(), argv))
    ADD_FAILURE() << "cannot start child " << name;
  return child;
}

int WaitChild(platform::ChildProcess& child, int timeout_ms) {
  int status = 0;
  if (child.Wait(timeout_ms, &status)) return status;
  child.Kill();
  // The killed child's status is dropped; the caller gets -1000.
  child.Wait(-1, &status);
  ADD_FAILURE() << "child did not end within " << timeout_ms << " ms";
  return -1000;
}

int RunChild(const std::string& name, const std::vector<std::string>& args) {
  auto it = Children().find(name);
  if (it == Children().end()) return 127;
  return it->second(args);
}

}  // namespace zuvo_test

int main(int argc, char** argv) {
  // A child's arguments as UTF-8 on every platform.
  const std::vector<std::string> all = platform::ProgramArguments(argc, argv);
  // The - 1 leaves out the terminating null: 13 characters must match, and "--zuvo-child=echo"
  // yields "echo".
  if (all.size() >= 2 && all[1].compare(0, sizeof(zuvo_test::kChildFlag) - 1,
                                        zuvo_test::kChildFlag) == 0) {
    std::vector<std::string> args(all.begin() + 2, all.end());
    return zuvo_test::RunChild(all[1].substr(sizeof(zuvo_test::kChildFlag) - 1), args);
  }
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
