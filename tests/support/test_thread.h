// Runs a function on a joinable thread of its own for a test; the destructor
// joins it. For base tests and above (it uses base::PlatformThread).
#ifndef ZUVO_TESTS_SUPPORT_TEST_THREAD_H_
#define ZUVO_TESTS_SUPPORT_TEST_THREAD_H_

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "base/threading/platform_thread.h"

namespace zuvo_test {

class TestThread : public base::PlatformThread::Delegate {
 public:
  explicit TestThread(std::function<void()> body) : body_(std::move(body)) {
    EXPECT_TRUE(base::PlatformThread::Create(0, this, &handle_));
  }
  ~TestThread() override { base::PlatformThread::Join(handle_); }
  TestThread(const TestThread&) = delete;
  TestThread& operator=(const TestThread&) = delete;

  void ThreadMain() override { body_(); }

 private:
  std::function<void()> body_;
  base::PlatformThreadHandle handle_;
};

}  // namespace zuvo_test

#endif  // ZUVO_TESTS_SUPPORT_TEST_THREAD_H_
