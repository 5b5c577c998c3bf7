// Running a test's body in a process of its own: the SDK library's state
// lives as long as the process that loaded it, so every test that loads it
// needs a fresh one, however the test program is run.
#ifndef ZUVO_TESTS_SDK_SUPPORT_ISOLATION_H_
#define ZUVO_TESTS_SDK_SUPPORT_ISOLATION_H_

namespace zuvo_test {

// True in the process that runs the current test for real.
bool InIsolatedProcess();

// Runs the current test alone in a new process of the test program and
// checks that it passed there.
void RunCurrentTestIsolated();

}  // namespace zuvo_test

// First statement of an isolated test's body.
#define ZUVO_RUN_ISOLATED()                    \
  do {                                         \
    if (!::zuvo_test::InIsolatedProcess()) {   \
      ::zuvo_test::RunCurrentTestIsolated();   \
      return;                                  \
    }                                          \
  } while (0)

#endif  // ZUVO_TESTS_SDK_SUPPORT_ISOLATION_H_
