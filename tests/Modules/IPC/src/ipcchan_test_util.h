// Helpers for the tests of the IPC threads, module channels and filters:
// running a body on an IPC thread, a private runtime directory for pipes,
// a fixture that starts and stops the module's threads, and watchable
// messages and filters.
#ifndef ZUVO_TESTS_IPC_IPCCHAN_TEST_UTIL_H_
#define ZUVO_TESTS_IPC_IPCCHAN_TEST_UTIL_H_

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Channel/IPC_Channel.h"
#include "Common/IPC_Module.h"
#include "Common/IPC_Thread.h"
#include "Platform/process.h"
#include "base/bind.h"
#include "base/message_loop.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/time.h"
#include "ipc/ipc_channel_proxy.h"
#include "ipc/ipc_message.h"
#include "support/scoped_runtime_dir.h"

namespace ipcchan_test {

inline void RunFunction(const std::function<void()>& fn) { fn(); }

// Runs `fn` on IPC thread `id` and waits for it; false when it could not be
// posted or did not finish in time.
inline bool RunOn(IPC_Thread::ID id, std::function<void()> fn, int64_t timeout_ms = 60000) {
  return IPC_Thread::PostTaskAndWait(id, TASK_LOCATION("ipcchan_test::RunOn", __LINE__),
                                     base::Bind(&RunFunction, fn), timeout_ms);
}

inline void DoNothing() {}

// The module's IO thread, which the channels under test run their pipes on.
inline scoped_refptr<base::SingleThreadTaskRunner> IoRunner() {
  return IPC_Thread::GetTaskRunner(IPC_Thread::IO);
}

using zuvo_test::ScopedRuntimeDir;

// A channel name that no other test (or run) uses.
inline std::string UniqueName(const std::string& tag) {
  static int counter = 0;
  return "ipcchan-" + tag + "-" + std::to_string(platform::CurrentProcessId()) + "-" +
         std::to_string(++counter);
}

// Starts the module's threads for one test and checks that they stop.
class IpcThreadsTest : public testing::Test {
 protected:
  void SetUp() override {
    IPC_WaitForPendingStop();
    ASSERT_TRUE(IPC_StartThreads());
  }
  void TearDown() override {
    EXPECT_TRUE(IPC_StopThreads());
    IPC_WaitForPendingStop();
    EXPECT_FALSE(IPC_Thread::PostTask(IPC_Thread::MAIN, TASK_LOCATION("TearDown", __LINE__),
                                      base::Bind(&DoNothing)));
  }

  ScopedRuntimeDir runtime_dir_;
};

// A thread-safe counter.
class Counter {
 public:
  void Add(int n = 1) {
    base::AutoLock hold(lock_);
    value_ += n;
  }
  int value() const {
    base::AutoLock hold(lock_);
    return value_;
  }

 private:
  mutable base::Lock lock_;
  int value_ = 0;
};

// A plain message whose destruction is counted.
class CountedMessage : public IPC::Message {
 public:
  CountedMessage(uint32_t type, Counter* destroyed)
      : IPC::Message(1, type, PRIORITY_NORMAL), destroyed_(destroyed) {}
  ~CountedMessage() override { destroyed_->Add(); }

 private:
  Counter* destroyed_;
};

// Records the types of the messages of interest (type < 0x1000) that reach
// it on the IO thread, consuming them; signals once `expected` arrived.
class RecordingFilter : public IPC::ChannelProxy::MessageFilter {
 public:
  explicit RecordingFilter(size_t expected) : expected_(expected), done_(true, false) {}

  bool OnMessageReceived(const IPC::Message& message) override {
    if (message.type() >= 0x1000) return false;
    base::AutoLock hold(lock_);
    types_.push_back(message.type());
    if (types_.size() >= expected_) done_.Signal();
    return true;
  }

  bool WaitForAll(int64_t timeout_ms = 30000) {
    return done_.TimedWait(TimeSpan::FromMilliseconds(timeout_ms));
  }
  std::vector<uint32_t> types() const {
    base::AutoLock hold(lock_);
    return types_;
  }

 private:
  ~RecordingFilter() override = default;

  const size_t expected_;
  mutable base::Lock lock_;
  std::vector<uint32_t> types_;
  base::WaitableEvent done_;
};

// Records, on its listener thread, the types of the messages that no filter
// took; signals each time one arrives.
class ListenerLog {
 public:
  ListenerLog() : arrived_(false, false) {}

  void Add(uint32_t type) {
    {
      base::AutoLock hold(lock_);
      types_.push_back(type);
    }
    arrived_.Signal();
  }
  // Waits until `count` types were recorded.
  bool WaitForCount(size_t count, int64_t timeout_ms = 30000) {
    for (;;) {
      {
        base::AutoLock hold(lock_);
        if (types_.size() >= count) return true;
      }
      if (!arrived_.TimedWait(TimeSpan::FromMilliseconds(timeout_ms))) return false;
    }
  }
  std::vector<uint32_t> types() const {
    base::AutoLock hold(lock_);
    return types_;
  }

 private:
  mutable base::Lock lock_;
  std::vector<uint32_t> types_;
  base::WaitableEvent arrived_;  // auto reset
};

// A server channel whose listener records what reaches it.
class RecordingServerChannel : public IPC_ServerChannel {
 public:
  RecordingServerChannel() : IPC_ServerChannel(IoRunner()) {}

  bool OnMessageReceived(const IPC::Message& message) override {
    log.Add(message.type());
    return IPC_ServerChannel::OnMessageReceived(message);
  }

  ListenerLog log;

 private:
  ~RecordingServerChannel() override = default;
};

// A client channel whose listener records what reaches it and tells when
// the CloseImpl that a channel error posts has run.
class RecordingClientChannel : public IPC_ClientChannel {
 public:
  RecordingClientChannel() : IPC_ClientChannel(IoRunner()), closed_after_error(true, false) {}

  bool OnMessageReceived(const IPC::Message& message) override {
    log.Add(message.type());
    return IPC_ClientChannel::OnMessageReceived(message);
  }
  void OnChannelError() override {
    IPC_ClientChannel::OnChannelError();
    // Queued behind the CloseImpl just posted to this (the connect) thread.
    MessageLoop::current()->PostTask(TASK_LOCATION("RecordingClientChannel", __LINE__),
                                     base::Bind(&base::WaitableEvent::Signal,
                                                base::Unretained(&closed_after_error)));
  }

  ListenerLog log;
  base::WaitableEvent closed_after_error;

 private:
  ~RecordingClientChannel() override = default;
};

}  // namespace ipcchan_test

#endif  // ZUVO_TESTS_IPC_IPCCHAN_TEST_UTIL_H_
