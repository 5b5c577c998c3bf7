// Multi-process tests: a test program re-executes itself to run a named child
// body ("--zuvo-child=NAME args..."), and waits for it with a timeout.
#ifndef ZUVO_TESTS_SUPPORT_CHILD_H_
#define ZUVO_TESTS_SUPPORT_CHILD_H_

#include <string>
#include <vector>

#include "Platform/process.h"

namespace zuvo_test {

using ChildMain = int (*)(const std::vector<std::string>& args);

struct ChildRegistrar {
  ChildRegistrar(const char* name, ChildMain fn);
};

// Starts this test program as a child that runs the body registered as `name`.
// Fails the current test (and returns a non-running process) when it cannot.
platform::ChildProcess StartChild(const std::string& name,
                                  const std::vector<std::string>& args = {});

// Waits up to timeout_ms for `child` and returns its exit status, or -1000
// after killing it when it did not end in time.
int WaitChild(platform::ChildProcess& child, int timeout_ms = 30000);

// Runs the body registered as `name`; used by the test main.
int RunChild(const std::string& name, const std::vector<std::string>& args);

}  // namespace zuvo_test

// Defines a child body: ZUVO_TEST_CHILD(Name) { ... return status; }
// The body sees `args` (the arguments after the child's name).
#define ZUVO_TEST_CHILD(name)                                                   \
  static int name##_ChildMain(const std::vector<std::string>& args);            \
  static ::zuvo_test::ChildRegistrar name##_child_registrar(#name,              \
                                                             &name##_ChildMain); \
  static int name##_ChildMain([[maybe_unused]] const std::vector<std::string>& args)

#endif  // ZUVO_TESTS_SUPPORT_CHILD_H_
